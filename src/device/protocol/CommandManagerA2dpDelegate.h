#pragma once

#include <cstdint>
#include <span>

// Media recording, as the dongle reports it. Everything but the audio arrives on the
// main thread; audio arrives on the HID thread and blocks it until the call returns.
class CommandManagerA2dpDelegate {
public:
    virtual ~CommandManagerA2dpDelegate() = default;

    virtual void a2dpRecordStartResult(bool status) = 0;
    virtual void a2dpRecordStopResult(bool status) = 0;
    virtual void onA2dpRecordEnd() = 0;
    // A run of 40-byte G.722.1 frames of the played audio, valid only during the call.
    virtual void onA2dpRecordData(std::span<const uint8_t> data) = 0;
    virtual void onA2dpPlayObserve(bool status) = 0;
    // True while media plays.
    virtual void onA2dpPlayStateChange(bool playing) = 0;
};
