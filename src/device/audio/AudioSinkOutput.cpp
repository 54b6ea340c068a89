/*
 * Plays the pulled mono 16-bit stream on the default output through a QAudioSink that reads from
 * an AudioSinkPullDevice; start() always closes any previous sink first, and stop() drops both.
 */
#include "device/audio/AudioSinkOutput.h"

#include "device/audio/AudioSinkPullDevice.h"
#include "foundation/log/LogHelper.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace {
// About a tenth of a second in the device: the position the player reports is what it
// has handed over, so a small buffer keeps that close to what is heard.
constexpr double kBufferSeconds = 0.1;
} // namespace

AudioSinkOutput::AudioSinkOutput() = default;

AudioSinkOutput::~AudioSinkOutput()
{
    stop();
}

bool AudioSinkOutput::start(int sampleRate, Pull pull)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        KITLOG("no sound output to play on");
        return false;
    }
    m_sampleRate = sampleRate;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_sink = std::make_unique<QAudioSink>(device, format);
    // The buffer is a tenth of a second of samples in bytes: at 16000 Hz that is 1600 frames, 3200
    // bytes.
    m_sink->setBufferSize(static_cast<qsizetype>(sampleRate * kBufferSeconds) * qsizetype(sizeof(int16_t)));
    m_device = std::make_unique<AudioSinkPullDevice>(std::move(pull));
    m_device->open(QIODevice::ReadOnly);
    m_sink->start(m_device.get());
    if (m_sink->error() != QAudio::NoError) {
        KITLOG("sound output refused the stream, error", int(m_sink->error()));
        stop();
        return false;
    }
    return true;
}

void AudioSinkOutput::pause()
{
    if (m_sink)
        m_sink->suspend();
}

void AudioSinkOutput::resume()
{
    if (m_sink)
        m_sink->resume();
}

void AudioSinkOutput::flush()
{
    if (!m_sink)
        return;
    // Stopping and restarting the sink on the same device drops what it had queued while keeping
    // the pull source.
    m_sink->stop();
    m_sink->start(m_device.get());
}

void AudioSinkOutput::stop()
{
    if (m_sink)
        m_sink->stop();
    // The sink is released before the device it reads from.
    m_sink.reset();
    m_device.reset();
}

std::chrono::milliseconds AudioSinkOutput::latency() const
{
    if (!m_sink || m_sampleRate <= 0)
        return std::chrono::milliseconds(0);
    const qsizetype bytes = m_sink->bufferSize();
    // Turns the buffer's bytes back into time: 3200 bytes at 16000 Hz mono is 3200 × 1000 / 32000
    // = 100 ms.
    return std::chrono::milliseconds(bytes * 1000 / (qsizetype(m_sampleRate) * qsizetype(sizeof(int16_t))));
}
