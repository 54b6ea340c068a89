#pragma once

#include "device/hid/HidBackend.h"
#include "device/hid/HidManagerDelegate.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

// The only component that talks to the dongle. It finds the dongle, hands every input
// report unchanged to its delegate and writes output reports. Everything it receives is
// delivered on its own thread, the HID thread, which runs a Qt event loop for the
// link's timers.
class HidManager {
public:
    static constexpr uint8_t kOutputReportId = 0x55;

    // The one instance, started on first use. It talks to the simulated dongle when the
    // setting DONGLE_SOCKET names its socket, and to the real dongle otherwise.
    static HidManager& sharedManager();

    // A manager over the given backend; starts the HID thread at once and looks for
    // dongles from the first setDelegate on.
    explicit HidManager(std::unique_ptr<HidBackend> backend);
    ~HidManager();

    HidManager(const HidManager&) = delete;
    HidManager& operator=(const HidManager&) = delete;

    std::shared_ptr<HidManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<HidManagerDelegate> delegate);

    // Writes one output report; the first byte is the report id 0x55 and the packet goes
    // out at its own length. Without a dongle the bytes are dropped. Any thread.
    void sendData(std::span<const uint8_t> bytes);

    // True while a dongle is matched.
    bool hasDevice() const;

    QThread* thread() const { return m_thread.get(); }
    // An object living on the HID thread, to run work and timers there.
    QObject* hidThreadContext() const { return m_context.get(); }

private:
    void run();
    void deviceArrived(const std::string& path);
    void deviceRemoved(const std::string& path);
    void setDevice(std::shared_ptr<HidDeviceHandle> device);
    void readData(const std::string& path, std::span<const uint8_t> report);

    std::unique_ptr<HidBackend> m_backend;
    // Written on the HID thread, read by senders on other threads.
    std::atomic<std::shared_ptr<HidDeviceHandle>> m_deviceRef;
    // Further dongles seen while one is in use; one of them takes over when it goes.
    std::deque<std::string> m_waitingPaths;
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<HidManagerDelegate> m_delegate;
    std::once_flag m_started;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;
};
