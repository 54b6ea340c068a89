#pragma once

#include <functional>
#include <string>

namespace base {

// The system console log (syslog). The record database writes its diagnostics here,
// apart from the application's own encrypted log.
class SystemLog {
public:
    static void write(const std::string& line);

    // Tests capture the lines instead of sending them to syslog; an empty function
    // restores syslog.
    static void setSinkForTesting(std::function<void(const std::string&)> sink);
};

} // namespace base
