#pragma once

#include "device/hid/HidBackend.h"

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

// The real dongle through hidapi's hidraw backend (libusb would detach the dongle's
// audio interface). hidapi has no hot-plug callback here, so a udev monitor on the
// hidraw subsystem reports dongles that come and go.
class HidrawBackend : public HidBackend {
public:
    HidrawBackend();
    ~HidrawBackend() override;

    void start(Events events) override;
    std::shared_ptr<HidDeviceHandle> open(const std::string& path) override;
    void readPromptly() override;

    // Vendor and product from a HID_ID property ("0003:0000BE57:00000201").
    static std::optional<std::pair<uint16_t, uint16_t>> parseHidId(const std::string& hidId);

    // The report descriptor the kernel exposes for a hidraw node ("/dev/hidraw3"); empty
    // when it cannot be read.
    static std::vector<uint8_t> readReportDescriptor(const std::string& node);

    // The loop of a dongle's reader thread. read(buffer, size, timeoutMs) keeps
    // hid_read_timeout's contract: the report's length, 0 when none came in time, -1 when
    // the device is gone. The loop waits for a report, takes every report queued behind
    // it and hands them on together; while reports come it pauses for the batch interval
    // between reads (pause returns false when the loop must end). Returns true when the
    // device went away, false when it was stopped.
    using ReadFunction = std::function<int(uint8_t* buffer, size_t size, int timeoutMs)>;
    using BatchSink = std::function<void(std::vector<std::vector<uint8_t>> reports)>;
    using PauseFunction = std::function<bool(std::chrono::milliseconds)>;
    static bool readBatches(const ReadFunction& read, const BatchSink& deliver, const PauseFunction& pause,
                            const std::function<bool()>& stopping);

private:
    void readMonitor();
    // The dongle interfaces present now that the link should use.
    static std::vector<std::string> dongleInterfaces();

    Events m_events;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // The device opened last, whose reader a due answer wakes.
    std::weak_ptr<HidDeviceHandle> m_opened;
    // Reader threads hand their report batches to the HID thread through this object.
    std::unique_ptr<QObject> m_context;
};
