#pragma once

#include "speech/EPRecResultModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

// Cuts the service's recognition messages into transcript pieces. A message of any
// shape is accepted: missing or wrongly typed members take their empty values, and
// nothing is thrown.
class EPRecResultParser {
public:
    // Never empty. audioTimeOffset (ms) is added to every time.
    static std::vector<EPRecResultModel> parseMessageResult(const nlohmann::json& message, uint64_t audioTimeOffset);
    static EPRecResultModel parseTransResult(const nlohmann::json& message);
};
