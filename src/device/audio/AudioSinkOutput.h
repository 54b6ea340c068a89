#pragma once

#include "device/audio/AudioPlaybackOutput.h"

#include <memory>

class QAudioSink;
class AudioSinkPullDevice;

// The mixed stream on the default sound output, through a pulling QAudioSink. Lives on
// the main thread: the sink reads from it there.
class AudioSinkOutput : public AudioPlaybackOutput {
public:
    AudioSinkOutput();
    ~AudioSinkOutput() override;

    bool start(int sampleRate, Pull pull) override;
    void pause() override;
    void resume() override;
    void flush() override;
    void stop() override;
    std::chrono::milliseconds latency() const override;

private:
    std::unique_ptr<AudioSinkPullDevice> m_device;
    std::unique_ptr<QAudioSink> m_sink;
    int m_sampleRate = 0;
};
