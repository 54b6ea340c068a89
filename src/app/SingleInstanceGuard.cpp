#include "app/SingleInstanceGuard.h"

#include "base/Environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr QByteArrayView kActivate = "activate\n";
constexpr int kConnectTimeoutMs = 1000;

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

bool SingleInstanceGuard::tryToRun()
{
    if (askRunningInstance())
        return false;
    if (m_server.listen(m_socketName))
        return true;
    // Nobody answered, so the socket file is left from a process that ended without
    // cleaning up.
    QLocalServer::removeServer(m_socketName);
    if (m_server.listen(m_socketName))
        return true;
    // Another start may have taken the name between the two steps.
    return !askRunningInstance();
}

bool SingleInstanceGuard::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kActivate.data(), kActivate.size());
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    return true;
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
