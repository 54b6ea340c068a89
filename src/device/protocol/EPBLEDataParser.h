#pragma once

#include "device/protocol/EPCompositDevice.h"

#include <cstdint>
#include <memory>
#include <span>

// Decodes the earbuds' status report into the composite device.
class EPBLEDataParser {
public:
    // Updates the device in place from the status payload (a run of length/type/value
    // attributes). Returns true when the worn state of the master earbud changed.
    static bool parseDeviceStatus(EPCompositDevice& device, std::span<const uint8_t> payload);

    // A new device from the fixed layout of the earbuds' advertising data.
    static std::shared_ptr<EPCompositDevice> deviceInfoFromBoraddcastData(std::span<const uint8_t> data);
};
