#pragma once

#include <atomic>
#include <cstdint>

// Which recording screen was loaded last: 0 a media session, 1 a call session. The
// floating window reads it to pick the engine and transcript it shows, adjusts and
// stops. It keeps its value after the screen goes away.
inline std::atomic<std::uint8_t> currentRecordMode {0};

inline constexpr std::uint8_t kCurrentRecordModeMedia = 0;
inline constexpr std::uint8_t kCurrentRecordModeCall = 1;
