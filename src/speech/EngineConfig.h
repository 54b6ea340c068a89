#pragma once

#include <cstdint>
#include <string>

// What one connection attempt asks of the speech service. The recognition client fills
// only minVad, langParam and domain; the role fields stay empty, so the role parameters
// never reach the URL of a live session.
struct EngineConfig {
    std::string contextId;
    std::string featureIds;
    bool roleSplitEnable = false;
    bool minVad = false;
    std::string langParam;
    std::string domain;
    int32_t targetRoleNum = 0;
};
