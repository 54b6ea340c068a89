#pragma once

#include <string>

namespace base {

// Values fixed when the application is built (hosts, credentials, keys). Each can be
// overridden at run time by the environment variable SONQUILL_<NAME>, which is how
// tests and the demo point the application at local fakes.
class BuildSettings {
public:
    // The value of the setting, or "" when it has none.
    static std::string value(const std::string& name);
    static bool hasValue(const std::string& name) { return !value(name).empty(); }
};

} // namespace base
