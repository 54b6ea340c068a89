#include "device/DongleKitManager.h"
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
// to the server appears at the place named, or goes. After every step the model says
// whether the session can be connected: then it is, within a slow try; while no server
// answers, the process hardly wakes.
//
// The places: R, libpulse's own in the runtime folder (runtime/pulse/native); S, the
// server's own socket; B, another folder's. R and B are links to S, which only answer while
// the server runs, and which stay as they are while the server stops and starts: only S
// is made anew with it.
enum class Step {
    stop,
    start,
    restart,
    remakeRuntime,
    linkR,
    linkB,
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
    case Step::linkB:
        return "linkB";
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

std::string describe(const std::vector<Step>& steps)
{
    std::ostringstream text;
    for (const auto step : steps)
        text << name(step) << ' ';
    return text.str();
}

// What the session can reach, as libpulse looks for the server.
struct Model {
    enum class Conf { none, s, b };
    bool running = true;
    Conf conf = Conf::none;
    bool linkR = true;
    bool linkB = false;
    bool connected = true;

    bool answers() const
    {
        return running && (conf == Conf::s || (conf == Conf::b && linkB) || (conf == Conf::none && linkR));
    }

    void apply(Step step)
    {
        switch (step) {
        case Step::stop:
            running = false;
            break;
        case Step::start:
        case Step::restart:
            running = true;
            connected = false;
            break;
        case Step::remakeRuntime:
            linkR = false;
            break;
        case Step::linkR:
            linkR = true;
            break;
        case Step::linkB:
            linkB = true;
            break;
        case Step::unlinkB:
            linkB = false;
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
    }

    bool allows(Step step) const
    {
        return step == Step::start ? !running : step == Step::stop || step == Step::restart ? running : true;
    }
};

class SoundDevicesModel : public PrivateSoundServerTest {
protected:
    // The slowest try made short, so that a sequence takes seconds; one real-time test
    // of it is in SoundDeviceTest.
    static constexpr auto kSlowestTry = 1000ms;

    // Runs the steps from the start state; the first step at which the session does not
    // do what the model says, with what went wrong, or nothing.
    std::optional<std::string> run(const std::vector<Step>& steps)
    {
        testsupport::TemporaryDirectory folder;
        const std::string conf = folder.path() + "/client.conf";
        const std::string runtime = folder.path() + "/runtime";
        const std::string placeR = runtime + "/pulse/native";
        const std::string placeB = folder.path() + "/b/native";
        const std::string socket = m_server->address().substr(std::string("unix:").size());
        const auto link = [&](const std::string& place) {
            fs::create_directories(fs::path(place).parent_path());
            std::error_code error;
            fs::remove(place, error);
            fs::create_symlink(socket, place);
        };
        const auto writeConf = [&](Model::Conf which) {
            testsupport::writeFile(conf, which == Model::Conf::none ? std::string()
                                         : "default-server = unix:" + (which == Model::Conf::s ? socket : placeB) + "\n");
        };
        if (!m_server->running() && !m_server->start(true))
            return "the server did not start";
        if (!m_server->setDefaults("kit_sink", "kit_source"))
            return "the kit's pair could not be made the defaults";
        writeConf(Model::Conf::none);
        link(placeR);
        fs::permissions(runtime, fs::perms::owner_all);
        const SessionEnvironment environment({{"PULSE_SERVER", std::nullopt},
                                              {"PULSE_CLIENTCONFIG", conf},
                                              {"PULSE_RUNTIME_PATH", std::nullopt},
                                              {"XDG_RUNTIME_DIR", runtime},
                                              {"DISPLAY", std::nullopt}});
        PulseAudioSession::shared().setSlowestTryForTesting(kSlowestTry);
        auto hub = DongleKitManager::create({.watchSoundDevices = true});
        Model model;
        const auto reached = [&](bool connected) {
            return testsupport::processEventsUntil(
                [&] { return hub->SoundConnectedChangedSubject.value() == connected; },
                testsupport::scaled(kSlowestTry * 3 + 2s));
        };
        if (!reached(true))
            return "not connected at the start";

        for (size_t index = 0; index < steps.size(); ++index) {
            const Step step = steps[index];
            const std::string at = "after step " + std::to_string(index + 1) + " (" + name(step) + "): ";
            switch (step) {
            case Step::stop:
                m_server->stop();
                break;
            case Step::start:
            case Step::restart:
                if (!m_server->start(true))
                    return at + "the server did not start";
                break;
            case Step::remakeRuntime:
                removeRuntimeFolder(runtime);
                fs::create_directory(runtime);
                fs::permissions(runtime, fs::perms::owner_all);
                break;
            case Step::linkR:
                link(placeR);
                break;
            case Step::linkB:
                link(placeB);
                break;
            case Step::unlinkB:
                fs::remove(placeB);
                break;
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
            model.apply(step);
            if (!reached(model.connected))
                return at + (model.connected ? "not connected, though a server answers where libpulse looks"
                                             : "still connected, though the server is gone");
            if (!model.running) {
                // Nothing answers anywhere: a few tries at most, no thread on a period.
                const auto before = ThreadWakeups::now();
                std::this_thread::sleep_for(2 * kSlowestTry);
                const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
                if (ThreadWakeups::total(woke) > 12)
                    return at + "woke " + std::to_string(ThreadWakeups::total(woke)) + " times in "
                        + std::to_string((2 * kSlowestTry).count()) + " ms with no server:\n"
                        + ThreadWakeups::report(woke);
            }
        }
        return std::nullopt;
    }

    // Leaves out steps while the sequence still fails, one at a time; what is left is the
    // case to keep.
    std::vector<Step> shrink(std::vector<Step> steps)
    {
        for (size_t index = 0; index < steps.size();) {
            auto shorter = steps;
            shorter.erase(shorter.begin() + long(index));
            if (possible(shorter) && run(shorter))
                steps = shorter;
            else
                ++index;
        }
        return steps;
    }

    // Whether a user could take these steps (no start of a server that runs).
    static bool possible(const std::vector<Step>& steps)
    {
        Model model;
        for (const auto step : steps) {
            if (!model.allows(step))
                return false;
            model.apply(step);
        }
        return true;
    }

    void check(const std::vector<Step>& steps)
    {
        if (const auto failure = run(steps)) {
            const auto shrunk = shrink(steps);
            ADD_FAILURE() << *failure << "\nsteps: " << describe(steps) << "\nshrunk to: " << describe(shrunk)
                          << "\nwhich fails so: " << run(shrunk).value_or("(passes alone)");
        }
    }
};

// Sequences that once failed, shrunk: each a way the session lost the server for good.
TEST_F(SoundDevicesModel, KnownSequencesKeepTheSessionFollowing)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the server client.conf names restarts", {Step::confS, Step::restart}},
        {"a server reached through a link client.conf names restarts, the runtime folder made again meanwhile",
         {Step::linkB, Step::confB, Step::remakeRuntime, Step::restart}},
        {"the runtime folder is made again, then the server starts in it",
         {Step::stop, Step::remakeRuntime, Step::start, Step::linkR}},
        {"client.conf comes to name a place where the server runs already",
         {Step::stop, Step::confB, Step::start, Step::linkB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c.steps);
    }
}

TEST_F(SoundDevicesModel, RandomSequencesOfServerAndPlaceChangesKeepTheSessionFollowing)
{
    constexpr Step kSteps[] = {Step::stop,  Step::start,   Step::restart,  Step::remakeRuntime, Step::linkR,
                               Step::linkB, Step::unlinkB, Step::confNone, Step::confS,         Step::confB};
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Model model;
        std::vector<Step> steps;
        while (steps.size() < 14) {
            const Step step = kSteps[std::uniform_int_distribution<size_t>(0, std::size(kSteps) - 1)(random)];
            if (!model.allows(step))
                continue;
            model.apply(step);
            steps.push_back(step);
        }
        check(steps);
    }
}

} // namespace
