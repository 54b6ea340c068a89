#pragma once

#include <functional>

namespace base {

// A shared pool of worker threads for work that needs no order of its own.
class GlobalQueue {
public:
    static void async(std::function<void()> work);
};

} // namespace base
