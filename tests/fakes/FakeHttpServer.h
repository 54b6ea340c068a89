#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;

// The HTTP/1.1 side shared by the object store and the download server: listens on
// 127.0.0.1 only, reads requests with Content-Length bodies (pipelined ones are answered
// in order, one after the other), and lets the server answer at once, later, slowly or
// not at all, or drop the connection. Chunked bodies, oversized heads and bodies, and
// garbage request lines get an error answer and a closed connection.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        std::string method;
        std::string target; // as sent
        std::string path;   // percent-decoded path of the target
        std::vector<std::pair<std::string, std::string>> headers;
        QByteArray body;
        bool keepAlive = true;

        std::optional<std::string> header(const std::string& name) const; // case-insensitive, first
    };

    ~FakeHttpServer() override;

    bool listen(uint16_t port = 0);
    void close();
    uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // The reason phrase of a status line ("Not Found").
    static const char* reasonPhrase(int status);

protected:
    FakeHttpServer(qsizetype maxBodyBytes, QObject* parent);

    // One complete request. Answer it with respond(), or with writeRaw() and
    // endResponse(); until then the connection's next request waits.
    virtual void handle(QTcpSocket* socket, const Request& request) = 0;

    void respond(QTcpSocket* socket, int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 const QByteArray& body, bool keepAlive);
    void writeRaw(QTcpSocket* socket, const QByteArray& bytes);
    void endResponse(QTcpSocket* socket, bool keepAlive);
    // Closes the connection without another byte.
    void drop(QTcpSocket* socket);
    bool isConnected(QTcpSocket* socket) const;

    static QByteArray head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                           qsizetype contentLength, bool keepAlive);

private:
    struct Connection {
        QByteArray buffer;
        bool busy = false;
    };

    void onNewConnection();
    void readRequests(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, int status, const char* why);

    qsizetype m_maxBodyBytes;
    QTcpServer m_server;
    std::map<QTcpSocket*, Connection> m_connections;
};
