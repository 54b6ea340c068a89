#include "device/audio/PulsePlaybackOutput.h"

#include "base/MainQueue.h"
#include "device/audio/PulseWait.h"
#include "foundation/log/LogHelper.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>

namespace {

// What the server keeps queued for us, device included. Small, because a device such as
// a null sink's monitor passes the samples on as soon as the server has mixed them, up to
// this much ahead of the clock that says they were heard; large enough that a busy
// machine does not leave the device without samples.
constexpr pa_usec_t kTargetLatencyUsec = 160 * 1000;
constexpr int64_t kFrameBytes = sizeof(int16_t);
// After the last sample of a stream has been heard by the clock, how long the device may
// still be playing it: what the server keeps queued, and some more for a busy server.
constexpr pa_usec_t kRestAfterEndUsec = 2 * kTargetLatencyUsec + 200 * 1000;

// How long the main thread waits for the sound server, which answers within milliseconds
// when it runs at all; past these a server that is alive but not answering (stopped,
// stalled) counts as not there, rather than holding the window until libpulse's own
// 30 s. A question (where a pause stopped, a hold before emptying) is a fraction of a
// second; a connection takes a few exchanges; a new stream may first wake the device,
// which takes a Bluetooth headset a second or so.
constexpr std::chrono::milliseconds kAnswerBound{200};
constexpr std::chrono::milliseconds kConnectBound{1000};
constexpr std::chrono::milliseconds kOpenStreamBound{2000};

using WaitClock = pulsewait::Clock;

void signalLoop(pa_threaded_mainloop* mainloop)
{
    pa_threaded_mainloop_signal(mainloop, 0);
}

void dropOperation(pa_operation* operation)
{
    if (operation != nullptr)
        pa_operation_unref(operation);
}

} // namespace

// One drain asked of the server, for the stream of one generation.
struct PulsePlaybackOutput::Drain {
    PulsePlaybackOutput* output = nullptr;
    uint64_t generation = 0;
    pa_operation* operation = nullptr;
};

PulsePlaybackOutput::PulsePlaybackOutput() = default;

PulsePlaybackOutput::~PulsePlaybackOutput()
{
    m_alive.reset();
    release();
    if (m_mainloop != nullptr) {
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
    }
}

bool PulsePlaybackOutput::connectLocked(std::string* why)
{
    if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    pulsewait::dropConnection(m_context);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Sonquill_Kit");
    if (m_context == nullptr) {
        *why = "out of memory";
        return false;
    }
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
        m_mainloop);
    // Never start a sound server of our own: no server means no sound.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *why = pa_strerror(pa_context_errno(m_context));
        return false;
    }
    const bool settled = pulsewait::until(m_mainloop, m_context, WaitClock::now() + kConnectBound, [this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
        // A server that takes the connection but does not answer: as good as none. The
        // next start connects anew.
        pulsewait::dropConnection(m_context);
        *why = "no answer in " + std::to_string(kConnectBound.count()) + " ms";
        return false;
    }
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        *why = pa_strerror(pa_context_errno(m_context));
        return false;
    }
    return true;
}

bool PulsePlaybackOutput::start(int sampleRate, Pull pull, Events events)
{
    if (m_mainloop == nullptr) {
        m_mainloop = pa_threaded_mainloop_new();
        if (m_mainloop == nullptr || pa_threaded_mainloop_start(m_mainloop) < 0) {
            if (m_mainloop != nullptr)
                pa_threaded_mainloop_free(m_mainloop);
            m_mainloop = nullptr;
            KITLOG("no sound server loop for playback");
            return false;
        }
    }
    pulsewait::LoopLock lock(m_mainloop);
    endLocked();
    if (m_stream != nullptr && (pa_stream_get_state(m_stream) != PA_STREAM_READY || m_sampleRate != sampleRate))
        closeStreamLocked();

    m_pull = std::move(pull);
    m_events = std::move(events);
    m_written = 0;
    m_lastPlayed = 0;
    m_taken = -1;
    m_endWritten = false;
    m_failed = false;
    m_drained = false;
    ++m_generation;

    if (m_stream == nullptr) {
        m_corked = false;
        m_base = 0;
        if (!openStreamLocked(sampleRate)) {
            m_pull = nullptr;
            m_events = {};
            return false;
        }
        return true;
    }
    emptyLocked();
    // Where the new first frame lies in the server stream is known once the server answers
    // a question asked after emptying it.
    m_base = -1;
    requestTimingLocked();
    // Let go only once the first samples are on their way: the server then mixes them in
    // at once, as on resuming, rather than waiting for them as on a stream that ran dry.
    // They are written now rather than when the server asks for them, a moment later.
    m_startPending = true;
    size_t bytes = pa_stream_writable_size(m_stream);
    if (const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(m_stream); attributes != nullptr)
        bytes = std::max<size_t>(bytes == static_cast<size_t>(-1) ? 0 : bytes, attributes->tlength);
    writeRequested(m_stream, bytes);
    return true;
}

bool PulsePlaybackOutput::openStreamLocked(int sampleRate)
{
    if (std::string why; !connectLocked(&why)) {
        KITLOG("no sound server to play on", why);
        return false;
    }
    m_sampleRate = sampleRate;
    const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(sampleRate), 1};
    m_stream = pa_stream_new(m_context, "record", &format, nullptr);
    if (m_stream == nullptr) {
        KITLOG("sound server refused a playback stream", pa_strerror(pa_context_errno(m_context)));
        return false;
    }
    pa_stream_set_state_callback(
        m_stream,
        [](pa_stream* stream, void* self) {
            auto* output = static_cast<PulsePlaybackOutput*>(self);
            if (stream == output->m_stream && pa_stream_get_state(stream) == PA_STREAM_FAILED && !output->m_failed) {
                output->m_failed = true;
                output->post([](const Events& e) {
                    if (e.failed)
                        e.failed();
                });
            }
            signalLoop(output->m_mainloop);
        },
        this);
    pa_stream_set_write_callback(
        m_stream,
        [](pa_stream* stream, size_t bytes, void* self) {
            static_cast<PulsePlaybackOutput*>(self)->writeRequested(stream, bytes);
        },
        this);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &format));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    // The stream's time may go back: holding the stream takes back from the device what it
    // had not played yet, and the next stream is counted from there.
    // No automatic timing updates: the timing is asked for whenever what was heard is.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY
                                                      | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        KITLOG("sound server refused a playback stream", pa_strerror(pa_context_errno(m_context)));
        closeStreamLocked();
        return false;
    }
    const bool settled = pulsewait::until(m_mainloop, m_context, WaitClock::now() + kOpenStreamBound, [this] {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) {
        // A stream the server has not answered for cannot be taken back on its own: the
        // connection goes with it, and the next start connects anew.
        KITLOG("no sound server to play on",
               "no playback stream in " + std::to_string(kOpenStreamBound.count()) + " ms");
        closeStreamLocked();
        pulsewait::dropConnection(m_context);
        return false;
    }
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        KITLOG("sound server refused a playback stream", pa_strerror(pa_context_errno(m_context)));
        closeStreamLocked();
        return false;
    }
    return true;
}

void PulsePlaybackOutput::writeRequested(pa_stream* stream, size_t bytes)
{
    // On the loop's thread, or on the main thread, with the loop locked.
    if (stream != m_stream || m_endWritten || !m_pull || bytes == static_cast<size_t>(-1))
        return;
    while (bytes >= sizeof(int16_t)) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr)
            return;
        size = std::min(size, bytes) / sizeof(int16_t) * sizeof(int16_t);
        const auto frames = static_cast<int64_t>(size / sizeof(int16_t));
        const int64_t written = std::clamp<int64_t>(m_pull(static_cast<int16_t*>(data), frames), 0, frames);
        if (written > 0)
            pa_stream_write(stream, data, size_t(written) * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
        else
            pa_stream_cancel_write(stream);
        m_written += written;
        bytes -= size;
        if (m_startPending) {
            const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
            const int64_t prebuf = attributes != nullptr ? int64_t(attributes->prebuf) / kFrameBytes : 0;
            if (m_written >= prebuf || written < frames) {
                m_startPending = false;
                m_corked = false;
                dropOperation(pa_stream_cork(stream, 0, nullptr, nullptr));
            }
        }
        if (written < frames) {
            m_endWritten = true;
            // Plays what is queued even if it is less than the server waits for to start.
            auto drain = std::make_unique<Drain>();
            drain->output = this;
            drain->generation = m_generation;
            drain->operation = pa_stream_drain(
                stream,
                [](pa_stream*, int success, void* userdata) {
                    auto* asked = static_cast<Drain*>(userdata);
                    asked->output->drainAnswered(asked, success != 0);
                },
                drain.get());
            if (drain->operation != nullptr)
                m_drains.push_back(std::move(drain));
            post([](const Events& e) {
                if (e.endWritten)
                    e.endWritten();
            });
            return;
        }
    }
}

void PulsePlaybackOutput::drainAnswered(Drain* drain, bool success)
{
    // On the loop's thread. A drain of an earlier stream says nothing of this one.
    const bool current = drain->generation == m_generation;
    const auto found = std::find_if(m_drains.begin(), m_drains.end(), [drain](const auto& d) { return d.get() == drain; });
    if (found != m_drains.end()) {
        pa_operation_unref((*found)->operation);
        m_drains.erase(found);
    }
    if (current && success)
        drained();
}

void PulsePlaybackOutput::dropDrainsLocked()
{
    // The server may still answer them; their callbacks must not run any more.
    for (const auto& drain : m_drains) {
        pa_operation_cancel(drain->operation);
        pa_operation_unref(drain->operation);
    }
    m_drains.clear();
}

void PulsePlaybackOutput::drained()
{
    // The server has taken the last sample into the device. From here the stream's time
    // stops short of its end by the device's latency, which only silence now follows, so
    // the rest is counted by the clock.
    m_drainedAt = m_corked ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
    m_playedAtDrain = timeFrames();
    m_drained = true;
}

void PulsePlaybackOutput::requestTimingLocked()
{
    if (m_timingRequested || m_stream == nullptr)
        return;
    auto answered = [](pa_stream* stream, int, void* self) {
        static_cast<PulsePlaybackOutput*>(self)->timingAnswered(stream);
    };
    if (pa_operation* operation = pa_stream_update_timing_info(m_stream, answered, this)) {
        m_timingRequested = true;
        pa_operation_unref(operation);
    }
}

void PulsePlaybackOutput::timingAnswered(pa_stream* stream)
{
    // On the loop's thread. libpulse has added every write made since the question to the
    // write index it reports, and marks it unknown when the question came before the
    // stream was emptied.
    if (stream != m_stream)
        return;
    m_timingRequested = false;
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (m_base < 0) {
        if (timing == nullptr || timing->write_index_corrupt) {
            requestTimingLocked();
            return;
        }
        m_base = std::max<int64_t>(0, timing->write_index / kFrameBytes - m_written);
    }
    if (timing != nullptr && !timing->read_index_corrupt) {
        m_taken = timing->read_index / kFrameBytes - m_base;
        m_takenAt = std::chrono::steady_clock::now();
        m_taking = timing->playing != 0;
    }
}

int64_t PulsePlaybackOutput::timeFrames()
{
    pa_usec_t usec = 0;
    if (m_base >= 0 && pa_stream_get_time(m_stream, &usec) == 0) {
        auto frames = static_cast<int64_t>(usec * pa_usec_t(m_sampleRate) / PA_USEC_PER_SEC) - m_base;
        // The interpolated time runs on from the stream's start whether or not the server
        // takes its samples: a device that already holds a stretch of silence it cannot
        // take back (seconds, on a device nothing played on) plays that first. Nothing is
        // heard before the server has taken it, and the server takes at most as much as
        // time passes while it takes them.
        int64_t taken = 0;
        if (m_taken >= 0) {
            const double since = m_corked || !m_taking
                                     ? 0.0
                                     : std::chrono::duration<double>(std::chrono::steady_clock::now() - m_takenAt).count();
            taken = m_taken + static_cast<int64_t>(since * m_sampleRate);
        }
        frames = std::min(frames, taken);
        m_lastPlayed = std::clamp(frames, m_lastPlayed, m_written);
    }
    return m_lastPlayed;
}

void PulsePlaybackOutput::post(void (*which)(const Events&))
{
    std::weak_ptr<int> alive = m_alive;
    const uint64_t generation = m_generation;
    base::MainQueue::async([this, alive, generation, which] {
        if (alive.expired() || generation != m_generation)
            return;
        // A copy: the handler may start another stream, which replaces the events.
        const Events events = m_events;
        which(events);
    });
}

void PulsePlaybackOutput::pause()
{
    if (m_mainloop == nullptr)
        return;
    pulsewait::LoopLock lock(m_mainloop);
    if (m_stream == nullptr || !m_pull)
        return;
    // The place by the clock as the stream is held: what stays when the server does not
    // say where it stopped. What the clock counted after the drain stops with the stream.
    const int64_t estimate = m_drained ? playedFramesLocked() : timeFrames();
    if (m_drained) {
        m_playedAtDrain = estimate;
        m_drainedAt = {};
    }
    m_corked = true;
    m_startPending = false;
    dropOperation(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    // Held, the server takes back from the device what it had not played, so its place in
    // the stream is then the last sample heard. The stream's own time stands still at what
    // the server said at the last question, up to a tick before the pause.
    if (const auto held = askPlaceLocked()) {
        m_lastPlayed = *held;
        if (m_drained)
            m_playedAtDrain = *held;
    } else {
        m_lastPlayed = estimate;
    }
}

std::optional<int64_t> PulsePlaybackOutput::askPlaceLocked()
{
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return std::nullopt;
    struct Question {
        pa_threaded_mainloop* mainloop;
        bool answered = false;
    } question{m_mainloop};
    pa_operation* operation = pa_stream_update_timing_info(
        m_stream,
        [](pa_stream*, int success, void* userdata) {
            auto* asked = static_cast<Question*>(userdata);
            asked->answered = success != 0;
            signalLoop(asked->mainloop);
        },
        &question);
    // The server answers in the order it was asked: after the cork, and after every
    // question still open, whose answers come first. An answer that does not come in
    // time is given up on; should it come later, it reaches nobody.
    if (!pulsewait::finish(m_mainloop, m_context, operation, WaitClock::now() + kAnswerBound) || !question.answered)
        return std::nullopt;
    timingAnswered(m_stream);
    if (m_base < 0 || m_taken < 0)
        return std::nullopt;
    return std::clamp<int64_t>(m_taken, 0, m_written);
}

void PulsePlaybackOutput::resume()
{
    if (m_mainloop == nullptr)
        return;
    pulsewait::LoopLock lock(m_mainloop);
    if (m_stream == nullptr || !m_pull)
        return;
    if (m_drained)
        m_drainedAt = std::chrono::steady_clock::now();
    m_corked = false;
    if (!m_startPending)
        dropOperation(pa_stream_cork(m_stream, 0, nullptr, nullptr));
}

void PulsePlaybackOutput::stop()
{
    if (m_mainloop == nullptr)
        return;
    pulsewait::LoopLock lock(m_mainloop);
    endLocked();
}

void PulsePlaybackOutput::endLocked()
{
    const bool open = static_cast<bool>(m_pull);
    // A stream written to its end and not held plays its last samples out on the device;
    // only then is it held, so that nothing of its end is taken back.
    const bool playsOut = open && m_endWritten && !m_corked;
    const int64_t unheard = playsOut ? m_written - playedFramesLocked() : 0;
    ++m_generation;
    m_pull = nullptr;
    m_events = {};
    m_written = 0;
    m_lastPlayed = 0;
    m_drained = false;
    m_endWritten = false;
    m_startPending = false;
    dropDrainsLocked();
    cancelRestLocked();
    if (!open || m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    if (playsOut) {
        restLaterLocked(unheard);
        return;
    }
    emptyLocked();
}

void PulsePlaybackOutput::restLaterLocked(int64_t unheardFrames)
{
    const pa_usec_t unheard = pa_usec_t(std::max<int64_t>(0, unheardFrames)) * PA_USEC_PER_SEC / pa_usec_t(m_sampleRate);
    m_rest = pa_context_rttime_new(
        m_context, pa_rtclock_now() + unheard + kRestAfterEndUsec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            static_cast<PulsePlaybackOutput*>(self)->rest();
        },
        this);
    if (m_rest == nullptr)
        emptyLocked();
}

void PulsePlaybackOutput::cancelRestLocked()
{
    if (m_rest == nullptr)
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    api->time_free(m_rest);
    m_rest = nullptr;
}

void PulsePlaybackOutput::rest()
{
    // On the loop's thread. An uncorked stream keeps the device running even with nothing
    // to play; held, it lets the device sleep, and the next start goes on as after a pause.
    cancelRestLocked();
    if (m_pull || m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY || m_corked)
        return;
    m_corked = true;
    dropOperation(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    dropOperation(pa_stream_flush(m_stream, nullptr, nullptr));
}

void PulsePlaybackOutput::emptyLocked()
{
    // Held first, so that the server takes back from the device what it has of the stream
    // and not yet played; then emptied, with the server's place after what was heard.
    // The server takes its commands in order: should the hold not be answered in time,
    // the emptying still comes after it.
    if (!m_corked) {
        pa_operation* cork = pa_stream_cork(
            m_stream, 1, [](pa_stream*, int, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
            m_mainloop);
        pulsewait::finish(m_mainloop, m_context, cork, WaitClock::now() + kAnswerBound);
        m_corked = true;
    }
    dropOperation(pa_stream_flush(m_stream, nullptr, nullptr));
}

void PulsePlaybackOutput::release()
{
    if (m_mainloop == nullptr)
        return;
    pulsewait::LoopLock lock(m_mainloop);
    ++m_generation;
    m_pull = nullptr;
    m_events = {};
    closeStreamLocked();
    pulsewait::dropConnection(m_context);
}

void PulsePlaybackOutput::closeStreamLocked()
{
    dropDrainsLocked();
    cancelRestLocked();
    if (m_stream != nullptr) {
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_written = 0;
    m_lastPlayed = 0;
    m_taken = -1;
    m_timingRequested = false;
    m_drained = false;
    m_endWritten = false;
}

int64_t PulsePlaybackOutput::playedFrames()
{
    if (m_mainloop == nullptr)
        return 0;
    pulsewait::LoopLock lock(m_mainloop);
    return playedFramesLocked();
}

int64_t PulsePlaybackOutput::playedFramesLocked()
{
    if (m_stream == nullptr || !m_pull || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return m_lastPlayed;
    // Fresh timing for the next question: between updates the time is interpolated from
    // the last one, which near the end of a drained stream is out of date.
    requestTimingLocked();
    timeFrames();
    if (m_drained && m_drainedAt != std::chrono::steady_clock::time_point{}) {
        const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_drainedAt).count();
        const auto counted = m_playedAtDrain + static_cast<int64_t>(since * m_sampleRate);
        m_lastPlayed = std::clamp(counted, m_lastPlayed, m_written);
    }
    return m_lastPlayed;
}
