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
    // Walks the attribute records of a payload in order: [length][type][value], the length
    // counting the type byte. A zero length or a record cut short ends the walk.
    template <typename Visit>
    static void forEachAttribute(std::span<const uint8_t> payload, Visit&& visit)
    {
        size_t offset = 0;
        while (offset < payload.size()) {
            const size_t length = payload[offset];
            if (length == 0 || offset + 1 + length > payload.size())
                return;
            visit(payload[offset + 1], payload.subspan(offset + 2, length - 1));
            offset += length + 1;
        }
    }

    static bool parseDeviceStatus(EPCompositDevice& device, std::span<const uint8_t> payload);

    // A new device from the fixed layout of the earbuds' advertising data.
    static std::shared_ptr<EPCompositDevice> deviceInfoFromBoraddcastData(std::span<const uint8_t> data);
};
