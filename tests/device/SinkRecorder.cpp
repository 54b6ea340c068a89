/*
 * Runs parec as a child process against one server's monitor, reading raw 32-bit floats at 16 kHz.
 * Each readyRead calls collect, which mixes whole frames down to mono 16-bit samples and refines
 * the offset that indexAt uses to map steady-clock times to sample indices. waitUntilRecording and
 * catchUp process Qt events until enough samples have arrived or their deadline passes.
 */
#include "device/SinkRecorder.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

SinkRecorder::SinkRecorder(const std::string& serverAddress, const std::string& monitorSource,
                           int channels, std::chrono::milliseconds latency)
    : m_channels(std::max(channels, 1))
    , m_latency(latency)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("--server=") + QString::fromStdString(serverAddress),
                     QStringLiteral("--device=") + QString::fromStdString(monitorSource), QStringLiteral("--raw"),
                     QStringLiteral("--format=float32le"), QStringLiteral("--rate=16000"),
                     QStringLiteral("--channels=%1").arg(channels),
                     QStringLiteral("--latency-msec=%1").arg(latency.count())});
}

SinkRecorder::~SinkRecorder()
{
    finish();
}

bool SinkRecorder::waitUntilRecording()
{
    if (!m_process.waitForStarted(testsupport::scaledMs(5000)))
        return false;
    // kRate / 10 is 1600 samples, or 100 ms of sound. The deadline grows by twice the latency,
    // because pieces arrive only that often.
    return testsupport::processEventsUntil([this] { return m_samples.size() >= kRate / 10; },
                                           std::chrono::seconds(5) + 2 * m_latency);
}

bool SinkRecorder::catchUp()
{
    const auto audio = m_latency + std::chrono::milliseconds(300);
    // Waits for one piece plus 300 ms more: with the 10 ms default that is 310 ms, or 4960 samples
    // beyond what is already there.
    const size_t wanted = m_samples.size() + size_t(audio.count()) * kRate / 1000;
    return testsupport::processEventsUntil([this, wanted] { return m_samples.size() >= wanted; },
                                           std::chrono::seconds(5) + 2 * audio);
}

void SinkRecorder::finish()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    collect();
    // collect drains what parec has already written, and disconnecting keeps later output signals
    // from reaching collect while the process is ended.
    m_process.disconnect();
    m_process.terminate();
    if (!m_process.waitForFinished(testsupport::scaledMs(5000))) {
        m_process.kill();
        m_process.waitForFinished(testsupport::scaledMs(5000));
    }
}

void SinkRecorder::collect()
{
    const auto now = Clock::now();
    m_partial += m_process.readAllStandardOutput();
    const qsizetype frameBytes = qsizetype(sizeof(float)) * m_channels;
    // Bytes of an incomplete frame stay in m_partial for the next call.
    const qsizetype frames = m_partial.size() / frameBytes;
    if (frames == 0)
        return;
    std::vector<float> values(size_t(frames * m_channels));
    std::memcpy(values.data(), m_partial.constData(), size_t(frames * frameBytes));
    m_partial.remove(0, frames * frameBytes);
    for (qsizetype frame = 0; frame < frames; ++frame) {
        double sum = 0;
        for (int channel = 0; channel < m_channels; ++channel)
            sum += values[size_t(frame * m_channels + channel)];
        // Takes the mean of the channels, scaled and clamped to 16 bits: stereo values 0.5 and 1.0
        // give 0.75 × 32768 = 24576.
        m_samples.push_back(int16_t(std::clamp(std::lround(sum / m_channels * 32768.0), -32768L, 32767L)));
    }
    // Everything up to here was played before now: the arrival that was least late
    // gives the tightest tie to the clock.
    const double seconds = std::chrono::duration<double>(now - m_epoch).count();
    // Each arrival gives samples.size() minus kRate × seconds since the epoch, so 16000 samples by
    // 1.1 s gives -1600. The largest such value is kept.
    m_offset = std::max(m_offset, double(m_samples.size()) - kRate * seconds);
}

int64_t SinkRecorder::indexAt(Clock::time_point time) const
{
    const double seconds = std::chrono::duration<double>(time - m_epoch).count();
    // With that offset, a time 2 s after the epoch maps to 32000 - 1600 = 30400.
    return static_cast<int64_t>(std::llround(kRate * seconds + m_offset));
}
