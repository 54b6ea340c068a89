#include "device/audio/PulseServerWatch.h"

#include <pulse/mainloop-api.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The same events at every folder of a place: what comes into it (the socket, or the next
// folder down), and the folder itself going (up again).
constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A folder that keeps coming and going while it is armed is not followed down for ever.
constexpr int kMostDescents = 64;

const char* variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The folder right below `watched` on the way to the socket's folder.
fs::path nextFolder(const fs::path& watched, const fs::path& folder)
{
    const fs::path rest = folder.lexically_relative(watched);
    return rest.empty() || *rest.begin() == ".." ? fs::path() : watched / *rest.begin();
}

} // namespace

std::string PulseServerWatch::socketOf(const std::string& address)
{
    std::string place = address;
    if (!place.empty() && place.front() == '{' && place.find('}') != std::string::npos)
        place.erase(0, place.find('}') + 1);
    if (place.rfind("unix:", 0) == 0)
        place.erase(0, 5);
    if (place.empty() || place.front() != '/')
        return {};
    return fs::path(place).lexically_normal().string();
}

PulseServerWatch::Places PulseServerWatch::placesFromEnvironment()
{
    Places places;
    if (const char* server = variable("PULSE_SERVER")) {
        // A list of addresses, tried in order.
        std::istringstream list(server);
        for (std::string address; list >> address;) {
            const std::string socket = socketOf(address);
            if (socket.empty())
                places.complete = false;
            else if (std::find(places.sockets.begin(), places.sockets.end(), socket) == places.sockets.end())
                places.sockets.push_back(socket);
        }
    } else {
        places.complete = false;
        if (const char* runtime = variable("PULSE_RUNTIME_PATH"))
            places.sockets.push_back(socketOf(std::string(runtime) + "/native"));
        else if (const char* runtime = variable("XDG_RUNTIME_DIR"))
            places.sockets.push_back(socketOf(std::string(runtime) + "/pulse/native"));
    }
    places.sockets.erase(std::remove(places.sockets.begin(), places.sockets.end(), std::string()), places.sockets.end());
    if (places.sockets.empty())
        places.complete = false;
    return places;
}

PulseServerWatch::Places PulseServerWatch::withLinkTargets(Places places)
{
    constexpr int kMostLinks = 8;
    for (size_t index = 0; index < places.sockets.size(); ++index) {
        fs::path place = places.sockets[index];
        for (int depth = 0; depth < kMostLinks; ++depth) {
            std::error_code error;
            if (!fs::is_symlink(place, error))
                break;
            const fs::path target = fs::read_symlink(place, error);
            if (error || target.empty())
                break;
            place = (target.is_absolute() ? target : place.parent_path() / target).lexically_normal();
            if (std::find(places.sockets.begin(), places.sockets.end(), place.string()) != places.sockets.end())
                break;
            places.sockets.push_back(place.string());
        }
    }
    return places;
}

PulseServerWatch::~PulseServerWatch()
{
    stop();
}

bool PulseServerWatch::start(pa_mainloop_api* api, Places places, std::function<void()> changed)
{
    stop();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    m_api = api;
    m_changed = std::move(changed);
    m_given = std::move(places);
    for (const auto& socket : m_given.sockets)
        m_places.push_back(Place{socket, {}, {}, false, -1});
    for (auto& place : m_places)
        arm(place);
    m_event = m_api->io_new(
        m_api, m_fd, PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
            static_cast<PulseServerWatch*>(self)->readEvents();
        },
        this);
    if (m_event == nullptr) {
        stop();
        return false;
    }
    return true;
}

void PulseServerWatch::stop()
{
    if (m_event != nullptr)
        m_api->io_free(m_event);
    m_event = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_places.clear();
    m_given = {};
    m_changed = nullptr;
}

bool PulseServerWatch::complete() const
{
    return m_fd >= 0 && m_given.complete
        && std::all_of(m_places.begin(), m_places.end(), [](const Place& place) { return place.watch >= 0; });
}

bool PulseServerWatch::socketPresent() const
{
    std::error_code error;
    return std::any_of(m_places.begin(), m_places.end(),
                       [&error](const Place& place) { return fs::exists(place.socket, error); });
}

bool PulseServerWatch::arm(Place& place)
{
    const fs::path folder = fs::path(place.socket).parent_path();
    for (int descent = 0; descent < kMostDescents; ++descent) {
        fs::path candidate = folder;
        int watch = -1;
        for (;;) {
            watch = inotify_add_watch(m_fd, candidate.c_str(), kEvents);
            // Only a folder that is not there sends the watch further up; one that cannot be
            // watched (no permission, no watches left) leaves the place unwatched.
            if (watch >= 0 || (errno != ENOENT && errno != ENOTDIR) || candidate == candidate.parent_path())
                break;
            candidate = candidate.parent_path();
        }
        if (watch < 0) {
            removeWatch(place);
            return false;
        }
        if (place.watch != watch)
            removeWatch(place);
        place.watch = watch;
        place.watched = candidate.string();
        // The next folder down may have come between the tries: its creation was seen by
        // no watch.
        const fs::path next = nextFolder(candidate, folder);
        place.atSocket = candidate == folder;
        place.awaited = place.atSocket ? fs::path(place.socket).filename().string() : next.filename().string();
        std::error_code error;
        if (next.empty() || !fs::is_directory(next, error))
            return true;
    }
    return true;
}

void PulseServerWatch::removeWatch(Place& place)
{
    if (place.watch < 0)
        return;
    // Places in the same folder share the kernel's one watch of it.
    const bool shared = std::any_of(m_places.begin(), m_places.end(), [&place](const Place& other) {
        return &other != &place && other.watch == place.watch;
    });
    if (!shared)
        inotify_rm_watch(m_fd, place.watch);
    place.watch = -1;
}

void PulseServerWatch::readEvents()
{
    bool mayHaveCome = false;
    bool lost = false;
    std::error_code error;
    const auto rearm = [&](Place& place) {
        if (!arm(place))
            lost = true;
        else if (fs::exists(place.socket, error))
            mayHaveCome = true;
    };
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost: every place is looked at afresh.
                for (auto& place : m_places)
                    rearm(place);
                mayHaveCome = true;
                continue;
            }
            const std::string name = event->len > 0 ? event->name : "";
            for (auto& place : m_places) {
                if (event->wd != place.watch)
                    continue;
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    // The folder went: the watch goes up to the nearest one still there.
                    if ((event->mask & IN_IGNORED) != 0)
                        place.watch = -1;
                    else
                        removeWatch(place);
                    rearm(place);
                    continue;
                }
                // Any other name made there (a folder above a missing one may be busy) is
                // passed over with one comparison.
                if (name != place.awaited)
                    continue;
                if (place.atSocket)
                    mayHaveCome = true;
                else
                    // A folder on the way came, perhaps with the socket already in it.
                    rearm(place);
            }
        }
    }
    if ((mayHaveCome || lost) && m_changed)
        m_changed();
}
