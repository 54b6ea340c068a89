#pragma once

#include <cstdint>
#include <functional>

// Where the record player's mixed stream goes: one mono 16-bit stream at a fixed rate
// that the output pulls from as its device needs samples, and that tells how much of it
// has been heard. The application's output is the sound server; tests use one that
// plays on a clock of their own.
//
// One stream at a time: start() opens a new one whose frames are counted from 0, so that
// a seek never has to find out where in an old stream's buffers the new place begins.
class AudioPlaybackOutput {
public:
    // Fills up to `frames` samples and returns how many it wrote; fewer means the stream
    // has ended and everything written is to be played out. Called on the output's own
    // thread.
    using Pull = std::function<int64_t(int16_t* samples, int64_t frames)>;

    // Called on the main thread, only for the stream that is open when they happen.
    struct Events {
        // The stream's last sample has been handed over (it is still to be heard).
        std::function<void()> endWritten;
        // The sound server dropped the stream; nothing more of it will be heard.
        std::function<void()> failed;
    };

    virtual ~AudioPlaybackOutput() = default;

    // Closes any stream, opens a new one and starts playing it. False when no stream
    // could be opened.
    virtual bool start(int sampleRate, Pull pull, Events events) = 0;
    // Holds playback and keeps what the device holds, so that resume() goes on seamlessly.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Closes the stream and drops what was not heard. The output may stay ready on the
    // device, so that the next stream is heard at once.
    virtual void stop() = 0;
    // Closes the stream and lets go of the device.
    virtual void release() { stop(); }
    // Frames of the open stream heard so far, by the sound device's own clock; never more
    // than were written. 0 with no stream.
    virtual int64_t playedFrames() = 0;
};
