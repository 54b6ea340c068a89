// Feeds arbitrary runs of input reports to the dongle link's receive side, with unplugs
// in between: long-packet assembly, every dongle and earbud report handler and the hub
// they update. Each input is [earbud type][op, report...]..., where the op byte picks a
// 64-byte report, a report of another length, or an unplug.

#include "base/SystemLog.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

struct Link {
    Link()
    {
        // Main-thread work has no application here and is dropped; keep that quiet.
        base::SystemLog::setSinkForTesting([](const std::string&) {});
        hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>("/nonexistent/sonquill-fuzz.sock"));
        hub = DongleKitManager::create({.watchSoundDevices = false});
        commands = CommandManager::create(*hid, hub);
        commands->getPairList();
        commands->setDongleMac("001A7DDA7113");
    }

    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Link* link = new Link();
    if (size == 0)
        return 0;
    auto& commands = *link->commands;
    commands.earbudType = data[0] & 0x03;
    std::span<const uint8_t> input(data + 1, size - 1);
    while (!input.empty()) {
        const uint8_t op = input[0];
        input = input.subspan(1);
        if (op % 16 == 0) {
            commands.onDeviceDisconnected();
            continue;
        }
        // Mostly whole reports; now and then one cut short, which must be ignored.
        const size_t length = op % 16 == 1 ? std::min<size_t>(input.size(), 63) : 64;
        std::vector<uint8_t> report(length, 0);
        const size_t take = std::min(length, input.size());
        std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take), report.begin());
        input = input.subspan(take);
        commands.onReceiveData(report);
    }
    // Follow-up commands cannot leave without a dongle; do not let them pile up.
    commands.clearQueueForTesting();
    commands.speakerDataBytesCount = 0;
    commands.micDataBytesCount = 0;
    return 0;
}
