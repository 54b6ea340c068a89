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
    // Where the writer thread hands its lines in place of syslog, so that tests can watch
    // the thread itself; an empty function restores syslog.
    static void setOutputForTesting(std::function<void(const std::string&)> output);

    // The writer thread's name, as the process lists its threads.
    static constexpr const char* kWriterThreadName = "SystemLog";
};

} // namespace base
