#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// One opened dongle. Writing may happen on any thread while the HID thread closes the
// device; close() waits for a write in progress and makes later writes fail.
class HidDeviceHandle {
public:
    virtual ~HidDeviceHandle() = default;

    // The system's name of the device (its hidraw node or the simulator's socket path).
    virtual const std::string& path() const = 0;
    // Sends one output report; the first byte is the report id. On failure returns false
    // and sets the error text.
    virtual bool write(std::span<const uint8_t> report, std::string& error) = 0;
    virtual void close() = 0;
};

// Finds dongles and opens them. Every event is delivered on the HID thread, which is also
// the thread that calls start() and open().
class HidBackend {
public:
    struct Events {
        std::function<void(const std::string& path)> deviceArrived;
        std::function<void(const std::string& path)> deviceRemoved;
        std::function<void(const std::string& path, std::span<const uint8_t> report)> reportReceived;
    };

    static constexpr uint16_t kVendorId = 0xBE57;
    static constexpr uint16_t kProductId = 0x0201;
    // Reports are 64 bytes; one byte more shows a report that is too long instead of
    // silently cutting it to the expected size.
    static constexpr size_t kReadBufferSize = 65;
    // While reports stream (a call brings two every 20 ms) the backend collects what has
    // come once per interval and hands it on in one go, instead of waking the HID thread
    // for every report; the first report after a quiet spell is read at once. Reports
    // wait in the system's queue meanwhile, which holds many more (hidraw keeps 64, over
    // 600 ms of a call). Everything downstream wakes once per batch too (the decoding
    // queue, the speech sockets, the volume strip), so the interval sets what a call costs
    // in wake-ups: five a second per thread.
    static constexpr std::chrono::milliseconds kBatchInterval{200};

    virtual ~HidBackend() = default;

    // Starts watching for dongles and announces those already present.
    virtual void start(Events events) = 0;
    // Opens an announced device and starts reading its input reports; null on failure.
    virtual std::shared_ptr<HidDeviceHandle> open(const std::string& path) = 0;
    // A command just went out and its answer is due: the next report is read as soon as
    // it comes, even while reports are being collected a batch at a time.
    virtual void readPromptly() {}
};
