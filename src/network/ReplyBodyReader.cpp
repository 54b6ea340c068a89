/*
 * Collects a reply's body under a size limit. The constructor bounds Qt's read buffer and watches
 * the declared length and each readyRead; take() appends, and fail() drops the body, reports once
 * and aborts.
 */
#include "network/ReplyBodyReader.h"

#include <QNetworkReply>

#include <algorithm>
#include <utility>

ReplyBodyReader::ReplyBodyReader(QNetworkReply* reply, qint64 maxBytes, std::function<void()> tooLarge)
    : QObject(reply)
    , m_reply(reply)
    , m_maxBytes(maxBytes)
    , m_tooLarge(std::move(tooLarge))
{
    // One byte past the limit, so an overrun shows: maxBytes 100 gives a buffer of 101.
    limitReadBuffer(reply, std::min(maxBytes + 1, kReadBufferBytes));
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBytes)
            fail();
    });
    connect(reply, &QNetworkReply::readyRead, this, &ReplyBodyReader::take);
}

void ReplyBodyReader::take()
{
    if (m_exceeded)
        return;
    // Reads at most one byte past the limit: with maxBytes 100 and 60 held, at most 41 more.
    m_body += m_reply->read(m_maxBytes + 1 - m_body.size());
    if (m_body.size() > m_maxBytes)
        fail();
}

void ReplyBodyReader::fail()
{
    if (m_exceeded)
        return;
    m_exceeded = true;
    m_body.clear();
    // Gives back the memory of the dropped body, not only its content.
    m_body.squeeze();
    if (m_tooLarge)
        m_tooLarge();
    m_reply->abort();
}

QByteArray ReplyBodyReader::takeBody()
{
    // Drains what the reply still holds before handing the body over.
    take();
    if (m_exceeded)
        return {};
    return std::exchange(m_body, {});
}

void ReplyBodyReader::limitReadBuffer(QNetworkReply* reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    QMetaObject::invokeMethod(reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}
