#pragma once

#include <cstdint>

// What the speech client takes from the recognition service, in one place, each with its
// reason. A service that is broken or hostile must never make the application hold
// unbounded memory or lay out text without end.
struct SpeechLimits {
    // The largest message read. A result message carries one speech segment with its
    // words and times: a few kilobytes. 1 MB is hundreds of times more than any real one.
    // A larger message, whether one frame or continuation frames without end, is not
    // gathered past this: the WebSocket protocol ends the connection (close code 1009,
    // message too big), the message is dropped with one log line, and the client
    // reconnects as after any drop, so the recording goes on.
    static constexpr int64_t kMaxMessageBytes = 1024 * 1024;
    // No single frame can be larger than the message it belongs to.
    static constexpr int64_t kMaxFrameBytes = kMaxMessageBytes;
};
