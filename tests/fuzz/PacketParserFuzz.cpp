// Feeds arbitrary input reports to the dongle link's parsers: the packet header, the
// attribute list and the earbuds' status report.

#include "device/protocol/CommandManager.h"
#include "device/protocol/EPBLEDataParser.h"
#include "device/protocol/EPCompositDevice.h"
#include "device/protocol/HidCommand.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the earbud type (the long header is type 2); the rest is the report.
    const int32_t earbudType = data[0] & 0x03;
    const std::span<const uint8_t> report(data + 1, size - 1);

    static EPCompositDevice device;
    if (auto command = HidCommand::initWithData(report, earbudType)) {
        const auto& payload = command->payload();
        const auto items = CommandManager::getAttriArrayWithPayload(payload);
        (void)CommandManager::getCommandStatus(*command);
        (void)CommandManager::hexval(payload);
        (void)items;
        if (command->bud_command() == 0x5504 || command->unFinishedPacket())
            EPBLEDataParser::parseDeviceStatus(device, payload);
        // Continuation parts are appended to a first part until the packet is whole.
        if (command->sof() == HidCommand::kSofFirstPart)
            command->appendData(payload);
    }
    EPBLEDataParser::parseDeviceStatus(device, report);
    (void)EPBLEDataParser::deviceInfoFromBoraddcastData(report);
    return 0;
}
