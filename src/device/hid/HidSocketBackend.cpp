#include "device/hid/HidSocketBackend.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The simulated dongle binds its socket afresh when it starts, which changes the socket's
// folder: the watch on that folder finds it at once. The slow retry only covers a folder
// that cannot be watched; it keeps an idle process asleep otherwise.
constexpr int kRetryIntervalMs = 1000;

class SocketDevice : public HidDeviceHandle {
public:
    SocketDevice(std::string path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    {
    }
    ~SocketDevice() override { close(); }

    const std::string& path() const override { return m_path; }

    bool write(std::span<const uint8_t> report, std::string& error) override
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0) {
            error = "device closed";
            return false;
        }
        const ssize_t sent = ::send(m_fd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

    void close() override
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Reads one packet; -1 when nothing is waiting or on an error (errno tells). 0 is an
    // empty packet or the end of the connection: hungUp() tells which.
    ssize_t receive(uint8_t* buffer, size_t size)
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return 0;
        return ::recv(m_fd, buffer, size, MSG_DONTWAIT);
    }

    bool hungUp()
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return true;
        pollfd peer{m_fd, POLLRDHUP, 0};
        return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
    }

private:
    const std::string m_path;
    std::mutex m_mutex;
    int m_fd;
};

} // namespace

HidSocketBackend::HidSocketBackend(std::string socketPath)
    : m_socketPath(std::move(socketPath))
{
}

HidSocketBackend::~HidSocketBackend()
{
    m_notifier.reset();
    if (m_connection)
        m_connection->close();
}

void HidSocketBackend::start(Events events)
{
    m_events = std::move(events);
    m_batchTimer = std::make_unique<QTimer>();
    m_batchTimer->setSingleShot(true);
    m_batchTimer->setInterval(kBatchInterval);
    QObject::connect(m_batchTimer.get(), &QTimer::timeout, [this] { readAndPace(); });
    m_retryTimer = std::make_unique<QTimer>();
    m_retryTimer->setInterval(kRetryIntervalMs);
    QObject::connect(m_retryTimer.get(), &QTimer::timeout, [this] { tryConnect(); });
    m_folderWatch = std::make_unique<QFileSystemWatcher>();
    QObject::connect(m_folderWatch.get(), &QFileSystemWatcher::directoryChanged, [this] { tryConnect(); });
    tryConnect();
    if (!m_connection)
        waitForSocket();
}

std::shared_ptr<HidDeviceHandle> HidSocketBackend::open(const std::string& path)
{
    if (!m_connection || path != m_socketPath)
        return nullptr;
    return m_connection;
}

void HidSocketBackend::tryConnect()
{
    if (m_connection)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_socketPath.empty() || m_socketPath.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    m_retryTimer->stop();
    if (!m_folderWatch->directories().isEmpty())
        m_folderWatch->removePaths(m_folderWatch->directories());
    m_connection = std::make_shared<SocketDevice>(m_socketPath, fd);
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readAndPace(); });
    m_events.deviceArrived(m_socketPath);
}

void HidSocketBackend::readAndPace()
{
    const int handed = readReports();
    if (handed < 0 || !m_connection)
        return;
    if (handed > 0) {
        // More are on their way: take them together once the interval is over.
        m_notifier->setEnabled(false);
        m_batchTimer->start();
    } else {
        m_batchTimer->stop();
        m_notifier->setEnabled(true);
    }
}

int HidSocketBackend::readReports()
{
    auto connection = std::static_pointer_cast<SocketDevice>(m_connection);
    if (!connection)
        return -1;
    uint8_t buffer[kReadBufferSize];
    int handed = 0;
    for (;;) {
        const ssize_t received = connection->receive(buffer, sizeof buffer);
        if (received > 0) {
            ++handed;
            m_events.reportReceived(m_socketPath, std::span<const uint8_t>(buffer, static_cast<size_t>(received)));
            // The receiver may have dropped the connection meanwhile.
            if (m_connection != connection)
                return -1;
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return handed;
        // An empty packet is no report; only a hang-up is the dongle going away.
        if (received == 0 && !connection->hungUp())
            continue;
        dropConnection();
        return -1;
    }
}

void HidSocketBackend::dropConnection()
{
    m_batchTimer->stop();
    m_notifier.reset();
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_events.deviceRemoved(m_socketPath);
    waitForSocket();
}

void HidSocketBackend::waitForSocket()
{
    const QString folder = QFileInfo(QString::fromStdString(m_socketPath)).absolutePath();
    if (!m_folderWatch->directories().contains(folder) && QFileInfo(folder).isDir())
        m_folderWatch->addPath(folder);
    m_retryTimer->start();
}
