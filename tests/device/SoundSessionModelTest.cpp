#include "device/DongleKitManager.h"
#include "device/LateListeningSocket.h"
#include "device/PrivateSoundServerTest.h"
#include "device/SessionOnServer.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/PulseAudioSession.h"

#include "support/ThreadWakeups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The session kept across connections, taken through random sequences of what happens to
// a user's sound server: it stops, starts, restarts; the runtime folder goes and is made
// again; client.conf comes to name another place, the server's own socket or none; a way
// to the server appears at a place, or goes. Each sequence runs with libpulse looking by
// itself (client.conf, the runtime folder) or with PULSE_SERVER a list of two places, in
// either order. After every step the model says whether the session can be connected:
// then it is, at once where the watch sees the server come (a socket made at a place it
// watches), else within the session's slow try (its real one, 10 s); while no server
// answers, the process hardly wakes.
//
// The places: S, the server's own socket, made anew with it; R, libpulse's own in the
// runtime folder (runtime/pulse/native); B, another folder's. R and B are each nothing, a
// link to S (which answers only while the server runs, and stays as it is while the
// server stops and starts), or a socket of the server's own: made anew as the server
// starts, and listening only a few hundred ms after it is made, as a starting server
// binds before it listens.
enum class Step {
    stop,
    start,
    restart,
    remakeRuntime,
    linkR,
    ownR,
    linkB,
    ownB,
    unlinkB,
    confNone,
    confS,
    confB,
};

const char* name(Step step)
{
    switch (step) {
    case Step::stop:
        return "stop";
    case Step::start:
        return "start";
    case Step::restart:
        return "restart";
    case Step::remakeRuntime:
        return "remakeRuntime";
    case Step::linkR:
        return "linkR";
    case Step::ownR:
        return "ownR";
    case Step::linkB:
        return "linkB";
    case Step::ownB:
        return "ownB";
    case Step::unlinkB:
        return "unlinkB";
    case Step::confNone:
        return "confNone";
    case Step::confS:
        return "confS";
    case Step::confB:
        return "confB";
    }
    return "?";
}

// Where libpulse looks: by itself, or PULSE_SERVER's "unix:R unix:B" or "unix:B unix:R".
enum class Look { byItself, listRB, listBR };

const char* name(Look look)
{
    return look == Look::byItself ? "libpulse looks by itself" : look == Look::listRB ? "PULSE_SERVER R B" : "PULSE_SERVER B R";
}

std::string describe(Look look, const std::vector<Step>& steps)
{
    std::ostringstream text;
    text << '[' << name(look) << "] ";
    for (const auto step : steps)
        text << name(step) << ' ';
    return text.str();
}

// What the session can reach, as libpulse looks for the server, and how soon.
struct Model {
    enum class Conf { none, s, b };
    enum class Kind { none, link, own };
    enum class Place { r, b, s };
    // How soon the session must follow a server that has come.
    enum class Follow { atOnce, slowTry };

    Look look = Look::byItself;
    bool running = true;
    Conf conf = Conf::none;
    Kind r = Kind::link;
    Kind b = Kind::none;
    bool connected = true;
    // Where the last connection was made, looking by itself (the session watches it).
    Place used = Place::r;

    bool reachable(Kind kind) const { return running && kind != Kind::none; }

    bool answers() const
    {
        if (look != Look::byItself)
            return reachable(r) || reachable(b);
        return running && (conf == Conf::s || (conf == Conf::b && reachable(b)) || (conf == Conf::none && reachable(r)));
    }

    // The places the session surely watches: where the environment points, the place of
    // the last connection, and the server's own socket where one of these links to it.
    bool watches(Place place) const
    {
        const bool listed = look != Look::byItself;
        const auto watched = [&](Place p) { return p == used || p == Place::r || (listed && p == Place::b); };
        if (place == Place::s)
            return used == Place::s || (watched(Place::r) && r == Kind::link) || (watched(Place::b) && b == Kind::link);
        return watched(place);
    }

    // Applies the step; how soon a server it lets the session reach must be followed.
    Follow apply(Step step)
    {
        const bool before = connected;
        bool made = false; // a socket made at a watched place through which the server answers
        switch (step) {
        case Step::stop:
            running = false;
            break;
        case Step::start:
        case Step::restart:
            running = true;
            connected = false;
            made = answersThroughMade();
            break;
        case Step::remakeRuntime:
            r = Kind::none;
            break;
        case Step::linkR:
            r = Kind::link;
            made = watches(Place::r);
            break;
        case Step::ownR:
            r = Kind::own;
            break;
        case Step::linkB:
            b = Kind::link;
            made = watches(Place::b);
            break;
        case Step::ownB:
            b = Kind::own;
            break;
        case Step::unlinkB:
            b = Kind::none;
            break;
        case Step::confNone:
            conf = Conf::none;
            break;
        case Step::confS:
            conf = Conf::s;
            break;
        case Step::confB:
            conf = Conf::b;
            break;
        }
        // A connection made stays, whatever becomes of the places, until the server ends.
        connected = running && (connected || answers());
        if (connected && !before && look == Look::byItself)
            used = conf == Conf::s ? Place::s : conf == Conf::b ? Place::b : Place::r;
        return made ? Follow::atOnce : Follow::slowTry;
    }

    // The server just started: whether it answers through a socket made at a watched place
    // (its own socket at a place, or S, where a place watched links to it).
    bool answersThroughMade() const
    {
        const auto through = [&](Kind kind, Place place) {
            return (kind == Kind::own && watches(place)) || (kind == Kind::link && watches(Place::s));
        };
        if (look != Look::byItself)
            return through(r, Place::r) || through(b, Place::b);
        return conf == Conf::s ? watches(Place::s) : conf == Conf::b ? through(b, Place::b) : through(r, Place::r);
    }

    bool allows(Step step) const
    {
        switch (step) {
        case Step::start:
            return !running;
        case Step::stop:
        case Step::restart:
            return running;
        // A server's own socket is made and goes with the server.
        case Step::ownR:
        case Step::ownB:
            return !running;
        case Step::remakeRuntime:
        case Step::linkR:
            return !(running && r == Kind::own);
        case Step::linkB:
        case Step::unlinkB:
            return !(running && b == Kind::own);
        default:
            return true;
        }
    }
};

class SoundDevicesModel : public PrivateSoundServerTest {
protected:
    // The session's slowest try, and how long its own socket takes to listen.
    static constexpr auto kSlowestTry = 10000ms;
    static constexpr auto kListenLate = 300ms;
    // Followed at once: the socket's listening and a few quick tries after it.
    static constexpr auto kAtOnce = kListenLate + 1200ms;

    // Runs the steps from the start state; the first step at which the session does not
    // do what the model says, with what went wrong, or nothing.
    std::optional<std::string> run(Look look, const std::vector<Step>& steps)
    {
        testsupport::TemporaryDirectory folder;
        const std::string conf = folder.path() + "/client.conf";
        const std::string runtime = folder.path() + "/runtime";
        const std::string placeR = runtime + "/pulse/native";
        const std::string placeB = folder.path() + "/b/native";
        const std::string socket = m_server->address().substr(std::string("unix:").size());
        std::optional<LateListeningSocket> ownR;
        std::optional<LateListeningSocket> ownB;
        const auto link = [&](const std::string& place) {
            fs::create_directories(fs::path(place).parent_path());
            std::error_code error;
            fs::remove(place, error);
            fs::create_symlink(socket, place);
        };
        const auto writeConf = [&](Model::Conf which) {
            // No memory shared with the server through a stand-in socket, which passes
            // descriptors on but not where each belongs among the bytes.
            testsupport::writeFile(conf, std::string("enable-shm = no\n")
                                             + (which == Model::Conf::none ? std::string()
                                                : "default-server = unix:" + (which == Model::Conf::s ? socket : placeB) + "\n"));
        };
        Model model;
        model.look = look;
        // The server's own sockets go with it, and are made anew, late to listen, as it starts.
        const auto stopOwn = [&] {
            for (auto* own : {&ownR, &ownB}) {
                if (*own)
                    (*own)->stop();
            }
        };
        const auto startOwn = [&] {
            bool made = true;
            if (model.r == Model::Kind::own)
                made = ownR.emplace(placeR, socket).start(kListenLate) && made;
            if (model.b == Model::Kind::own)
                made = ownB.emplace(placeB, socket).start(kListenLate) && made;
            return made;
        };
        if (!m_server->running() && !m_server->start(true))
            return "the server did not start";
        if (!m_server->setDefaults("kit_sink", "kit_source"))
            return "the kit's pair could not be made the defaults";
        writeConf(Model::Conf::none);
        link(placeR);
        fs::create_directories(fs::path(placeB).parent_path());
        fs::permissions(runtime, fs::perms::owner_all);
        const std::string listR = "unix:" + placeR + " unix:" + placeB;
        const std::string listBR = "unix:" + placeB + " unix:" + placeR;
        const SessionEnvironment environment(
            {{"PULSE_SERVER", look == Look::byItself ? std::nullopt : std::optional(look == Look::listRB ? listR : listBR)},
             {"PULSE_CLIENTCONFIG", conf},
             {"PULSE_RUNTIME_PATH", std::nullopt},
             {"XDG_RUNTIME_DIR", runtime},
             {"DISPLAY", std::nullopt}});
        auto hub = DongleKitManager::create({.watchSoundDevices = true});
        const auto reached = [&](bool connected, std::chrono::milliseconds bound) {
            return testsupport::processEventsUntil(
                [&] { return hub->SoundConnectedChangedSubject.value() == connected; }, bound);
        };
        if (!reached(true, 2s))
            return "not connected at the start";

        for (size_t index = 0; index < steps.size(); ++index) {
            const Step step = steps[index];
            const std::string at = "after step " + std::to_string(index + 1) + " (" + name(step) + "): ";
            switch (step) {
            case Step::stop:
                stopOwn();
                m_server->stop();
                break;
            case Step::start:
            case Step::restart:
                stopOwn();
                if (!m_server->start(true))
                    return at + "the server did not start";
                break;
            case Step::remakeRuntime:
                ownR.reset();
                removeRuntimeFolder(runtime);
                fs::create_directory(runtime);
                fs::permissions(runtime, fs::perms::owner_all);
                break;
            case Step::linkR:
                ownR.reset();
                link(placeR);
                break;
            case Step::linkB:
                ownB.reset();
                link(placeB);
                break;
            case Step::ownR:
            case Step::ownB: {
                // In its place once the server starts; nothing there meanwhile.
                std::error_code error;
                fs::remove(step == Step::ownR ? placeR : placeB, error);
                break;
            }
            case Step::unlinkB: {
                ownB.reset();
                std::error_code error;
                fs::remove(placeB, error);
                break;
            }
            case Step::confNone:
                writeConf(Model::Conf::none);
                break;
            case Step::confS:
                writeConf(Model::Conf::s);
                break;
            case Step::confB:
                writeConf(Model::Conf::b);
                break;
            }
            const Model::Follow follow = model.apply(step);
            if ((step == Step::start || step == Step::restart) && !startOwn())
                return at + "a socket of the server's own could not be made";
            const auto bound = model.connected && follow == Model::Follow::atOnce ? kAtOnce : kSlowestTry + 2500ms;
            if (!reached(model.connected, bound))
                return at
                    + (!model.connected ? "still connected, though the server is gone"
                       : follow == Model::Follow::atOnce
                           ? "not connected at once, though the server's socket came where the session watches"
                           : "not connected within the slow try, though a server answers where libpulse looks");
            if (step == Step::stop) {
                // Nothing answers anywhere: no thread on a period, a slow try at most.
                std::this_thread::sleep_for(200ms);
                const auto before = ThreadWakeups::now();
                std::this_thread::sleep_for(2s);
                const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
                if (ThreadWakeups::total(woke) > 6)
                    return at + "woke " + std::to_string(ThreadWakeups::total(woke))
                        + " times in 2 s with no server:\n" + ThreadWakeups::report(woke);
            }
        }
        return std::nullopt;
    }

    // Leaves out steps while the sequence still fails, one at a time; what is left is the
    // case to keep.
    std::vector<Step> shrink(Look look, std::vector<Step> steps)
    {
        for (size_t index = 0; index < steps.size();) {
            auto shorter = steps;
            shorter.erase(shorter.begin() + long(index));
            if (possible(look, shorter) && run(look, shorter))
                steps = shorter;
            else
                ++index;
        }
        return steps;
    }

    // Whether a user could take these steps (no start of a server that runs).
    static bool possible(Look look, const std::vector<Step>& steps)
    {
        Model model;
        model.look = look;
        for (const auto step : steps) {
            if (!model.allows(step))
                return false;
            model.apply(step);
        }
        return true;
    }

    void check(Look look, const std::vector<Step>& steps)
    {
        if (const auto failure = run(look, steps)) {
            const auto shrunk = shrink(look, steps);
            ADD_FAILURE() << *failure << "\nsteps: " << describe(look, steps) << "\nshrunk to: " << describe(look, shrunk)
                          << "\nwhich fails so: " << run(look, shrunk).value_or("(passes alone)");
        }
    }
};

// Sequences that once failed, shrunk: each a way the session lost the server for good, or
// followed it only at its slow try where the watch saw it come.
TEST_F(SoundDevicesModel, KnownSequencesKeepTheSessionFollowing)
{
    const struct {
        const char* name;
        Look look;
        std::vector<Step> steps;
    } cases[] = {
        {"the server client.conf names restarts", Look::byItself, {Step::confS, Step::restart}},
        {"a server reached through a link client.conf names restarts, the runtime folder made again meanwhile",
         Look::byItself,
         {Step::linkB, Step::confB, Step::remakeRuntime, Step::restart}},
        {"the runtime folder is made again, then the server starts in it",
         Look::byItself,
         {Step::stop, Step::remakeRuntime, Step::start, Step::linkR}},
        {"client.conf comes to name a place where the server runs already",
         Look::byItself,
         {Step::stop, Step::confB, Step::start, Step::linkB}},
        {"a server that binds before it listens restarts in the runtime folder",
         Look::byItself,
         {Step::stop, Step::ownR, Step::start, Step::restart}},
        {"a server that binds before it listens restarts at the first place of PULSE_SERVER",
         Look::listRB,
         {Step::stop, Step::ownR, Step::start, Step::restart}},
        {"a server that binds before it listens restarts at the second place of PULSE_SERVER",
         Look::listRB,
         {Step::stop, Step::ownB, Step::remakeRuntime, Step::start, Step::restart}},
        {"a server reached through a link PULSE_SERVER names restarts", Look::listBR, {Step::restart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c.look, c.steps);
    }
}

TEST_F(SoundDevicesModel, RandomSequencesOfServerAndPlaceChangesKeepTheSessionFollowing)
{
    // The server's own changes are the most common, as they are a user's.
    constexpr Step kSteps[] = {Step::stop,    Step::start, Step::restart, Step::stop,  Step::start,
                               Step::restart, Step::remakeRuntime, Step::linkR, Step::ownR,  Step::linkB,
                               Step::ownB,    Step::unlinkB, Step::confNone, Step::confS, Step::confB};
    for (const unsigned seed : {1u, 2u, 3u}) {
        const Look look = Look(seed % 3);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + name(look));
        std::mt19937 random(seed);
        Model model;
        model.look = look;
        std::vector<Step> steps;
        while (steps.size() < 12) {
            const Step step = kSteps[std::uniform_int_distribution<size_t>(0, std::size(kSteps) - 1)(random)];
            if (!model.allows(step))
                continue;
            model.apply(step);
            steps.push_back(step);
        }
        check(look, steps);
    }
}

} // namespace
