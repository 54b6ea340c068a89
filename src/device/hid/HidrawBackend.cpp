/*
 * Drives the real dongle through hidapi on hidraw. start initialises hidapi, sets up a udev
 * monitor on the hidraw subsystem, and announces the dongle interfaces already present. Interfaces
 * are found by vendor and product, then filtered by their report descriptor. open wraps a node in
 * a HidrawDevice whose own reader thread runs readBatches, and it posts each report batch and the
 * device's loss to m_context as queued calls, so m_events fires on the thread that ran start.
 * readPromptly makes the last opened device's reader skip its pauses for one batch interval.
 */
#include "device/hid/HidrawBackend.h"

#include "device/hid/HidReportDescriptor.h"
#include "foundation/log/LogHelper.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The first read of each round waits at most this long, so stopping() is checked again at least
// this often while the dongle is silent.
constexpr int kReadTimeoutMs = 100;

// Keeps ASCII characters and turns every other character into '?'; a null text gives a fixed
// message instead.
std::string narrow(const wchar_t* text)
{
    if (text == nullptr)
        return "unknown error";
    std::string out;
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

class HidrawDevice : public HidDeviceHandle {
public:
    using GoneSink = std::function<void()>;

    HidrawDevice(std::string path, hid_device* device, HidrawBackend::BatchSink onReports, GoneSink onGone)
        : m_path(std::move(path))
        , m_device(device)
    {
        // The reader thread starts at construction and uses this object, so close() must end it
        // before the object goes; both sinks are moved into the thread.
        m_reader = std::thread([this, onReports = std::move(onReports), onGone = std::move(onGone)] {
            read(onReports, onGone);
        });
    }
    ~HidrawDevice() override { close(); }

    const std::string& path() const override { return m_path; }

    // For one batch interval the reader does not pause between reads, so that a due
    // answer is read when it comes.
    void readPromptly()
    {
        {
            std::lock_guard lock(m_pauseMutex);
            // While now is before this deadline, the pause predicate in read() is already true, so
            // each pause ends at once.
            m_promptUntil = std::chrono::steady_clock::now() + HidBackend::kBatchInterval;
        }
        // Wakes a reader that is in the middle of a pause, so the new deadline counts at once.
        m_pauseEnd.notify_all();
    }

    bool write(std::span<const uint8_t> report, std::string& error) override
    {
        std::lock_guard lock(m_mutex);
        if (m_device == nullptr) {
            error = "device closed";
            return false;
        }
        if (hid_write(m_device, report.data(), report.size()) < 0) {
            error = narrow(hid_error(m_device));
            return false;
        }
        return true;
    }

    // Sets m_stopping under the pause mutex, so a reader checking its wait predicate cannot miss
    // the wake-up that follows.
    void close() override
    {
        {
            std::lock_guard lock(m_pauseMutex);
            m_stopping = true;
        }
        m_pauseEnd.notify_all();
        if (m_reader.joinable()) {
            // When close runs on the reader thread itself, join would throw on a self-join, so the
            // thread is detached instead.
            if (m_reader.get_id() == std::this_thread::get_id())
                m_reader.detach();
            else
                m_reader.join();
        }
        // The handle is cleared under the write mutex, so a concurrent write sees "device closed"
        // rather than a freed handle.
        std::lock_guard lock(m_mutex);
        if (m_device != nullptr)
            hid_close(m_device);
        m_device = nullptr;
    }

private:
    void read(const HidrawBackend::BatchSink& onReports, const GoneSink& onGone)
    {
        // hid_read on hidraw only touches the device's file descriptor, so it runs
        // alongside writes; close() stops this loop before the device is freed.
        const bool gone = HidrawBackend::readBatches(
            [this](uint8_t* buffer, size_t size, int timeoutMs) {
                return hid_read_timeout(m_device, buffer, size, timeoutMs);
            },
            onReports,
            [this](std::chrono::milliseconds pause) {
                std::unique_lock lock(m_pauseMutex);
                // wait_for with a predicate returns at once when the predicate already holds. The
                // pause then ends early on stop or inside a prompt window, and otherwise after the
                // full interval.
                m_pauseEnd.wait_for(lock, pause, [this] {
                    return m_stopping.load() || std::chrono::steady_clock::now() < m_promptUntil;
                });
                // A false result makes readBatches return false, meaning the reader was stopped
                // rather than the device lost.
                return !m_stopping.load();
            },
            [this] { return m_stopping.load(); });
        // Unplugged: the udev monitor normally says so too, but it may be absent.
        if (gone)
            onGone();
    }

    const std::string m_path;
    std::mutex m_mutex;
    hid_device* m_device;
    std::atomic<bool> m_stopping{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnd;
    std::chrono::steady_clock::time_point m_promptUntil;
    std::thread m_reader;
};

} // namespace

HidrawBackend::HidrawBackend() = default;

HidrawBackend::~HidrawBackend()
{
    m_notifier.reset();
    if (m_monitor != nullptr)
        udev_monitor_unref(m_monitor);
    if (m_udev != nullptr)
        udev_unref(m_udev);
}

// sscanf must convert exactly three fields: "0003:0000BE57:00000201" gives (0xBE57, 0x0201). The
// same text with "x" appended converts four fields and is rejected. Values above 0xFFFF are
// rejected rather than truncated.
std::optional<std::pair<uint16_t, uint16_t>> HidrawBackend::parseHidId(const std::string& hidId)
{
    unsigned bus = 0, vendor = 0, product = 0;
    char rest = 0;
    if (std::sscanf(hidId.c_str(), "%x:%x:%x%c", &bus, &vendor, &product, &rest) != 3)
        return std::nullopt;
    if (vendor > 0xFFFF || product > 0xFFFF)
        return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));
}

void HidrawBackend::start(Events events)
{
    m_events = std::move(events);
    // Created here, so it belongs to the thread calling start; the readers' queued calls run
    // there.
    m_context = std::make_unique<QObject>();
    // The result of hid_init is only logged; start goes on either way.
    if (hid_init() == 0)
        KITLOG("HIDManager open成功!");
    else
        KITLOG("HIDManager open失败!");

    m_udev = udev_new();
    if (m_udev != nullptr) {
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor != nullptr) {
            udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr);
            if (udev_monitor_enable_receiving(m_monitor) == 0) {
                m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
                QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readMonitor(); });
            }
        }
    }
    // Without the monitor, only the enumeration below finds dongles, and later plugs go unseen.
    if (!m_notifier)
        KITLOG("udev monitor unavailable, no hot-plug");

    for (const auto& path : dongleInterfaces())
        m_events.deviceArrived(path);
}

// Trace: two reports are queued. The first read returns A's length, the zero-timeout reads return
// B's length and then 0, and A and B go out as one batch followed by a pause. A round with nothing
// read skips the pause and loops back to stopping().
bool HidrawBackend::readBatches(const ReadFunction& read, const BatchSink& deliver, const PauseFunction& pause,
                                const std::function<bool()>& stopping)
{
    uint8_t buffer[kReadBufferSize];
    std::vector<std::vector<uint8_t>> batch;
    while (!stopping()) {
        int count = read(buffer, sizeof buffer, kReadTimeoutMs);
        while (count > 0) {
            batch.emplace_back(buffer, buffer + count);
            count = read(buffer, sizeof buffer, 0);
        }
        const bool delivered = !batch.empty();
        if (delivered) {
            deliver(std::move(batch));
            // Resets the moved-from vector to a known empty state before it is reused.
            batch = {};
        }
        // Reports read before the failure were already delivered above; only then is the loss
        // reported.
        if (count < 0)
            return true;
        if (delivered && !pause(kBatchInterval))
            return false;
    }
    return false;
}

std::vector<uint8_t> HidrawBackend::readReportDescriptor(const std::string& node)
{
    // Only the last path component is used, and ".", ".." and empty names are refused. For
    // example, "/dev/hidraw3" reads "/sys/class/hidraw/hidraw3/device/report_descriptor".
    const auto slash = node.find_last_of('/');
    const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    std::ifstream in("/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);
    if (!in)
        return {};
    // Reads the whole file as raw bytes; a failed read partway yields whatever was read.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> HidrawBackend::dongleInterfaces()
{
    // A dongle may expose a media-key or keyboard interface beside the vendor-defined one
    // that carries the link; the order of announcement says nothing about which is which.
    std::vector<HidReportDescriptor::Interface> interfaces;
    // Each enumerated path is kept once, in the order it was first seen, so chooseInterfaces keeps
    // that order.
    hid_device_info* devices = hid_enumerate(kVendorId, kProductId);
    for (auto* info = devices; info != nullptr; info = info->next) {
        if (info->path == nullptr)
            continue;
        const std::string path = info->path;
        const bool known = std::any_of(interfaces.begin(), interfaces.end(),
                                       [&](const auto& interface) { return interface.path == path; });
        if (!known)
            interfaces.push_back({path, readReportDescriptor(path)});
    }
    hid_free_enumeration(devices);
    return HidReportDescriptor::chooseInterfaces(interfaces);
}

std::shared_ptr<HidDeviceHandle> HidrawBackend::open(const std::string& path)
{
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr)
        return nullptr;
    QObject* context = m_context.get();
    // Runs on the reader thread; the batch moves into the posted call, which hands each report to
    // reportReceived on the context's thread, in order.
    auto reportSink = [context, path, this](std::vector<std::vector<uint8_t>> reports) {
        QMetaObject::invokeMethod(context, [this, path, reports = std::move(reports)] {
            for (const auto& report : reports)
                m_events.reportReceived(path, report);
        }, Qt::QueuedConnection);
    };
    auto goneSink = [context, path, this] {
        QMetaObject::invokeMethod(context, [this, path] { m_events.deviceRemoved(path); }, Qt::QueuedConnection);
    };
    auto opened = std::make_shared<HidrawDevice>(path, device, std::move(reportSink), std::move(goneSink));
    // Replaces any earlier device, so readPromptly wakes only the reader opened last.
    m_opened = opened;
    return opened;
}

void HidrawBackend::readPromptly()
{
    // The cast holds because open only ever stores a HidrawDevice here.
    if (const auto device = m_opened.lock())
        static_cast<HidrawDevice*>(device.get())->readPromptly();
}

void HidrawBackend::readMonitor()
{
    // Takes one pending udev event per notifier activation; a null result means there was none.
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (device == nullptr)
        return;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action != nullptr && node != nullptr) {
        if (std::strcmp(action, "add") == 0) {
            // A node is announced only when its HID parent's HID_ID matches the dongle's vendor
            // and product and its descriptor carries the link.
            udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
            const char* hidId = hid != nullptr ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
            const auto ids = hidId != nullptr ? parseHidId(hidId) : std::nullopt;
            const bool dongle = ids && ids->first == kVendorId && ids->second == kProductId;
            if (dongle && HidReportDescriptor::carriesTheLink(readReportDescriptor(node)))
                m_events.deviceArrived(node);
        } else if (std::strcmp(action, "remove") == 0) {
            // Removals are passed on for any hidraw node, with no vendor check.
            m_events.deviceRemoved(node);
        }
    }
    // Releases the event device; the parent found above belongs to it and is not released
    // separately.
    udev_device_unref(device);
}
