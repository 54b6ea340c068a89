#pragma once

#include "device/audio/AudioPlaybackOutput.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct pa_time_event;

// The record player's stream on the sound server's default output, through libpulse's
// threaded main loop. The server asks for samples on the loop's thread; what has been
// heard comes from the stream's timing, which the server keeps by the device's clock.
//
// One server stream serves every stream the player opens, from the first start() to
// release(): a new one holds it, empties it and fills it again. A server stream that is
// new to the server makes it shorten the device's buffer to what the stream asks for,
// after which it can no longer take back what the device took in at the longer length
// (on a device nothing played on, up to seconds of silence): the new stream is heard
// only after that. A stream that stays keeps the device's buffer as short as it asked,
// and what is written after emptying it is heard at once, as after a pause.
//
// Pausing corks the stream, so that it goes on from the very next sample, and asks the
// server at once where it stopped: that is the place heard. The end of the data drains
// the stream, so that the last samples are played even when there are fewer of them than
// the server waits for before it starts. A stream that ended is corked once the device
// has played it out, so that the device can rest.
//
// The stream's timing is asked for only while someone wants to know what was heard: a
// held stream then costs the process nothing, where libpulse's own updates would wake it
// every second and a half for as long as the stream exists.
//
// Every wait for the server on the caller's thread (connecting, opening the stream,
// holding it before emptying it, asking where a pause stopped) has a bound: a server that
// is alive but does not answer (stopped, stalled) would otherwise hold the window until
// libpulse gives up, 30 s later. A pause whose answer does not come keeps the place by
// the clock. A connection or a stream that does not come fails as a missing server does,
// and is given up with its connection, so that nothing of it answers later; the next
// start connects anew.
class PulsePlaybackOutput : public AudioPlaybackOutput {
public:
    PulsePlaybackOutput();
    ~PulsePlaybackOutput() override;
    PulsePlaybackOutput(const PulsePlaybackOutput&) = delete;
    PulsePlaybackOutput& operator=(const PulsePlaybackOutput&) = delete;

    bool start(int sampleRate, Pull pull, Events events) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void release() override;
    int64_t playedFrames() override;

private:
    struct Drain;

    // Connects unless connected; false with the reason when no server answers in time.
    bool connectLocked(std::string* why);
    bool openStreamLocked(int sampleRate);
    void closeStreamLocked();
    void endLocked();
    void emptyLocked();
    void restLaterLocked(int64_t unheardFrames);
    void cancelRestLocked();
    void rest();
    void writeRequested(pa_stream* stream, size_t bytes);
    void drainAnswered(Drain* drain, bool success);
    void dropDrainsLocked();
    void requestTimingLocked();
    void timingAnswered(pa_stream* stream);
    // Asks the server where it is in the stream and waits for its answer: frames of the
    // open stream it has taken, or none when it cannot tell.
    std::optional<int64_t> askPlaceLocked();
    void drained();
    int64_t timeFrames();
    int64_t playedFramesLocked();
    void post(void (*which)(const Events&));

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    int m_sampleRate = 0;

    // Set on the main thread with the loop locked; read on the loop's thread.
    Pull m_pull;
    Events m_events;
    // Frames of the server stream before the open stream's first one; unknown (-1) from
    // emptying the server stream until the server has said where it now writes.
    int64_t m_base = 0;
    int64_t m_written = 0;
    int64_t m_lastPlayed = 0;
    // Frames of the open stream the server had taken from us at its last answer, when that
    // answer came and whether the server was taking more then; -1 before the first one.
    int64_t m_taken = -1;
    std::chrono::steady_clock::time_point m_takenAt;
    bool m_taking = false;
    bool m_endWritten = false;
    bool m_failed = false;
    bool m_timingRequested = false;
    bool m_drained = false;
    bool m_corked = false;
    bool m_startPending = false; // held until the first samples of the stream are written
    std::chrono::steady_clock::time_point m_drainedAt; // none while paused
    int64_t m_playedAtDrain = 0;
    std::vector<std::unique_ptr<Drain>> m_drains;
    // Corks the server stream once the end of the last one has been heard.
    pa_time_event* m_rest = nullptr;
    // Counts streams, so that news of a closed one is dropped.
    uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
