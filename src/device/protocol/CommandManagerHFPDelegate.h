#pragma once

#include <cstdint>
#include <span>

// Phone-call recording, as the dongle reports it. The results and the end arrive on the
// main thread; audio arrives on the HID thread and blocks it until the call returns, so
// implementations only queue the bytes.
class CommandManagerHFPDelegate {
public:
    virtual ~CommandManagerHFPDelegate() = default;

    virtual void callRecordStartResult(bool status) = 0;
    virtual void callRecordStopResult(bool status) = 0;
    virtual void onCallRecordEnd() = 0;
    // A run of 40-byte G.722.1 frames; isSpeaker is true for the far end, false for the
    // local microphone. The bytes are valid only during the call.
    virtual void onCallRecordData(std::span<const uint8_t> data, bool isSpeaker) = 0;
};
