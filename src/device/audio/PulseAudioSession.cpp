#include "device/audio/PulseAudioSession.h"

#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "device/audio/PulseServerWatch.h"
#include "device/audio/PulseWait.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <sys/time.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// How long a caller waits for the sound server, which answers within milliseconds when it
// runs at all: past these a server that is alive but not answering (stopped, stalled)
// counts as not there, as one that is missing, rather than holding the caller (the main
// thread, as a rule) until libpulse's own 30 s. A connection takes a few exchanges; the
// questions of one call share their bound.
constexpr std::chrono::milliseconds kConnectBound{1000};
constexpr std::chrono::milliseconds kAnswerBound{500};

// Connecting again once the server went away, while its socket is where libpulse looked (a
// server that has made it but does not listen yet, or one that ended and left it behind):
// soon at first, as a restart takes a moment, then more and more seldom. A server that
// comes makes its socket anew, which the watch sees at once; where the server could come
// without the watch seeing it, the slowest try alone, so that waiting for a server that
// is not there wakes the process a few times a minute at most.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{10000};
// The questions after an event, each this long after the one before. A server may announce
// a new default before its answers carry it (PipeWire's answers a set-default before the
// new one can be read), so that the answer to the question an event asks can predate the
// change, and must not be the last one.
constexpr std::chrono::milliseconds kRechecks[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(500)};

using WaitClock = pulsewait::Clock;

std::string property(const pa_proplist* properties, const char* key)
{
    const char* value = properties != nullptr ? pa_proplist_gets(properties, key) : nullptr;
    return value != nullptr ? value : "";
}

AudioDevice deviceFrom(uint32_t index, const char* name, const char* description, const pa_proplist* properties,
                       bool input)
{
    AudioDevice device;
    device.id = index;
    device.uid = name != nullptr ? name : "";
    device.name = description != nullptr ? description : device.uid;
    device.isInput = input;
    device.isOutput = !input;
    device.transportType = AudioDevice::transportTypeFromProperties(property(properties, PA_PROP_DEVICE_BUS),
                                                                    property(properties, PA_PROP_DEVICE_CLASS));
    device.vendorId = property(properties, PA_PROP_DEVICE_VENDOR_ID);
    device.productId = property(properties, PA_PROP_DEVICE_PRODUCT_ID);
    return device;
}

struct ListRequest {
    explicit ListRequest(pa_threaded_mainloop* loop)
        : mainloop(loop)
    {
    }
    pa_threaded_mainloop* mainloop;
    std::vector<AudioDevice> devices;
};

struct ServerRequest {
    explicit ServerRequest(pa_threaded_mainloop* loop)
        : mainloop(loop)
    {
    }
    pa_threaded_mainloop* mainloop;
    bool answered = false;
    std::string defaultSink;
    std::string defaultSource;
};

struct SuccessRequest {
    explicit SuccessRequest(pa_threaded_mainloop* loop)
        : mainloop(loop)
    {
    }
    pa_threaded_mainloop* mainloop;
    bool success = false;
};

void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* request = static_cast<ListRequest*>(data);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(request->mainloop, 0);
        return;
    }
    request->devices.push_back(deviceFrom(info->index, info->name, info->description, info->proplist, false));
}

void sourceListed(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* request = static_cast<ListRequest*>(data);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(request->mainloop, 0);
        return;
    }
    // A monitor only taps a sink's output; it is no capture device.
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    request->devices.push_back(deviceFrom(info->index, info->name, info->description, info->proplist, true));
}

void serverAnswered(pa_context*, const pa_server_info* info, void* data)
{
    auto* request = static_cast<ServerRequest*>(data);
    if (info != nullptr) {
        request->answered = true;
        request->defaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        request->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    pa_threaded_mainloop_signal(request->mainloop, 0);
}

void succeeded(pa_context*, int success, void* data)
{
    auto* request = static_cast<SuccessRequest*>(data);
    request->success = success != 0;
    pa_threaded_mainloop_signal(request->mainloop, 0);
}

// A timer on the loop, called with the loop locked. The loop takes a time of the wall
// clock and keeps it on its monotonic one.
pa_time_event* timeEventAfter(pa_threaded_mainloop* mainloop, std::chrono::milliseconds delay, pa_time_event_cb_t fired,
                              void* data)
{
    timeval when{};
    gettimeofday(&when, nullptr);
    const auto usec = int64_t(when.tv_usec) + std::chrono::microseconds(delay).count();
    when.tv_sec += time_t(usec / 1000000);
    when.tv_usec = suseconds_t(usec % 1000000);
    return pa_threaded_mainloop_get_api(mainloop)->time_new(pa_threaded_mainloop_get_api(mainloop), &when, fired,
                                                            data);
}

} // namespace

PulseAudioSession& PulseAudioSession::shared()
{
    // Lives for the whole process, as do the listeners registered with it.
    static auto* instance = new PulseAudioSession();
    return *instance;
}

PulseAudioSession::PulseAudioSession()
    : m_retryDelay(kFirstRetry)
    , m_slowestTry(kLongestRetry)
{
}

PulseAudioSession::~PulseAudioSession()
{
    disconnect();
}

bool PulseAudioSession::startLoop()
{
    if (m_mainloop != nullptr)
        return true;
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop == nullptr)
        return false;
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return false;
    }
    return true;
}

void PulseAudioSession::contextStateChanged(pa_context* context, void* data)
{
    auto* self = static_cast<PulseAudioSession*>(data);
    // A caller waiting for the connection looks again.
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
    if (context != self->m_context)
        return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        self->freeTimer(self->m_connectTimer);
        // Where libpulse found the server: where it comes back after a restart.
        if (const char* server = pa_context_get_server(context))
            self->m_usedServer = server;
        self->m_reconnectedAt.reset();
        if (self->m_missedServer)
            self->m_reconnectedAt = std::chrono::steady_clock::now();
        if (self->m_following)
            self->subscribeLocked();
    } else if (!PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_UNCONNECTED) {
        self->freeTimer(self->m_connectTimer);
        self->connectionEndedLocked();
    }
}

void PulseAudioSession::startConnectionLocked()
{
    m_waitingForServer = false;
    freeTimer(m_retryTimer);
    freeTimer(m_recheckTimer);
    freeTimer(m_connectTimer);
    pulsewait::dropConnection(m_context);
    m_subscribed = false;
    m_settled = false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Sonquill_Kit");
    if (m_context == nullptr) {
        connectionEndedLocked();
        return;
    }
    pa_context_set_state_callback(m_context, &PulseAudioSession::contextStateChanged, this);
    // Never start a sound server of our own: no server means no kit sound. A server that
    // cannot be reached fails the connection at once, through the state callback; what
    // fails before that (a server address that makes no sense) is taken as the same.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        && pa_context_get_state(m_context) == PA_CONTEXT_UNCONNECTED) {
        connectionEndedLocked();
        return;
    }
    // A server that takes the connection but does not answer (stalled, or one going away
    // as a restart ends it) holds no try longer than a caller would wait: the next try
    // then goes to whatever server is there by then.
    if (m_context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))
        && pa_context_get_state(m_context) != PA_CONTEXT_READY)
        m_connectTimer = timeEventAfter(m_mainloop, kConnectBound, &PulseAudioSession::connectExpired, this);
}

void PulseAudioSession::connectExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* self = static_cast<PulseAudioSession*>(data);
    self->freeTimer(self->m_connectTimer);
    if (self->m_context == nullptr || pa_context_get_state(self->m_context) == PA_CONTEXT_READY
        || !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->m_context)))
        return;
    pulsewait::dropConnection(self->m_context);
    self->connectionEndedLocked();
}

bool PulseAudioSession::connectLocked()
{
    if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    // The session is connecting again by itself, and tells the listeners once it has:
    // the caller is not held for it.
    if (m_following
        && (m_retryTimer != nullptr || m_waitingForServer
            || (m_context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))))
        return false;
    startConnectionLocked();
    if (m_context == nullptr)
        return false;
    const bool settled = pulsewait::until(m_mainloop, m_context, WaitClock::now() + kConnectBound, [this] {
        if (m_context == nullptr)
            return true;
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    if (!settled) {
        // A server that takes the connection but does not answer is given up on: the next
        // attempt connects anew.
        freeTimer(m_connectTimer);
        pulsewait::dropConnection(m_context);
        connectionEndedLocked();
    }
    return false;
}

void PulseAudioSession::subscribeLocked()
{
    if (m_subscribed)
        return;
    m_subscribed = true;
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
            auto* self = static_cast<PulseAudioSession*>(data);
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
                if (!self->m_dropServerEvents)
                    self->askAgainLocked();
            } else if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                ++self->m_deviceChanges;
                self->endWaitersLocked(self->m_deviceWaiters, true);
            }
        },
        this);
    // Sinks and sources for those that wait for a device to come: they change seldom (a
    // card plugged in, a module loaded), and not at all while nothing happens.
    if (auto* operation = pa_context_subscribe(
            m_context,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr))
        pa_operation_unref(operation);
    // Asked after the subscription, so that any later change comes as an event.
    askDefaultsLocked();
}

void PulseAudioSession::askAgainLocked()
{
    if (!m_subscribed)
        return;
    askDefaultsLocked();
    // Asked again a few times, each answer compared with the last defaults seen.
    freeTimer(m_recheckTimer);
    m_recheck = 0;
    m_recheckTimer = timeEventAfter(m_mainloop, kRechecks[0], &PulseAudioSession::recheckFired, this);
}

void PulseAudioSession::recheckLocked()
{
    freeTimer(m_recheckTimer);
    if (!m_subscribed)
        return;
    askDefaultsLocked();
    if (++m_recheck < std::size(kRechecks))
        m_recheckTimer = timeEventAfter(m_mainloop, kRechecks[m_recheck], &PulseAudioSession::recheckFired, this);
}

void PulseAudioSession::connectionEndedLocked()
{
    const bool wasSettled = m_settled;
    m_subscribed = false;
    m_settled = false;
    m_missedServer = true;
    m_reconnectedAt.reset();
    freeTimer(m_recheckTimer);
    endWaitersLocked(m_deviceWaiters, false);
    if (!m_following)
        return;
    m_announceWhenSettled = true;
    watchForServerLocked();
    // Without a socket a connection fails at once: where the watch sees every place the
    // server could come, it says when one comes, and nothing else runs meanwhile. A socket
    // at one of the places watched that does not answer (a server that has made it but
    // does not listen yet, or one that ended and left it behind) is tried again soon, then
    // more and more seldom, whichever of its places libpulse names as tried last: it names
    // the last of its list, not the one that refused. A server that could come where no
    // watch sees is tried slowly.
    const bool socketThere = m_watch && m_watch->socketPresent();
    if (m_watch && m_watch->complete() && !socketThere) {
        freeTimer(m_retryTimer);
        m_waitingForServer = true;
    } else if (m_retryTimer == nullptr) {
        m_retryTimer = timeEventAfter(m_mainloop, socketThere ? m_retryDelay : m_slowestTry,
                                      &PulseAudioSession::retryFired, this);
        if (socketThere)
            m_retryDelay = std::min(m_retryDelay * 2, m_slowestTry);
    }
    // No server, no kit sound: the listeners look now, not only once a server is back.
    if (wasSettled)
        announce(true, true);
}

void PulseAudioSession::watchForServerLocked()
{
    auto places = PulseServerWatch::placesFromEnvironment();
    // The server that was reached comes back where it was, wherever libpulse found it.
    const std::string used = PulseServerWatch::socketOf(m_usedServer);
    if (!m_usedServer.empty() && used.empty())
        places.complete = false;
    if (!used.empty() && std::find(places.sockets.begin(), places.sockets.end(), used) == places.sockets.end()) {
        places.sockets.push_back(used);
        // Found elsewhere than the environment points: through a setting that may change.
        places.complete = false;
    }
    // A place that is a link vouches for the socket it leads to only while that is watched too.
    places = PulseServerWatch::withLinkTargets(std::move(places));
    if (m_watch && m_watch->places() == places)
        return;
    m_watch = std::make_unique<PulseServerWatch>();
    if (!m_watch->start(pa_threaded_mainloop_get_api(m_mainloop), std::move(places),
                        [this] { serverMayHaveComeLocked(); }))
        m_watch.reset();
}

void PulseAudioSession::serverMayHaveComeLocked()
{
    // A connection being made or made already goes on; one lost is made again now, and
    // soon again should the new server not listen yet.
    if (!m_following || (m_context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))))
        return;
    // No socket came, but the watch lost a place (a folder it can no longer watch): it
    // vouches for that place no more, and the slow try takes over.
    if (!m_watch || !m_watch->socketPresent()) {
        if (!m_watch || !m_watch->complete()) {
            m_waitingForServer = false;
            if (m_retryTimer == nullptr)
                m_retryTimer = timeEventAfter(m_mainloop, m_slowestTry, &PulseAudioSession::retryFired, this);
        }
        return;
    }
    m_retryDelay = kFirstRetry;
    startConnectionLocked();
}

void PulseAudioSession::retryFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* self = static_cast<PulseAudioSession*>(data);
    self->freeTimer(self->m_retryTimer);
    if (self->m_following)
        self->startConnectionLocked();
}

void PulseAudioSession::recheckFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    static_cast<PulseAudioSession*>(data)->recheckLocked();
}

void PulseAudioSession::askDefaultsLocked()
{
    auto* operation = pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* data) {
            if (info == nullptr)
                return;
            static_cast<PulseAudioSession*>(data)->defaultsSeenLocked(
                info->default_sink_name != nullptr ? info->default_sink_name : "",
                info->default_source_name != nullptr ? info->default_source_name : "");
        },
        this);
    if (operation != nullptr)
        pa_operation_unref(operation);
}

void PulseAudioSession::defaultsSeenLocked(const std::string& sink, const std::string& source)
{
    // Each side is told only when its default differs from the last one seen, so that a
    // change answered again (the questions after one event, or another event) counts
    // once. The first answer of a connection sets what later ones are compared with;
    // after a connection was lost it is told on both sides, as the devices behind the
    // same names may be others now.
    bool outputChanged = !m_lastSink || *m_lastSink != sink;
    bool inputChanged = !m_lastSource || *m_lastSource != source;
    if (!m_settled) {
        m_settled = true;
        m_retryDelay = kFirstRetry;
        const bool all = std::exchange(m_announceWhenSettled, false);
        outputChanged = all || (m_lastSink && *m_lastSink != sink);
        inputChanged = all || (m_lastSource && *m_lastSource != source);
        // A caller may wait for the connection's defaults.
        pa_threaded_mainloop_signal(m_mainloop, 0);
        endWaitersLocked(m_waiters, true);
    }
    m_lastSink = sink;
    m_lastSource = source;
    announce(inputChanged, outputChanged);
}

void PulseAudioSession::announce(bool input, bool output)
{
    if (!input && !output)
        return;
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_listenerMutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) {
        if (input && listener->inputChanged)
            base::MainQueue::async(listener->inputChanged);
        if (output && listener->outputChanged)
            base::MainQueue::async(listener->outputChanged);
    }
}

void PulseAudioSession::freeTimer(pa_time_event*& timer)
{
    if (timer == nullptr)
        return;
    pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    timer = nullptr;
}

PulseAudioSession::Snapshot PulseAudioSession::snapshot()
{
    std::lock_guard guard(m_mutex);
    Snapshot snapshot;
    if (!startLoop())
        return snapshot;
    pulsewait::LoopLock loopLock(m_mainloop);
    if (!connectLocked())
        return snapshot;
    // Read before the lists: a device that comes after them counts as a change.
    snapshot.deviceChanges = m_deviceChanges;
    snapshot.reconnectedAt = m_reconnectedAt;
    ServerRequest server(m_mainloop);
    ListRequest sinks(m_mainloop);
    ListRequest sources(m_mainloop);
    const auto deadline = WaitClock::now() + kAnswerBound;
    if (!pulsewait::finish(m_mainloop, m_context, pa_context_get_server_info(m_context, serverAnswered, &server),
                           deadline)
        || !server.answered
        || !pulsewait::finish(m_mainloop, m_context, pa_context_get_sink_info_list(m_context, sinkListed, &sinks),
                              deadline)
        || !pulsewait::finish(m_mainloop, m_context,
                              pa_context_get_source_info_list(m_context, sourceListed, &sources), deadline))
        return snapshot;
    snapshot.connected = true;
    snapshot.defaultSink = server.defaultSink;
    snapshot.defaultSource = server.defaultSource;
    snapshot.devices = std::move(sinks.devices);
    snapshot.devices.insert(snapshot.devices.end(), sources.devices.begin(), sources.devices.end());
    return snapshot;
}

bool PulseAudioSession::setDefaultSink(const std::string& name)
{
    return setDefault(pa_context_set_default_sink, name);
}

bool PulseAudioSession::setDefaultSource(const std::string& name)
{
    return setDefault(pa_context_set_default_source, name);
}

bool PulseAudioSession::setDefault(SetDefaultCall call, const std::string& name)
{
    std::lock_guard guard(m_mutex);
    if (!startLoop())
        return false;
    pulsewait::LoopLock loopLock(m_mainloop);
    if (!connectLocked())
        return false;
    SuccessRequest request(m_mainloop);
    const bool made = pulsewait::finish(m_mainloop, m_context, call(m_context, name.c_str(), succeeded, &request),
                                        WaitClock::now() + kAnswerBound)
        && request.success;
    // The listeners learn of the change from the server's notice, which a server may
    // never send (PipeWire now and then sends it to none of its clients): it is asked, as
    // after a notice.
    if (made)
        askAgainLocked();
    return made;
}

void PulseAudioSession::whenConnected(std::chrono::milliseconds bound, std::function<void(bool)> done)
{
    std::lock_guard guard(m_mutex);
    if (!startLoop()) {
        base::GlobalQueue::async([done = std::move(done)] { done(false); });
        return;
    }
    pulsewait::LoopLock loopLock(m_mainloop);
    if (m_settled) {
        base::GlobalQueue::async([done = std::move(done)] { done(true); });
        return;
    }
    m_following = true;
    // A connection made for a question is followed from now on; without one, one is tried
    // now, not at the next try the session would make: someone is waiting for it. Either
    // way nothing here waits for the server.
    // A try under way has its bound; the tries after one refused begin soon again.
    const bool live = m_context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
    m_retryDelay = kFirstRetry;
    if (live && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        subscribeLocked();
    else if (!live)
        startConnectionLocked();
    if (m_settled) {
        base::GlobalQueue::async([done = std::move(done)] { done(true); });
        return;
    }
    addWaiterLocked(m_waiters, bound, std::move(done));
}

void PulseAudioSession::whenDevicesChange(uint64_t since, std::chrono::milliseconds bound,
                                          std::function<void(bool)> done)
{
    std::lock_guard guard(m_mutex);
    if (!startLoop()) {
        base::GlobalQueue::async([done = std::move(done)] { done(false); });
        return;
    }
    pulsewait::LoopLock loopLock(m_mainloop);
    // Changes are counted only over a subscribed connection.
    if (m_deviceChanges != since || !m_subscribed) {
        const bool changed = m_deviceChanges != since;
        base::GlobalQueue::async([done = std::move(done), changed] { done(changed); });
        return;
    }
    addWaiterLocked(m_deviceWaiters, bound, std::move(done));
}

void PulseAudioSession::addWaiterLocked(Waiters& waiters, std::chrono::milliseconds bound,
                                        std::function<void(bool)> done)
{
    auto waiter = std::make_unique<Waiter>();
    waiter->session = this;
    waiter->done = std::move(done);
    waiter->timer = timeEventAfter(m_mainloop, bound, &PulseAudioSession::waiterExpired, waiter.get());
    waiters.push_back(std::move(waiter));
}

void PulseAudioSession::waiterExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* expired = static_cast<Waiter*>(data);
    PulseAudioSession* session = expired->session;
    for (Waiters* waiters : {&session->m_waiters, &session->m_deviceWaiters}) {
        const auto found = std::find_if(waiters->begin(), waiters->end(),
                                        [expired](const auto& w) { return w.get() == expired; });
        if (found == waiters->end())
            continue;
        std::unique_ptr<Waiter> waiter = std::move(*found);
        waiters->erase(found);
        session->freeTimer(waiter->timer);
        base::GlobalQueue::async([done = std::move(waiter->done)] { done(false); });
        return;
    }
}

void PulseAudioSession::endWaitersLocked(Waiters& waiters, bool result)
{
    for (auto& waiter : std::exchange(waiters, {})) {
        freeTimer(waiter->timer);
        base::GlobalQueue::async([done = std::move(waiter->done), result] { done(result); });
    }
}

void PulseAudioSession::dropServerEventsForTesting(bool drop)
{
    m_dropServerEvents = drop;
}

void PulseAudioSession::addDefaultDeviceListener(std::function<void()> inputChanged,
                                                 std::function<void()> outputChanged)
{
    {
        std::lock_guard lock(m_listenerMutex);
        m_listeners.push_back(std::make_shared<Listener>(Listener{std::move(inputChanged), std::move(outputChanged)}));
    }
    std::lock_guard guard(m_mutex);
    if (!startLoop())
        return;
    pulsewait::LoopLock loopLock(m_mainloop);
    m_following = true;
    // Events come only over a live connection. The defaults they are compared with are
    // read first, so that a change made once this returns is told.
    if (!connectLocked())
        return;
    subscribeLocked();
    pulsewait::until(m_mainloop, m_context, WaitClock::now() + kAnswerBound,
                     [this] { return m_settled || !m_subscribed; });
}

void PulseAudioSession::setSlowestTryForTesting(std::chrono::milliseconds delay)
{
    std::lock_guard guard(m_mutex);
    if (!startLoop())
        return;
    pulsewait::LoopLock loopLock(m_mainloop);
    m_slowestTry = delay;
}

void PulseAudioSession::resetForTesting()
{
    std::lock_guard guard(m_mutex);
    disconnect();
    m_slowestTry = kLongestRetry;
}

void PulseAudioSession::disconnect()
{
    if (m_mainloop == nullptr)
        return;
    {
        pulsewait::LoopLock loopLock(m_mainloop);
        freeTimer(m_retryTimer);
        freeTimer(m_recheckTimer);
        freeTimer(m_connectTimer);
        endWaitersLocked(m_waiters, false);
        endWaitersLocked(m_deviceWaiters, false);
        m_watch.reset();
        m_usedServer.clear();
        m_missedServer = false;
        m_reconnectedAt.reset();
        m_waitingForServer = false;
        pulsewait::dropConnection(m_context);
        m_subscribed = false;
        m_settled = false;
        m_announceWhenSettled = false;
        m_retryDelay = kFirstRetry;
        m_lastSink.reset();
        m_lastSource.reset();
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}
