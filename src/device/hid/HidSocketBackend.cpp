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
// folder: the watch on that folder finds it at once. A socket that is there but refuses
// may get its listener a moment later, so it is tried a few more times. Only a folder
// that cannot be watched is tried on a period for as long as it takes: an idle process
// waiting for its dongle sleeps otherwise.
constexpr int kRetryIntervalMs = 1000;
constexpr int kTriesAfterAChange = 5;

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

    // Reads the packets waiting, as many as there are messages, in one call: their count,
    // or -1 when nothing is waiting or on an error (errno tells). A packet of length 0 is
    // an empty packet or the end of the connection: hungUp() tells which.
    int receive(mmsghdr* messages, unsigned count)
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0) {
            errno = EBADF;
            return -1;
        }
        return ::recvmmsg(m_fd, messages, count, MSG_DONTWAIT, nullptr);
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

HidSocketBackend::HidSocketBackend(std::string socketPath, std::chrono::milliseconds batchInterval)
    : m_socketPath(std::move(socketPath))
    , m_batchInterval(batchInterval)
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
    // Repeating while reports flow, so that it is not set up again for every batch.
    m_batchTimer = std::make_unique<QTimer>();
    m_batchTimer->setInterval(m_batchInterval);
    QObject::connect(m_batchTimer.get(), &QTimer::timeout, [this] { readBatch(); });
    m_retryTimer = std::make_unique<QTimer>();
    m_retryTimer->setInterval(kRetryIntervalMs);
    QObject::connect(m_retryTimer.get(), &QTimer::timeout, [this] {
        tryConnect();
        if (!m_connection && m_triesLeft > 0 && --m_triesLeft == 0)
            m_retryTimer->stop();
    });
    m_folderWatch = std::make_unique<QFileSystemWatcher>();
    QObject::connect(m_folderWatch.get(), &QFileSystemWatcher::directoryChanged, [this] { connectOrRetry(); });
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

void HidSocketBackend::readPromptly()
{
    if (!m_notifier || !m_batchTimer->isActive())
        return;
    // For one whole interval every report is read as it comes.
    m_notifier->setEnabled(true);
    m_batchTimer->start();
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
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readArrived(); });
    m_events.deviceArrived(m_socketPath);
}

void HidSocketBackend::readArrived()
{
    const int handed = readReports();
    // While an answer is due the socket stays watched until the next batch.
    if (handed <= 0 || !m_connection || m_batchTimer->isActive())
        return;
    // More are on their way: take them together once the interval is over.
    m_notifier->setEnabled(false);
    m_batchTimer->start();
}

void HidSocketBackend::readBatch()
{
    const int handed = readReports();
    if (handed < 0 || !m_connection)
        return;
    if (handed > 0) {
        m_notifier->setEnabled(false);
    } else {
        // Quiet: wait for the socket again.
        m_batchTimer->stop();
        m_notifier->setEnabled(true);
    }
}

int HidSocketBackend::readReports()
{
    auto connection = std::static_pointer_cast<SocketDevice>(m_connection);
    if (!connection)
        return -1;
    // A batch interval of a call's audio fits in a few reads.
    constexpr unsigned kMessages = 16;
    uint8_t buffers[kMessages][kReadBufferSize];
    iovec parts[kMessages];
    mmsghdr messages[kMessages];
    int handed = 0;
    for (;;) {
        std::memset(messages, 0, sizeof messages);
        for (unsigned i = 0; i < kMessages; ++i) {
            parts[i] = {buffers[i], kReadBufferSize};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int received = connection->receive(messages, kMessages);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return handed;
            dropConnection();
            return -1;
        }
        for (int i = 0; i < received; ++i) {
            const size_t length = messages[i].msg_len;
            if (length == 0) {
                // An empty packet is no report; only a hang-up is the dongle going away.
                if (!connection->hungUp())
                    continue;
                dropConnection();
                return -1;
            }
            ++handed;
            m_events.reportReceived(m_socketPath, std::span<const uint8_t>(buffers[i], length));
            // The receiver may have dropped the connection meanwhile.
            if (m_connection != connection)
                return -1;
        }
        // Fewer than asked for: the queue is empty for now.
        if (received < int(kMessages))
            return handed;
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
    const bool watched = m_folderWatch->directories().contains(folder)
        || (QFileInfo(folder).isDir() && m_folderWatch->addPath(folder));
    if (!watched) {
        m_triesLeft = -1;
        m_retryTimer->start();
        return;
    }
    m_retryTimer->stop();
    // A socket that is there already (made before the watch began, or on its way out with
    // the dongle that just went) is tried again shortly.
    retryWhileTheSocketIsThere();
}

void HidSocketBackend::connectOrRetry()
{
    tryConnect();
    if (!m_connection)
        retryWhileTheSocketIsThere();
}

void HidSocketBackend::retryWhileTheSocketIsThere()
{
    if (!QFileInfo::exists(QString::fromStdString(m_socketPath)))
        return;
    m_triesLeft = kTriesAfterAChange;
    m_retryTimer->start();
}
