/*
 * Returns a setting from its prefixed environment variable if set, else from the generated table
 * by exact name, else an empty string.
 */
#include "base/BuildSettings.h"

#include "base/BuildSettingsValues.h"

#include <cstdlib>

namespace base {

std::string BuildSettings::value(const std::string& name)
{
    const std::string variable = "SONQUILL_" + name;
    if (const char* overridden = std::getenv(variable.c_str()); overridden != nullptr)
        return overridden;
    for (const auto& entry : generated::kBuildSettings) {
        if (entry.name != nullptr && name == entry.name)
            return entry.value;
    }
    return {};
}

} // namespace base
