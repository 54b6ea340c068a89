#include "device/audio/PulseServerWatch.h"

#include <pulse/mainloop-api.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

const char* variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

PulseServerWatch::Places PulseServerWatch::placesFromEnvironment()
{
    Places places;
    if (const char* server = variable("PULSE_SERVER")) {
        // A list of addresses, tried in order, each perhaps tied to a machine ("{id}...").
        std::istringstream list(server);
        for (std::string address; list >> address;) {
            if (address.front() == '{' && address.find('}') != std::string::npos)
                address.erase(0, address.find('}') + 1);
            if (address.rfind("unix:", 0) == 0)
                address.erase(0, 5);
            if (!address.empty() && address.front() == '/')
                places.sockets.push_back(address);
            else
                places.complete = false;
        }
    } else if (const char* runtime = variable("PULSE_RUNTIME_PATH")) {
        places.sockets.push_back(std::string(runtime) + "/native");
    } else if (const char* runtime = variable("XDG_RUNTIME_DIR")) {
        places.sockets.push_back(std::string(runtime) + "/pulse/native");
    }
    if (places.sockets.empty())
        places.complete = false;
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
    m_complete = places.complete;
    for (const auto& socket : places.sockets) {
        const std::filesystem::path path(socket);
        Place place;
        place.socket = socket;
        place.folder = path.parent_path().string();
        place.folderName = path.parent_path().filename().string();
        place.parent = path.parent_path().parent_path().string();
        m_places.push_back(place);
    }
    for (auto& place : m_places)
        m_complete = arm(place) && m_complete;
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
    m_complete = false;
    m_changed = nullptr;
}

bool PulseServerWatch::complete() const
{
    return m_fd >= 0 && m_complete;
}

bool PulseServerWatch::socketPresent() const
{
    std::error_code error;
    for (const auto& place : m_places) {
        if (std::filesystem::exists(place.socket, error))
            return true;
    }
    return false;
}

bool PulseServerWatch::arm(Place& place)
{
    if (place.folderWatch < 0)
        place.folderWatch = inotify_add_watch(m_fd, place.folder.c_str(), kFolderEvents);
    if (place.folderWatch >= 0) {
        // The folder's own watch sees what comes into it; its parent is quiet no more
        // than any other folder, and need not wake anyone.
        removeWatch(place.parentWatch);
        return true;
    }
    if (place.parentWatch < 0)
        place.parentWatch = inotify_add_watch(m_fd, place.parent.c_str(), kParentEvents);
    if (place.parentWatch < 0)
        return false;
    // The folder may have come between the two.
    place.folderWatch = inotify_add_watch(m_fd, place.folder.c_str(), kFolderEvents);
    if (place.folderWatch >= 0)
        removeWatch(place.parentWatch);
    return true;
}

void PulseServerWatch::removeWatch(int& watch)
{
    if (watch < 0)
        return;
    // Another place may watch the same folder: the kernel has one watch for both.
    bool shared = false;
    for (const auto& place : m_places) {
        if (&place.folderWatch != &watch && place.folderWatch == watch)
            shared = true;
        if (&place.parentWatch != &watch && place.parentWatch == watch)
            shared = true;
    }
    if (!shared)
        inotify_rm_watch(m_fd, watch);
    watch = -1;
}

void PulseServerWatch::readEvents()
{
    bool mayHaveCome = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? event->name : "";
            for (auto& place : m_places) {
                if (event->wd == place.folderWatch) {
                    if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                        // The folder went (a server's runtime folder is removed with it):
                        // its parent is watched for the next one.
                        if ((event->mask & IN_IGNORED) != 0)
                            place.folderWatch = -1;
                        else
                            removeWatch(place.folderWatch);
                        arm(place);
                    } else if (name == std::filesystem::path(place.socket).filename().string()) {
                        mayHaveCome = true;
                    }
                } else if (event->wd == place.parentWatch && name == place.folderName) {
                    // The folder came, perhaps with the socket already in it.
                    arm(place);
                    mayHaveCome = true;
                }
            }
        }
    }
    if (mayHaveCome && m_changed)
        m_changed();
}
