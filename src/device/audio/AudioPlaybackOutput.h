#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Where the record player's mixed stream goes: one mono 16-bit stream at a fixed rate
// that the output pulls from as its device needs samples. The application's output is
// the sound server; tests use one that pulls on a clock of their own.
class AudioPlaybackOutput {
public:
    // Fills up to `frames` samples and returns how many it wrote; fewer means the
    // stream is over for now.
    using Pull = std::function<int64_t(int16_t* samples, int64_t frames)>;

    virtual ~AudioPlaybackOutput() = default;

    // Opens the stream and starts pulling. False when no stream could be opened.
    virtual bool start(int sampleRate, Pull pull) = 0;
    // Stops pulling and keeps what the device holds, so that resume() continues seamlessly.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Drops what the device holds but has not played, so that a seek is heard at once,
    // and goes on pulling (also after a pause).
    virtual void flush() = 0;
    // Closes the stream; start() opens a new one.
    virtual void stop() = 0;
    // How long the samples handed over last take until they are heard.
    virtual std::chrono::milliseconds latency() const = 0;
};
