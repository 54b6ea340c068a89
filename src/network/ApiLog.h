#pragma once

#include "foundation/LogHelper.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The business API's way into the log. Envelopes and request bodies carry tokens,
// verification codes and temporary storage credentials; every JSON text written here
// goes through redactedText(), which keeps the member names and hides their values.
class ApiLog {
public:
    static void write(const std::vector<std::string>& items, std::string_view file, std::string_view function,
                      int line);

    // A copy with the values of secret members replaced, at any depth.
    static nlohmann::json redacted(const nlohmann::json& value);
    // The compact text of redacted(value); invalid UTF-8 is replaced, never thrown on.
    static std::string redactedText(const nlohmann::json& value);

    // Sees every line as it is handed to the log (tests check what reaches it).
    static void setTapForTesting(std::function<void(const std::string&)> tap);
};

#define APILOG(...) ::ApiLog::write(::logdetail::items(__VA_ARGS__), __FILE__, __func__, __LINE__)
