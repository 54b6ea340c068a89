/*
 * Serves a fixed request body as a read-only, unbuffered device that moves forward freely but
 * refuses to move back once readData has copied any byte out, so a rewind for a resend fails.
 */
#include "network/EndpointUploadBody.h"

#include <algorithm>
#include <cstring>

EndpointUploadBody::EndpointUploadBody(QByteArray body, QObject* parent)
    : QIODevice(parent)
    , m_body(std::move(body))
{
    // Unbuffered, so that what the client has read is exactly what it was handed.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool EndpointUploadBody::seek(qint64 position)
{
    if (m_handedOut && position < pos())
        return false;
    return QIODevice::seek(position);
}

qint64 EndpointUploadBody::readData(char* data, qint64 maxSize)
{
    const qint64 offset = pos();
    // The bytes left, capped by the caller: a 10-byte body at position 8 with maxSize 4 gives 2,
    // and at the end 0.
    const qint64 count = std::min<qint64>(maxSize, m_body.size() - offset);
    if (count <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + offset, size_t(count));
    m_handedOut = true;
    return count;
}

qint64 EndpointUploadBody::writeData(const char*, qint64)
{
    // The device is opened read-only, so every write fails.
    return -1;
}
