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
// Each place is watched at its socket's folder, or, while that folder is missing (the
// runtime folder's "pulse" before the server makes it, a runtime folder removed at the end
// of a login and made again at the next), at the nearest folder above it that is there,
// going down again as the folders come. A place none of whose folders can be watched
// leaves the watch incomplete, as does a server that libpulse could find somewhere the
// places do not name: the session then keeps trying on a slow timer as well.
class PulseServerWatch {
public:
    struct Places {
        std::vector<std::string> sockets;
        // False when the server could also be somewhere no watch sees.
        bool complete = true;

        bool operator==(const Places&) const = default;
    };
    // Where the environment tells libpulse to look. PULSE_SERVER names the only places it
    // connects to, and they are complete when each is a unix socket. Without it libpulse
    // takes the server that client.conf (or PULSE_CLIENTCONFIG's file) or the X11 root
    // window names, and only else the user's runtime folder and the system-wide instance:
    // the runtime folder's socket is watched, but the places are not complete.
    static Places placesFromEnvironment();
    // The places with, for each that is a symbolic link, the place it leads to (and so on,
    // a few links deep): a server that comes back makes its socket there, which the watch
    // of the link's own place does not see.
    static Places withLinkTargets(Places places);
    // The socket of a server address as libpulse gives it ("unix:/path", "/path", either
    // perhaps tied to a machine as "{id}..."); empty for a network address.
    static std::string socketOf(const std::string& address);

    PulseServerWatch() = default;
    ~PulseServerWatch();
    PulseServerWatch(const PulseServerWatch&) = delete;
    PulseServerWatch& operator=(const PulseServerWatch&) = delete;

    // With the loop locked. `changed` runs on the loop's thread, with the loop locked, each
    // time a socket may have appeared at one of the places, and when a place can no
    // longer be watched. False when nothing at all can be watched.
    bool start(pa_mainloop_api* api, Places places, std::function<void()> changed);
    // With the loop locked.
    void stop();

    const Places& places() const { return m_given; }
    // Every place the server could be is watched.
    bool complete() const;
    // A socket (or what stands at its path) is at one of the places: a server's, or one a
    // server that ended left behind.
    bool socketPresent() const;

private:
    struct Place {
        std::string socket;
        // The folder watched: the socket's own, or the nearest one above it that is there.
        std::string watched;
        // The one name there that matters: the socket's, or the next folder's on the way.
        std::string awaited;
        bool atSocket = false;
        int watch = -1;
    };

    // Watches the deepest folder of the socket's path that is there; false when none can
    // be watched.
    bool arm(Place& place);
    void removeWatch(Place& place);
    void readEvents();

    pa_mainloop_api* m_api = nullptr;
    pa_io_event* m_event = nullptr;
    int m_fd = -1;
    Places m_given;
    std::vector<Place> m_places;
    std::function<void()> m_changed;
};
