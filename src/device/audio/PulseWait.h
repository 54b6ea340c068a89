#pragma once

#include <chrono>
#include <functional>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

// Waits of a caller's thread for the sound server, each with a deadline. A server that is
// alive but does not answer (stopped, stalled) would otherwise hold the caller until
// libpulse gives up on the reply, 30 s later; on the main thread that is the whole window.
//
// All are called with the loop locked, on a thread other than the loop's own. The
// context only lends its clock: the deadline is a timer on the loop that wakes the wait.
namespace pulsewait {

using Clock = std::chrono::steady_clock;

// Holds the loop's lock for a scope: what touches the context or its streams from another
// thread than the loop's own.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* mainloop);
    ~LoopLock();
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_mainloop;
};

// Waits until `done` holds or the deadline has passed; whether it holds.
bool until(pa_threaded_mainloop* mainloop, pa_context* context, Clock::time_point deadline,
           const std::function<bool()>& done);

// Waits until the operation has ended or the deadline has passed, and lets go of it; true
// when it ended done. One still running at the deadline is cancelled: its callback never
// runs, so that what the callback would touch may go, even when the answer comes later.
bool finish(pa_threaded_mainloop* mainloop, pa_context* context, pa_operation* operation,
            Clock::time_point deadline);

// Lets go of a connection, one given up on included, and empties `context`. Nothing of it
// calls back any more: disconnecting ends whatever still waits for an answer on it
// (questions, a stream being opened), and the server drops the rest with the socket.
void dropConnection(pa_context*& context);

} // namespace pulsewait
