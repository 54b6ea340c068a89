#include "device/hid/HidManager.h"

#include "base/BuildSettings.h"
#include "base/PollEventDispatcher.h"
#include "foundation/log/LogHelper.h"
#include "device/hid/HidSocketBackend.h"
#include "device/hid/HidrawBackend.h"

#include <QMetaObject>

#include <algorithm>

HidManager& HidManager::sharedManager()
{
    // Lives for the whole process, as does its thread.
    static HidManager* instance = [] {
        const std::string socketPath = base::BuildSettings::value("DONGLE_SOCKET");
        std::unique_ptr<HidBackend> backend;
        if (socketPath.empty())
            backend = std::make_unique<HidrawBackend>();
        else
            backend = std::make_unique<HidSocketBackend>(socketPath);
        return new HidManager(std::move(backend));
    }();
    return *instance;
}

HidManager::HidManager(std::unique_ptr<HidBackend> backend)
    : m_backend(std::move(backend))
    , m_thread(std::make_unique<QThread>())
    , m_context(std::make_unique<QObject>())
{
    m_thread->setObjectName(QStringLiteral("VeskKit.HIDManager"));
    // During a call the thread wakes five times a second for a batch of reports; the lean
    // loop spends one poll on each wake where the desktop's glib loop spends several
    // passes over its sources.
    m_thread->setEventDispatcher(new PollEventDispatcher);
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

HidManager::~HidManager()
{
    // The backend and the open device belong to the HID thread; release them there.
    QMetaObject::invokeMethod(m_context.get(), [this] {
        if (auto device = m_deviceRef.exchange(nullptr))
            device->close();
        m_backend.reset();
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    m_thread->wait();
}

std::shared_ptr<HidManagerDelegate> HidManager::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

void HidManager::setDelegate(std::weak_ptr<HidManagerDelegate> delegate)
{
    {
        std::lock_guard lock(m_delegateMutex);
        m_delegate = std::move(delegate);
    }
    // Dongles are looked for only once someone listens: a connection found earlier would
    // reach nobody, and the link would never learn that the dongle is there.
    std::call_once(m_started, [this] {
        QMetaObject::invokeMethod(m_context.get(), [this] { run(); }, Qt::QueuedConnection);
    });
}

bool HidManager::hasDevice() const
{
    return m_deviceRef.load() != nullptr;
}

void HidManager::run()
{
    KITLOG("new thread run －－");
    HidBackend::Events events;
    events.deviceArrived = [this](const std::string& path) { deviceArrived(path); };
    events.deviceRemoved = [this](const std::string& path) { deviceRemoved(path); };
    events.reportReceived = [this](const std::string& path, std::span<const uint8_t> report) {
        readData(path, report);
    };
    m_backend->start(std::move(events));
}

void HidManager::deviceArrived(const std::string& path)
{
    KITLOG("发现设备");
    const auto current = m_deviceRef.load();
    if (current && current->path() == path)
        return;
    if (current) {
        // The dongle in use stays; a second one waits until it goes.
        if (std::find(m_waitingPaths.begin(), m_waitingPaths.end(), path) == m_waitingPaths.end())
            m_waitingPaths.push_back(path);
        KITLOG("another dongle is in use, keeping", current->path(), "ignoring", path);
        return;
    }
    auto device = m_backend->open(path);
    if (!device) {
        KITLOG("HID device open failed", path);
        return;
    }
    setDevice(std::move(device));
}

void HidManager::deviceRemoved(const std::string& path)
{
    const auto current = m_deviceRef.load();
    if (!current || current->path() != path) {
        m_waitingPaths.erase(std::remove(m_waitingPaths.begin(), m_waitingPaths.end(), path), m_waitingPaths.end());
        return;
    }
    KITLOG("设备移除");
    setDevice(nullptr);
    current->close();
    while (!m_waitingPaths.empty() && !m_deviceRef.load()) {
        const std::string next = m_waitingPaths.front();
        m_waitingPaths.pop_front();
        deviceArrived(next);
    }
}

void HidManager::setDevice(std::shared_ptr<HidDeviceHandle> device)
{
    const bool connected = device != nullptr;
    m_deviceRef.store(std::move(device));
    const auto target = delegate();
    if (!target)
        return;
    if (connected)
        target->onDeviceConnected();
    else
        target->onDeviceDisconnected();
}

void HidManager::readData(const std::string& path, std::span<const uint8_t> report)
{
    const auto current = m_deviceRef.load();
    if (!current || current->path() != path)
        return;
    if (const auto target = delegate())
        target->onReceiveData(report);
}

void HidManager::sendData(std::span<const uint8_t> bytes)
{
    const auto device = m_deviceRef.load();
    if (!device) {
        KITLOG("没有找到设备 - ");
        return;
    }
    std::string error;
    if (!device->write(bytes, error)) {
        KITLOG("发送数据失败! " + error);
        return;
    }
    // The dongle answers most commands; the answer should not wait behind the audio.
    QMetaObject::invokeMethod(m_context.get(), [this] {
        if (m_backend)
            m_backend->readPromptly();
    }, Qt::QueuedConnection);
}
