#include "network/NetworkSession.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

std::vector<NetworkSession*>& sessions()
{
    static std::vector<NetworkSession*> all;
    return all;
}

// The application object whose end the sessions are bound to; a test process may make
// more than one in turn.
QPointer<QCoreApplication>& boundApplication()
{
    static QPointer<QCoreApplication> application;
    return application;
}

} // namespace

NetworkSession::NetworkSession(QObject* parent)
    : QNetworkAccessManager(parent)
{
    sessions().push_back(this);
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && boundApplication() != application) {
        boundApplication() = application;
        // Post routines run inside the application object's destructor, before it lets
        // go of anything: the HTTP threads still take events then.
        qAddPostRoutine(&NetworkSession::endAll);
    }
}

NetworkSession::~NetworkSession()
{
    abortInFlight();
    std::erase(sessions(), this);
}

void NetworkSession::abortInFlight()
{
    for (QNetworkReply* reply : findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        silence(reply);
        if (reply->isRunning())
            reply->abort();
        delete reply;
    }
}

void NetworkSession::silence(QNetworkReply* reply)
{
    const QMetaObject& replyClass = QNetworkReply::staticMetaObject;
    for (int i = QObject::staticMetaObject.methodCount(); i < replyClass.methodCount(); ++i) {
        const QMetaMethod method = replyClass.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            QObject::disconnect(reply, method, nullptr, QMetaMethod());
    }
}

void NetworkSession::abortAllInFlight()
{
    for (NetworkSession* session : std::vector<NetworkSession*>(sessions()))
        session->abortInFlight();
}

int NetworkSession::openReplyCount()
{
    int count = 0;
    for (NetworkSession* session : sessions())
        count += int(session->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).size());
    return count;
}

void NetworkSession::endAll()
{
    for (NetworkSession* session : std::vector<NetworkSession*>(sessions())) {
        session->abortInFlight();
        session->clearConnectionCache();
    }
}
