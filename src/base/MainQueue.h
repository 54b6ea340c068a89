#pragma once

#include <chrono>
#include <functional>

namespace base {

// The main thread's Qt event loop as a queue. Closures run in submission order on the
// thread that owns the QCoreApplication.
class MainQueue {
public:
    static void async(std::function<void()> work);
    static void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);
    // Runs the work on the main thread and waits for it; runs it at once on the main thread.
    static void sync(const std::function<void()>& work);
    static bool isMainThread();
};

} // namespace base
