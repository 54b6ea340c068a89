#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QNetworkReply;

// Takes an answer's body out of its reply as it arrives and ends the reply once more than
// `maxBytes` of it have come, whatever the framing: a declared length past the limit
// ends it before the body, and chunks or a body that runs to the connection's end end
// it one byte past the limit. What Qt holds of the body meanwhile is bounded too (see
// limitReadBuffer).
//
// A child of its reply; lives on the main thread.
class ReplyBodyReader : public QObject {
    Q_OBJECT
public:
    // `tooLarge` is called once, when the limit is passed; the reply is aborted right after.
    ReplyBodyReader(QNetworkReply* reply, qint64 maxBytes, std::function<void()> tooLarge = {});

    bool exceeded() const { return m_exceeded; }
    // The body read so far and whatever the reply still holds; empty once exceeded.
    QByteArray takeBody();

    // Bounds what Qt's HTTP thread reads ahead of the reply's reader. Without a bound,
    // that thread reads a chunked body in one loop for as long as data keeps coming, and
    // nothing of it reaches the reply until the loop ends. A request with a body to send
    // reaches that thread one event later than the bound set right after it was made, so
    // the bound is given again once it is there.
    static void limitReadBuffer(QNetworkReply* reply, qint64 bytes);

    // The most Qt holds of a body at a time while it is read.
    static constexpr qint64 kReadBufferBytes = 1024 * 1024;

private:
    void take();
    void fail();

    QNetworkReply* m_reply;
    qint64 m_maxBytes;
    std::function<void()> m_tooLarge;
    QByteArray m_body;
    bool m_exceeded = false;
};
