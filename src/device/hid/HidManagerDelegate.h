#pragma once

#include <cstdint>
#include <span>

// Receives the transport's connection changes and input reports, all on the HID thread.
class HidManagerDelegate {
public:
    virtual ~HidManagerDelegate() = default;

    virtual void onDeviceConnected() = 0;
    virtual void onDeviceDisconnected() = 0;
    // One input report, unchanged and of whatever length it arrived with; the bytes are
    // valid only during the call.
    virtual void onReceiveData(std::span<const uint8_t> report) = 0;
};
