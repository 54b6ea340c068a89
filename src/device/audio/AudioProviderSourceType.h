#pragma once

#include <cstdint>

// How a recording's audio is filed. Media: one channel in the media folder.
// Call: speaker (the other party) and mic (the local side) in the call folder.
// Any other non-zero value: one channel, filed as the call's speaker file.
enum class AudioProviderSourceType : uint64_t {
    Media = 0,
    Call = 2,
};
