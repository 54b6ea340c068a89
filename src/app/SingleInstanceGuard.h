#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// Keeps one running application per user. The first process listens on a local socket
// that only its user can reach; a later start connects to it, asks it to come to the
// front and quits.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    // The socket path, named after the settings folder: in $XDG_RUNTIME_DIR when set,
    // else in the temporary folder with the user id in its name.
    static QString defaultSocketName();

    // Asks a running instance listening on that socket to come to the front; true when
    // one took the request. Needs no application object and starts no thread, so that a
    // second start can leave before it has anything to wind down.
    static bool activateRunningInstance(const QString& socketName);

    explicit SingleInstanceGuard(QString socketName = defaultSocketName(), QObject* parent = nullptr);

    // True when this process is the one that runs; false when another instance answered
    // and was asked to come to the front.
    bool tryToRun();

signals:
    // Another start asked the running instance to show itself.
    void activationRequested();

private:
    bool askRunningInstance();
    void onNewConnection();

    QString m_socketName;
    QLocalServer m_server;
};
