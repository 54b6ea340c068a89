#include "device/SinkRecorder.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

SinkRecorder::SinkRecorder(const std::string& serverAddress, const std::string& monitorSource,
                           std::chrono::milliseconds latency)
    : m_latency(latency)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("--server=") + QString::fromStdString(serverAddress),
                     QStringLiteral("--device=") + QString::fromStdString(monitorSource), QStringLiteral("--raw"),
                     QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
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
    return testsupport::processEventsUntil([this] { return m_samples.size() >= kRate / 10; },
                                           std::chrono::seconds(5) + 2 * m_latency);
}

bool SinkRecorder::catchUp()
{
    const auto audio = m_latency + std::chrono::milliseconds(300);
    const size_t wanted = m_samples.size() + size_t(audio.count()) * kRate / 1000;
    return testsupport::processEventsUntil([this, wanted] { return m_samples.size() >= wanted; },
                                           std::chrono::seconds(5) + 2 * audio);
}

void SinkRecorder::finish()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    collect();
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
    const qsizetype whole = m_partial.size() / 2 * 2;
    const size_t before = m_samples.size();
    m_samples.resize(before + size_t(whole / 2));
    std::memcpy(m_samples.data() + before, m_partial.constData(), size_t(whole));
    m_partial.remove(0, whole);
    // Everything up to here was played before now: the arrival that was least late
    // gives the tightest tie to the clock.
    const double seconds = std::chrono::duration<double>(now - m_epoch).count();
    m_offset = std::max(m_offset, double(m_samples.size()) - kRate * seconds);
}

int64_t SinkRecorder::indexAt(Clock::time_point time) const
{
    const double seconds = std::chrono::duration<double>(time - m_epoch).count();
    return static_cast<int64_t>(std::llround(kRate * seconds + m_offset));
}
