#pragma once

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Records what a sound server's sink plays, through parec on the sink's monitor, as mono
// 16-bit samples at 16 kHz. It also keeps when each piece of the recording arrived, which
// ties every recorded sample to the steady clock: samples arrive only after they were
// played, so the earliest arrivals bound when each was played.
class SinkRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;

    SinkRecorder(const std::string& serverAddress, const std::string& monitorSource);
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Waits until the first samples have come; false when parec cannot record.
    bool waitUntilRecording();
    // Stops recording; the samples stay.
    void finish();

    const std::vector<int16_t>& samples() const { return m_samples; }
    // The recording's sample that was played at a time.
    int64_t indexAt(Clock::time_point time) const;

private:
    void collect();

    QProcess m_process;
    std::vector<int16_t> m_samples;
    QByteArray m_partial;
    Clock::time_point m_epoch = Clock::now();
    double m_offset = -1e18; // index = kRate * seconds since epoch + offset
};
