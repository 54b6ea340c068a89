#pragma once

#include "foundation/LogHelper.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The speech module's way into the application log. It writes through kitLog like every
// subsystem and lets a test watch the finished messages, so that what reaches the log
// (never a signature or a secret) can be checked.
class SpeechLog {
public:
    static void write(const std::vector<std::string>& items, std::string_view file, std::string_view function,
                      int line);
    static void setObserverForTesting(std::function<void(const std::string&)> observer);
};

#define SPEECHLOG(...) ::SpeechLog::write(::logdetail::items(__VA_ARGS__), __FILE__, __func__, __LINE__)
