#include "device/audio/PulseAudioSession.h"

#include "base/MainQueue.h"
#include "device/audio/PulseWait.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace {

// How long a caller waits for the sound server, which answers within milliseconds when it
// runs at all: past these a server that is alive but not answering (stopped, stalled)
// counts as not there, as one that is missing, rather than holding the caller (the main
// thread, as a rule) until libpulse's own 30 s. A connection takes a few exchanges; the
// questions of one call share their bound.
constexpr std::chrono::milliseconds kConnectBound{1000};
constexpr std::chrono::milliseconds kAnswerBound{500};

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

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* mainloop)
        : m_mainloop(mainloop)
    {
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_mainloop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_mainloop;
};

} // namespace

PulseAudioSession& PulseAudioSession::shared()
{
    // Lives for the whole process, as do the listeners registered with it.
    static auto* instance = new PulseAudioSession();
    return *instance;
}

PulseAudioSession::~PulseAudioSession()
{
    disconnect();
}

void PulseAudioSession::contextStateChanged(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseAudioSession*>(self)->m_mainloop, 0);
}

bool PulseAudioSession::connectLocked()
{
    if (m_mainloop == nullptr) {
        m_mainloop = pa_threaded_mainloop_new();
        if (m_mainloop == nullptr)
            return false;
        if (pa_threaded_mainloop_start(m_mainloop) < 0) {
            pa_threaded_mainloop_free(m_mainloop);
            m_mainloop = nullptr;
            return false;
        }
    }
    pa_threaded_mainloop_lock(m_mainloop);
    if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return true;
    pulsewait::dropConnection(m_context);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Sonquill_Kit");
    if (m_context == nullptr) {
        pa_threaded_mainloop_unlock(m_mainloop);
        return false;
    }
    pa_context_set_state_callback(m_context, &PulseAudioSession::contextStateChanged, this);
    // Never start a sound server of our own: no server means no kit sound.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_threaded_mainloop_unlock(m_mainloop);
        return false;
    }
    const bool settled = pulsewait::until(m_mainloop, m_context, WaitClock::now() + kConnectBound, [this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        // A server that takes the connection but does not answer is given up on: the next
        // call connects anew.
        if (!settled)
            pulsewait::dropConnection(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
        return false;
    }

    // Default changes come as server events; the new defaults are compared with the last
    // ones known, so that each handler runs only for its own side.
    ServerRequest request(m_mainloop);
    pulsewait::finish(m_mainloop, m_context, pa_context_get_server_info(m_context, serverAnswered, &request),
                      WaitClock::now() + kAnswerBound);
    if (request.answered) {
        m_lastSink = request.defaultSink;
        m_lastSource = request.defaultSource;
    }
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context* context, pa_subscription_event_type_t type, uint32_t, void* self) {
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
                return;
            auto* operation = pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* session) {
                    if (info == nullptr)
                        return;
                    static_cast<PulseAudioSession*>(session)->defaultsChanged(
                        info->default_sink_name != nullptr ? info->default_sink_name : "",
                        info->default_source_name != nullptr ? info->default_source_name : "");
                },
                self);
            if (operation != nullptr)
                pa_operation_unref(operation);
        },
        this);
    if (auto* operation = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pa_operation_unref(operation);
    return true;
}

void PulseAudioSession::defaultsChanged(const std::string& sink, const std::string& source)
{
    // On the loop's thread, with the loop locked.
    const bool outputChanged = !m_lastSink || *m_lastSink != sink;
    const bool inputChanged = !m_lastSource || *m_lastSource != source;
    m_lastSink = sink;
    m_lastSource = source;
    if (!outputChanged && !inputChanged)
        return;
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_listenerMutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) {
        if (inputChanged && listener->inputChanged)
            base::MainQueue::async(listener->inputChanged);
        if (outputChanged && listener->outputChanged)
            base::MainQueue::async(listener->outputChanged);
    }
}

PulseAudioSession::Snapshot PulseAudioSession::snapshot()
{
    std::lock_guard guard(m_mutex);
    Snapshot snapshot;
    if (!connectLocked())
        return snapshot;
    LoopLock loopLock(m_mainloop);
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
    std::lock_guard guard(m_mutex);
    if (!connectLocked())
        return false;
    LoopLock loopLock(m_mainloop);
    SuccessRequest request(m_mainloop);
    return pulsewait::finish(m_mainloop, m_context,
                             pa_context_set_default_sink(m_context, name.c_str(), succeeded, &request),
                             WaitClock::now() + kAnswerBound)
        && request.success;
}

bool PulseAudioSession::setDefaultSource(const std::string& name)
{
    std::lock_guard guard(m_mutex);
    if (!connectLocked())
        return false;
    LoopLock loopLock(m_mainloop);
    SuccessRequest request(m_mainloop);
    return pulsewait::finish(m_mainloop, m_context,
                             pa_context_set_default_source(m_context, name.c_str(), succeeded, &request),
                             WaitClock::now() + kAnswerBound)
        && request.success;
}

void PulseAudioSession::addDefaultDeviceListener(std::function<void()> inputChanged,
                                                 std::function<void()> outputChanged)
{
    {
        std::lock_guard lock(m_listenerMutex);
        m_listeners.push_back(std::make_shared<Listener>(Listener{std::move(inputChanged), std::move(outputChanged)}));
    }
    // Events come only over a live connection.
    std::lock_guard guard(m_mutex);
    if (connectLocked())
        pa_threaded_mainloop_unlock(m_mainloop);
}

void PulseAudioSession::resetForTesting()
{
    std::lock_guard guard(m_mutex);
    disconnect();
}

void PulseAudioSession::disconnect()
{
    if (m_mainloop == nullptr)
        return;
    pa_threaded_mainloop_lock(m_mainloop);
    pulsewait::dropConnection(m_context);
    m_lastSink.reset();
    m_lastSource.reset();
    pa_threaded_mainloop_unlock(m_mainloop);
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}
