#include "device/audio/AudioSinkPullDevice.h"

#include <cstring>
#include <vector>

AudioSinkPullDevice::AudioSinkPullDevice(AudioPlaybackOutput::Pull pull, QObject* parent)
    : QIODevice(parent)
    , m_pull(std::move(pull))
{
}

qint64 AudioSinkPullDevice::bytesAvailable() const
{
    // The stream is produced on demand; the sink asks for as much as it has room for.
    return QIODevice::bytesAvailable() + 65536;
}

qint64 AudioSinkPullDevice::readData(char* data, qint64 maxSize)
{
    const int64_t frames = maxSize / int64_t(sizeof(int16_t));
    if (frames <= 0)
        return 0;
    // The sink's buffer need not be aligned for 16-bit samples.
    std::vector<int16_t> block(static_cast<size_t>(frames));
    const int64_t written = m_pull(block.data(), frames);
    const qint64 bytes = written * qint64(sizeof(int16_t));
    std::memcpy(data, block.data(), static_cast<size_t>(bytes));
    return bytes;
}

qint64 AudioSinkPullDevice::writeData(const char*, qint64)
{
    return -1;
}
