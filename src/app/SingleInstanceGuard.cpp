#include "app/SingleInstanceGuard.h"

#include "base/Environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kActivate = "activate\n";
// A running instance that is stuck with a full queue of connections must not hold a
// start forever; the start then goes on as if none ran.
constexpr timeval kConnectTimeout {1, 0};
// Another start holds the turn for as long as it takes to ask and to listen; one that
// was stopped while holding it must not hold this start for longer.
constexpr std::chrono::milliseconds kTurnTimeout {2000};

// The local server puts a name that is not a path in the temporary folder.
QString socketPath(const QString& socketName)
{
    return QDir::isAbsolutePath(socketName) ? socketName : QDir(QDir::tempPath()).filePath(socketName);
}

// Starts that come at the same moment take turns to ask for a running instance and to
// listen: the local server takes the socket's path over from whoever listens on it, so
// two starts that both asked before either listened would otherwise both run. The lock
// goes with the process, also when it crashes. Without a lock file (a folder that is
// not ours) the start goes on without its turn.
class TurnLock {
public:
    explicit TurnLock(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + kTurnTimeout;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TurnLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TurnLock(const TurnLock&) = delete;
    TurnLock& operator=(const TurnLock&) = delete;

private:
    int m_fd;
};

} // namespace

QString SingleInstanceGuard::defaultSocketName()
{
    // One instance per settings folder: a second profile (the local demo) runs beside
    // the user's own.
    const QByteArray profile = QCryptographicHash::hash(
        QByteArray::fromStdString(base::Environment::configDirectory()), QCryptographicHash::Sha1);
    const QString name = QStringLiteral("%1-%2.instance")
                             .arg(QString::fromLatin1(base::Environment::kApplicationName),
                                  QString::fromLatin1(profile.toHex().left(12)));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(name);
    return QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2").arg(getuid()).arg(name));
}

SingleInstanceGuard::SingleInstanceGuard(QString socketName, QObject* parent)
    : QObject(parent)
    , m_socketName(std::move(socketName))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
}

bool SingleInstanceGuard::activateRunningInstance(const QString& socketName)
{
    const QByteArray encoded = QFile::encodeName(socketPath(socketName));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A local connect that has to wait is bounded by the send timeout.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kConnectTimeout, sizeof kConnectTimeout);
    bool asked = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // MSG_NOSIGNAL: an instance that goes away meanwhile must not end this start with SIGPIPE.
    if (asked)
        asked = ::send(fd, kActivate.data(), size_t(kActivate.size()), MSG_NOSIGNAL) == kActivate.size();
    ::close(fd);
    return asked;
}

bool SingleInstanceGuard::tryToRun()
{
    const TurnLock turn(socketPath(m_socketName) + QStringLiteral(".lock"));
    if (askRunningInstance())
        return false;
    // Nobody answered: a socket file there is left from a process that ended without
    // cleaning up, and listening takes its place.
    if (!m_server.listen(m_socketName)) {
        QLocalServer::removeServer(m_socketName);
        // A start that cannot listen still runs; later starts just cannot find it.
        m_server.listen(m_socketName);
    }
    return true;
}

bool SingleInstanceGuard::askRunningInstance()
{
    return activateRunningInstance(m_socketName);
}

void SingleInstanceGuard::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A peer that sends a long line without an end is not one of ours.
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == QByteArray(kActivate.data(), kActivate.size()))
                emit activationRequested();
            socket->disconnectFromServer();
        });
    }
}
