#pragma once

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Records what a sound server's sink plays, through parec on the sink's monitor, as mono
// 16-bit samples at 16 kHz. parec records every channel of the monitor as floats and the
// recorder mixes them down itself: a server's own mix-down may add gain (PipeWire's adds
// 3 dB to a stereo monitor), which 16-bit samples from the server would clip.
//
// It also keeps when each piece of the recording arrived, which
// ties every recorded sample to the steady clock: samples arrive only after they were
// played, so the earliest arrivals bound when each was played.
//
// The recorder asks the monitor for pieces of `latency`. A short one (the default) holds
// the sink's buffer as short, which is what ties the recording to the clock. A long one
// leaves the sink at a long buffer of its own when nothing else asks for less, as a
// device is when no program plays; the sink then mixes up to that far ahead and the
// recording arrives in pieces that long, so that it says how long things lasted, but no
// longer when they were heard.
class SinkRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;

    SinkRecorder(const std::string& serverAddress, const std::string& monitorSource, int channels,
                 std::chrono::milliseconds latency = std::chrono::milliseconds(10));
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Waits until the first samples have come; false when parec cannot record.
    bool waitUntilRecording();
    // Waits until the recording holds what the sink has played until now: until it has
    // grown by more than one piece; false when it does not grow.
    bool catchUp();
    // Stops recording; the samples stay.
    void finish();

    const std::vector<int16_t>& samples() const { return m_samples; }
    // The recording's sample that was played at a time.
    int64_t indexAt(Clock::time_point time) const;

private:
    void collect();

    QProcess m_process;
    int m_channels;
    std::chrono::milliseconds m_latency;
    std::vector<int16_t> m_samples;
    QByteArray m_partial;
    Clock::time_point m_epoch = Clock::now();
    double m_offset = -1e18; // index = kRate * seconds since epoch + offset
};
