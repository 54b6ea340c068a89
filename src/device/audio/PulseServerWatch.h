#pragma once

#include <functional>
#include <string>
#include <vector>

struct pa_mainloop_api;
struct pa_io_event;

// Where the sound server's socket appears, watched with inotify on the sound session's own
// loop: a server that starts, or comes back after a restart, makes its socket there, and
// that is what tells the session to connect again, rather than a try on a timer that wakes
// the process while there is no server at all.
//
// The places are those libpulse connects to: the unix sockets PULSE_SERVER names, else the
// one in the user's runtime folder (PULSE_RUNTIME_PATH, else XDG_RUNTIME_DIR/pulse). The
// socket's folder may itself be missing until the server makes it (the runtime folder's
// "pulse"): its parent is watched until it comes. A server at a network address, or a
// place whose folders cannot be watched, leaves the watch incomplete; the session then
// keeps trying on a slow timer as well.
class PulseServerWatch {
public:
    struct Places {
        std::vector<std::string> sockets;
        // False when the server could also be somewhere no watch sees.
        bool complete = true;
    };
    static Places placesFromEnvironment();

    PulseServerWatch() = default;
    ~PulseServerWatch();
    PulseServerWatch(const PulseServerWatch&) = delete;
    PulseServerWatch& operator=(const PulseServerWatch&) = delete;

    // With the loop locked. `changed` runs on the loop's thread, with the loop locked, each
    // time a socket may have appeared at one of the places. False when nothing at all can
    // be watched.
    bool start(pa_mainloop_api* api, Places places, std::function<void()> changed);
    // With the loop locked.
    void stop();

    // Every place the server could be is watched.
    bool complete() const;
    // A socket (or what stands at its path) is at one of the places: a server's, or one a
    // server that ended left behind.
    bool socketPresent() const;

private:
    struct Place {
        std::string socket;
        std::string folder;
        std::string folderName; // the folder's name in its parent
        std::string parent;
        int folderWatch = -1;
        int parentWatch = -1;
    };

    // Watches the place's folder, or its parent while the folder is missing; false when
    // neither can be watched.
    bool arm(Place& place);
    void removeWatch(int& watch);
    void readEvents();

    pa_mainloop_api* m_api = nullptr;
    pa_io_event* m_event = nullptr;
    int m_fd = -1;
    std::vector<Place> m_places;
    bool m_complete = false;
    std::function<void()> m_changed;
};
