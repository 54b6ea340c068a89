#pragma once

#include <QNetworkAccessManager>

// The HTTP session the application's clients send through (Qt's access manager). What a
// session still carries when the application ends is ended while the application
// object still exists: every reply in flight is aborted, without calling anyone back,
// and deleted, and the session's HTTP thread stops. Qt's HTTP thread takes an abort only
// while the application object exists; a request still open when its session is
// destroyed later leaves the thread's half of it behind, never freed.
//
// Sessions live on the main thread.
class NetworkSession : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit NetworkSession(QObject* parent = nullptr);
    ~NetworkSession() override;

    // Aborts and deletes the replies in flight of every session, without their signals.
    // The application calls it when it terminates, so that the HTTP threads have taken
    // the aborts long before the application object goes.
    static void abortAllInFlight();
    // Replies that every session holds, finished or not, until they are deleted.
    static int openReplyCount();

    // Cuts every connection to a reply's own signals (those of a reply and of a device), so
    // that nobody hears of it again, not even of its abort. Qt's own connections to its HTTP
    // thread stay: an abort after this still reaches the connection and ends it.
    static void silence(QNetworkReply* reply);

private:
    void abortInFlight();
    // Runs as the application object goes: the last replies are aborted and the HTTP
    // threads stopped.
    static void endAll();
};
