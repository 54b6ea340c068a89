#pragma once

#include <QByteArray>
#include <QIODevice>

// The body of one business API request, handed to the HTTP client as a device that gives
// its bytes out once. When a connection closes before the answer, Qt's HTTP client would
// otherwise rewind the body and send the same request again on a fresh connection; with
// a request time, key and body that the server takes as a new call (a second SMS, a
// second sync, a spent login code). Refusing to rewind makes that a failure the caller
// sees instead.
class EndpointUploadBody : public QIODevice {
    Q_OBJECT
public:
    explicit EndpointUploadBody(QByteArray body, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }
    // Moving back is refused once any byte has gone out.
    bool seek(qint64 position) override;

    bool handedOut() const { return m_handedOut; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QByteArray m_body;
    bool m_handedOut = false;
};
