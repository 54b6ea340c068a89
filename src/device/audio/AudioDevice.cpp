/*
 * Reads the sound server's devices and defaults from one PulseAudioSession snapshot per query,
 * decides which devices count as the kit's and asks the session to change the defaults. Each query
 * splits the snapshot into outputs and inputs, and a default counts only if its uid is found on
 * its own side and passes counts(). The button path runs as a self-owning Fix object that waits
 * for the server, then for the dongle's cards, then judges and reports once on the main queue. The
 * rest converts transport types and devices to strings, hashes and JSON.
 */
#include "device/audio/AudioDevice.h"

#include "base/MainQueue.h"
#include "device/audio/PulseAudioSession.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace {

// Ids compare case-insensitively and must have the same length, so an id the server writes in
// upper case still matches the constant.
bool sameId(const std::string& a, const char* b)
{
    const std::string other(b);
    return a.size() == other.size()
        && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A device marked both input and output lands in both lists; the snapshot's order is kept.
std::vector<AudioDevice> side(const std::vector<AudioDevice>& devices, bool input)
{
    std::vector<AudioDevice> result;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(result),
                 [input](const AudioDevice& device) { return input ? device.isInput : device.isOutput; });
    return result;
}

// Whether the device counts as the kit's: the dongle's own while one of the dongle's
// devices is there, any USB device otherwise.
bool counts(const AudioDevice& device, const std::vector<AudioDevice>& candidates)
{
    if (device.transportType != AudioDevice::TransportType::usb)
        return false;
    // The dongle check runs over the same side's list: with outputs [dongle, other USB] only the
    // dongle counts; with [other USB] alone, that device counts.
    const bool donglePresent = std::any_of(candidates.begin(), candidates.end(),
                                           [](const AudioDevice& candidate) { return candidate.isKitDongle(); });
    return !donglePresent || device.isKitDongle();
}

std::optional<AudioDevice> findByUid(const std::vector<AudioDevice>& devices, const std::string& uid)
{
    for (const auto& device : devices) {
        if (device.uid == uid)
            return device;
    }
    return std::nullopt;
}

// The device to make the default: the dongle's, else the first USB device.
std::optional<AudioDevice> preferred(const std::vector<AudioDevice>& devices)
{
    for (const auto& device : devices) {
        if (device.isKitDongle())
            return device;
    }
    // Reached only when no device on the list is the dongle's, so the dongle wins even when it is
    // listed after another USB device.
    for (const auto& device : devices) {
        if (device.transportType == AudioDevice::TransportType::usb)
            return device;
    }
    return std::nullopt;
}

// The dongle's own output and input are both there.
bool hasKitPair(const std::vector<AudioDevice>& devices)
{
    const auto kit = [&devices](bool input) {
        return std::any_of(devices.begin(), devices.end(), [input](const AudioDevice& device) {
            return (input ? device.isInput : device.isOutput) && device.isKitDongle();
        });
    };
    // Needs both a dongle output and a dongle input; one side alone is not the pair that ends the
    // wait for cards.
    return kit(false) && kit(true);
}

bool hasUsb(const std::vector<AudioDevice>& devices, bool input)
{
    return std::any_of(devices.begin(), devices.end(), [input](const AudioDevice& device) {
        return (input ? device.isInput : device.isOutput) && device.transportType == AudioDevice::TransportType::usb;
    });
}

// Output first, then input; a default that already counts is left alone.
void makeDefaults(const PulseAudioSession::Snapshot& snapshot)
{
    if (!snapshot.connected)
        return;
    auto& session = PulseAudioSession::shared();
    const auto outputs = side(snapshot.devices, false);
    const auto output = findByUid(outputs, snapshot.defaultSink);
    // A default that is missing from the outputs or does not count is replaced; when nothing is
    // preferred the current default stays.
    if (!output || !counts(*output, outputs)) {
        if (const auto choice = preferred(outputs))
            session.setDefaultSink(choice->uid);
    }
    // Inputs are chosen from the same snapshot as outputs, not a fresh one, so the output request
    // just made does not feed into this choice.
    const auto inputs = side(snapshot.devices, true);
    const auto input = findByUid(inputs, snapshot.defaultSource);
    if (!input || !counts(*input, inputs)) {
        if (const auto choice = preferred(inputs))
            session.setDefaultSource(choice->uid);
    }
}

} // namespace

bool AudioDevice::isKitDongle() const
{
    return transportType == TransportType::usb && sameId(vendorId, kDongleVendorId)
        && sameId(productId, kDongleProductId);
}

std::vector<AudioDevice> AudioDevice::allDevices()
{
    return PulseAudioSession::shared().snapshot().devices;
}

std::vector<AudioDevice> AudioDevice::inputDevices()
{
    return side(allDevices(), true);
}

std::vector<AudioDevice> AudioDevice::outputDevices()
{
    return side(allDevices(), false);
}

bool AudioDevice::defaultDevicesAreUSB()
{
    const auto snapshot = PulseAudioSession::shared().snapshot();
    if (!snapshot.connected)
        return false;
    const auto outputs = side(snapshot.devices, false);
    const auto inputs = side(snapshot.devices, true);
    // A monitor made the default input is not among the inputs, so it never counts.
    const auto output = findByUid(outputs, snapshot.defaultSink);
    const auto input = findByUid(inputs, snapshot.defaultSource);
    return output && input && counts(*output, outputs) && counts(*input, inputs);
}

void AudioDevice::setUSBDeviceAsDefault()
{
    makeDefaults(PulseAudioSession::shared().snapshot());
}

void AudioDevice::setUSBDeviceAsDefaultOnceConnected(std::chrono::milliseconds serverBound,
                                                     std::chrono::milliseconds cardBound,
                                                     std::function<void(DefaultsFix)> done)
{
    // One fix from the press to its judgement, each step on a thread of the global queue.
    struct Fix : std::enable_shared_from_this<Fix> {
        using Clock = std::chrono::steady_clock;
        // Absolute end of the wait for the server, fixed once at the press and shared by every
        // reconnect through connect() and look().
        Clock::time_point serverDeadline;
        std::chrono::milliseconds cardBound;
        std::function<void(DefaultsFix)> done;
        // The snapshot from the previous wait for cards, compared in look() to tell whether the
        // wait brought anything new.
        std::optional<PulseAudioSession::Snapshot> last;

        void connect()
        {
            // The remaining server wait, clamped to zero so a deadline already passed still asks
            // once with no wait; the callback holds a shared pointer, keeping the Fix alive until
            // it runs.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(serverDeadline - Clock::now());
            PulseAudioSession::shared().whenConnected(std::max(left, std::chrono::milliseconds(0)),
                                                      [self = shared_from_this()](bool connected) {
                                                          if (connected)
                                                              self->look();
                                                          else
                                                              self->finish(DefaultsFix::noServer);
                                                      });
        }

        void look()
        {
            auto snapshot = PulseAudioSession::shared().snapshot();
            if (!snapshot.connected) {
                // The server went again: it is waited for while the press's wait lasts.
                if (Clock::now() < serverDeadline)
                    connect();
                else
                    finish(DefaultsFix::noServer);
                return;
            }
            // A server that has just come makes its cards a moment after it listens: the
            // kit's pair is waited for, so that neither another maker's USB pair is taken
            // for it nor the card said to be missing. A wait that ends with nothing new is
            // over.
            const bool nothingNew = last && last->deviceChanges == snapshot.deviceChanges
                && last->reconnectedAt == snapshot.reconnectedAt;
            // Without a reconnection time the card deadline is now, so left is at most zero and
            // the snapshot is judged at once. Example: reconnected 300 ms ago with a cardBound of
            // 1000 ms leaves about 700 ms to wait.
            const auto cardDeadline = snapshot.reconnectedAt ? *snapshot.reconnectedAt + cardBound : Clock::now();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(cardDeadline - Clock::now());
            if (hasKitPair(snapshot.devices) || left.count() <= 0 || nothingNew) {
                judge(snapshot);
                return;
            }
            last = snapshot;
            // The snapshot is kept before waiting so the next look() can tell whether the change
            // count or the reconnection time moved; the callback's flag is ignored because look()
            // takes a fresh snapshot anyway.
            PulseAudioSession::shared().whenDevicesChange(snapshot.deviceChanges, left,
                                                          [self = shared_from_this()](bool) { self->look(); });
        }

        void judge(const PulseAudioSession::Snapshot& snapshot)
        {
            // Without a USB device on either side there is nothing to make the default.
            const bool usb = hasUsb(snapshot.devices, false) && hasUsb(snapshot.devices, true);
            // makeDefaults may leave a side unchanged, for instance when its default already
            // counts, and the result is still made.
            if (usb)
                makeDefaults(snapshot);
            finish(usb ? DefaultsFix::made : DefaultsFix::noUsbDevice);
        }

        void finish(DefaultsFix fix)
        {
            // done is moved into the main-queue task, so finish must run once per Fix; every path
            // through connect, look and judge ends in a single call.
            base::MainQueue::async([done = std::move(done), fix] { done(fix); });
        }
    };
    // The Fix is owned only by the shared pointers held in pending callbacks; once the last
    // callback has run it is freed.
    auto fix = std::make_shared<Fix>();
    fix->serverDeadline = Fix::Clock::now() + serverBound;
    fix->cardBound = cardBound;
    fix->done = std::move(done);
    fix->connect();
}

void AudioDevice::addDefaultDeviceListener(std::function<void()> inputChanged, std::function<void()> outputChanged)
{
    PulseAudioSession::shared().addDefaultDeviceListener(std::move(inputChanged), std::move(outputChanged));
}

// These strings are the JSON form of the transport type and are read back by from_json.
std::string AudioDevice::rawValue(TransportType type)
{
    switch (type) {
    case TransportType::avb:
        return "avb";
    case TransportType::aggregate:
        return "aggregate";
    case TransportType::airplay:
        return "airplay";
    case TransportType::autoaggregate:
        return "autoaggregate";
    case TransportType::bluetooth:
        return "bluetooth";
    case TransportType::bluetoothle:
        return "bluetoothle";
    case TransportType::builtin:
        return "builtin";
    case TransportType::displayport:
        return "displayport";
    case TransportType::firewire:
        return "firewire";
    case TransportType::hdmi:
        return "hdmi";
    case TransportType::pci:
        return "pci";
    case TransportType::thunderbolt:
        return "thunderbolt";
    case TransportType::usb:
        return "usb";
    case TransportType::virtual_:
        return "virtual";
    case TransportType::unknown:
        break;
    }
    return "unknown";
}

AudioDevice::TransportType AudioDevice::transportTypeFromProperties(const std::string& bus,
                                                                    const std::string& deviceClass)
{
    // The bus alone decides a hardware type; deviceClass is consulted only for the empty-bus case
    // below.
    if (bus == "usb")
        return TransportType::usb;
    if (bus == "bluetooth")
        return TransportType::bluetooth;
    if (bus == "pci")
        return TransportType::pci;
    if (bus == "firewire" || bus == "ieee1394")
        return TransportType::firewire;
    if (bus == "thunderbolt")
        return TransportType::thunderbolt;
    // Null devices and other software sinks say "abstract".
    if (bus.empty() && deviceClass == "abstract")
        return TransportType::virtual_;
    return TransportType::unknown;
}

std::size_t hash_value(const AudioDevice& device)
{
    // Starts from the index and folds in every other field with a shift-and-xor mix, covering the
    // same fields the defaulted operator== compares, so equal devices hash equally.
    std::size_t seed = std::hash<uint32_t>()(device.id);
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>()(device.name));
    mix(std::hash<std::string>()(device.uid));
    mix(std::hash<bool>()(device.isInput));
    mix(std::hash<bool>()(device.isOutput));
    mix(std::hash<int>()(static_cast<int>(device.transportType)));
    mix(std::hash<std::string>()(device.vendorId));
    mix(std::hash<std::string>()(device.productId));
    return seed;
}

void to_json(nlohmann::json& json, const AudioDevice& device)
{
    // The transport type is written as its string, not its enum number, so reordering the enum
    // does not change stored JSON.
    json = {{"id", device.id},
            {"name", device.name},
            {"uid", device.uid},
            {"isInput", device.isInput},
            {"isOutput", device.isOutput},
            {"transportType", AudioDevice::rawValue(device.transportType)},
            {"vendorId", device.vendorId},
            {"productId", device.productId}};
}

void from_json(const nlohmann::json& json, AudioDevice& device)
{
    device.id = json.at("id").get<uint32_t>();
    device.name = json.at("name").get<std::string>();
    device.uid = json.at("uid").get<std::string>();
    device.isInput = json.at("isInput").get<bool>();
    device.isOutput = json.at("isOutput").get<bool>();
    // A transport string that matches no case leaves unknown.
    device.transportType = AudioDevice::TransportType::unknown;
    const auto raw = json.at("transportType").get<std::string>();
    // Walks every enum value from 0 to unknown, which relies on the cases being numbered
    // contiguously in declaration order.
    for (int i = 0; i <= static_cast<int>(AudioDevice::TransportType::unknown); ++i) {
        const auto type = static_cast<AudioDevice::TransportType>(i);
        if (AudioDevice::rawValue(type) == raw)
            device.transportType = type;
    }
    // The USB ids are optional in the JSON and default to an empty string; every other key is
    // required and at() throws when it is absent.
    device.vendorId = json.value("vendorId", std::string());
    device.productId = json.value("productId", std::string());
}
