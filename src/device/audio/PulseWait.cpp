/*
 * Implements bounded waits on a threaded libpulse loop. `until` checks the condition, then arms a
 * loop timer at the deadline on the context's realtime clock and sleeps on the loop's signal until
 * the condition holds, the timer rings or the steady-clock deadline passes. `finish` uses `until`
 * to wait on an operation and cancels it when it is still running. `dropConnection` detaches the
 * callbacks before disconnecting. Every call expects the caller to hold the loop's lock, as
 * `LoopLock` does.
 */
#include "device/audio/PulseWait.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace {

// Lives on the waiting thread's stack; the timer callback sets `rang` on the loop's thread, where
// callbacks run with the loop locked.
struct Alarm {
    pa_threaded_mainloop* mainloop = nullptr;
    bool rang = false;
};

} // namespace

namespace pulsewait {

LoopLock::LoopLock(pa_threaded_mainloop* mainloop)
    : m_mainloop(mainloop)
{
    pa_threaded_mainloop_lock(m_mainloop);
}

LoopLock::~LoopLock()
{
    pa_threaded_mainloop_unlock(m_mainloop);
}

bool until(pa_threaded_mainloop* mainloop, pa_context* context, Clock::time_point deadline,
           const std::function<bool()>& done)
{
    // A condition already met returns true at once, even past the deadline or without a context.
    if (done())
        return true;
    // The time left becomes microseconds added to the loop's clock: a deadline 2.5 ms away puts
    // the timer at now + 2500 µs.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0 || context == nullptr)
        return false;
    Alarm alarm{mainloop};
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + pa_usec_t(left.count()),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* alarm = static_cast<Alarm*>(data);
            alarm->rang = true;
            pa_threaded_mainloop_signal(alarm->mainloop, 0);
        },
        &alarm);
    // Without a timer nothing would end the wait but the server.
    if (timer == nullptr)
        return false;
    // The wait releases the lock while asleep and can wake for any signal on the loop, so all
    // three exits are checked again on every wake.
    while (!done() && !alarm.rang && Clock::now() < deadline)
        pa_threaded_mainloop_wait(mainloop);
    // With the loop locked the timer cannot be running: once freed it never runs.
    pa_threaded_mainloop_get_api(mainloop)->time_free(timer);
    // The condition is read once more, so one that became true just as the timer rang still
    // counts.
    return done();
}

bool finish(pa_threaded_mainloop* mainloop, pa_context* context, pa_operation* operation,
            Clock::time_point deadline)
{
    // A request that never started gives no operation and counts as failed.
    if (operation == nullptr)
        return false;
    const bool ended = until(mainloop, context, deadline,
                             [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!ended)
        pa_operation_cancel(operation);
    // A cancelled operation is not DONE, so a timed-out one returns false.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void dropConnection(pa_context*& context)
{
    if (context == nullptr)
        return;
    // The callbacks are cleared first, so that the state change the disconnect causes cannot call
    // into the caller.
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    // The caller's pointer is emptied, so a second drop does nothing.
    context = nullptr;
}

} // namespace pulsewait
