#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One sound device of the system, as the sound server (PulseAudio, or PipeWire through
// its PulseAudio interface) lists it: a playback device (sink) or a capture device
// (source). Monitor sources, which only tap a sink's output, are not devices.
//
// The kit's sound is ready when the default output and the default input are both the
// dongle's USB devices. The dongle is told apart by its USB ids; only while no device of
// the dongle is present does any USB device count.
struct AudioDevice {
    enum class TransportType {
        avb,
        aggregate,
        airplay,
        autoaggregate,
        bluetooth,
        bluetoothle,
        builtin,
        displayport,
        firewire,
        hdmi,
        pci,
        thunderbolt,
        usb,
        virtual_,
        unknown,
    };

    static constexpr const char* kDongleVendorId = "be57";
    static constexpr const char* kDongleProductId = "0201";

    // The sound server's index of the sink or source.
    uint32_t id = 0;
    // The description shown to people.
    std::string name;
    // The server's unique name of the sink or source.
    std::string uid;
    bool isInput = false;
    bool isOutput = false;
    TransportType transportType = TransportType::unknown;
    // USB vendor and product ids from the device's properties ("" when it has none).
    std::string vendorId;
    std::string productId;

    bool operator==(const AudioDevice&) const = default;

    // True for a USB device carrying the dongle's ids.
    bool isKitDongle() const;

    // Every device: outputs, then inputs, each in the server's order. Empty when no sound
    // server answers.
    static std::vector<AudioDevice> allDevices();
    static std::vector<AudioDevice> inputDevices();
    static std::vector<AudioDevice> outputDevices();

    // True when the default output and the default input are both the dongle's (or, with
    // no dongle device present, any USB device). Any failure gives false.
    static bool defaultDevicesAreUSB();
    // Makes the dongle's devices (or else the first USB devices) the defaults, output
    // first; a default that already counts is left alone. Failures are dropped.
    static void setUSBDeviceAsDefault();
    // What a fix for a button found: the defaults asked for (or already the kit's), no
    // USB device on one side or both, or no sound server.
    enum class DefaultsFix { made, noUsbDevice, noServer };
    // setUSBDeviceAsDefault() for a button, off the caller's thread: once the sound server
    // is connected, trying at once and waiting up to `serverBound` while there is none (a
    // restart, a server coming back), as a server that has just come answers "no devices"
    // only because it is not there yet. A server connected again (or come since the
    // session found none) makes its cards a moment after it listens: the dongle's pair is
    // waited for until `cardBound` after the connection, and the defaults are judged once
    // it is there or the wait is over. `done` runs on the main thread.
    static void setUSBDeviceAsDefaultOnceConnected(std::chrono::milliseconds serverBound,
                                                   std::chrono::milliseconds cardBound,
                                                   std::function<void(DefaultsFix)> done);
    // The handlers run on the main thread after every change of the default input or
    // output, and both when the sound server went away or is back (restarted, or started
    // after the application); they stay registered for the life of the process.
    static void addDefaultDeviceListener(std::function<void()> inputChanged, std::function<void()> outputChanged);

    static std::string rawValue(TransportType type);
    // From the device's "device.bus" (and "device.class") properties.
    static TransportType transportTypeFromProperties(const std::string& bus, const std::string& deviceClass);
};

std::size_t hash_value(const AudioDevice& device);

void to_json(nlohmann::json& json, const AudioDevice& device);
void from_json(const nlohmann::json& json, AudioDevice& device);

template <>
struct std::hash<AudioDevice> {
    std::size_t operator()(const AudioDevice& device) const { return hash_value(device); }
};
