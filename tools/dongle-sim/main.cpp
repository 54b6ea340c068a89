// Runs a simulated dongle on a Unix socket so that the application can be used without
// the hardware: start it, then start the application with SONQUILL_DONGLE_SOCKET set to
// the same path. Every packet received is printed with its arrival time.
//
//   sonquill-dongle-sim [socket-path] [--status-every MS] [--record-audio FILE]
//                       [--speaker-audio WAV --mic-audio WAV] [--play-once] [--fast] [--refuse-start]
//                       [--earbuds-linked] [--help]
//
// --record-audio streams the 40-byte G.722.1 frames of FILE (both channels) at real pace
// while a recording runs. --speaker-audio and --mic-audio take 16 kHz mono 16-bit PCM (a
// WAV or a raw .pcm file) for the far end (and media) and the microphone, encoded with
// the application's G.722.1 codec. --play-once streams a recording's audio once instead of
// over and over. --fast streams as fast as the host takes the reports.
// --refuse-start answers the recording start commands with a failure. --earbuds-linked
// starts with the earbuds on: the dongle links them once the host has identified it.
// The dongle keeps its state as the device does: earbuds linked before an unplug are
// linked again, and reported, after the replug; the play state is told to a host that
// watches it, at once and on every change. Lines on standard input script the dongle:
//   spp up|down|fail     earbuds' link state (report 9)
//   call on|off          phone call state (report 19); a call that ends while the
//                        dongle records it ends the recording first (report 23)
//   play on|off          media play state (report 25 while the host watches it)
//   mute on|off          microphone mute state (report 28)
//   end                  the dongle ends the recording (report 23)
//   status               the earbuds' status (earbud report 0x5504)
//   serials L R CASE     serial numbers (earbud report 0x550B)
//   audio FILE [call]    stream FILE's frames now; "call" adds the microphone channel
//   audio stop           stop streaming
//   unplug | replug      the dongle goes away or comes back

#include "fakes/DongleAudioFile.h"
#include "fakes/SimulatedDongle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

constexpr size_t kFrameBytes = 40;
// Twenty minutes of one channel; a longer file is surely not what was meant.
constexpr off_t kMaxAudioBytes = off_t(20) * 60 * 50 * kFrameBytes;

void printUsage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s [SOCKET-PATH] [--status-every MS] [--record-audio FILE]\n"
                 "       [--speaker-audio WAV] [--mic-audio WAV] [--play-once] [--fast] [--refuse-start]\n"
                 "       [--earbuds-linked]\n"
                 "Simulates the dongle on a Unix socket (default: $SONQUILL_DONGLE_SOCKET).\n"
                 "  --status-every MS    send the earbuds' status every MS milliseconds\n"
                 "  --record-audio FILE  G.722.1 frames (40 bytes each) streamed while a recording runs\n"
                 "  --speaker-audio WAV  16 kHz mono 16-bit PCM of the far end (and media), encoded to G.722.1\n"
                 "  --mic-audio WAV      the same for the microphone (default: the speaker's)\n"
                 "  --play-once          stream a recording's audio once, not over and over\n"
                 "  --fast               stream audio as fast as the host takes it\n"
                 "  --refuse-start       answer the recording start commands with a failure\n"
                 "  --earbuds-linked     the earbuds are on: linked once the host has found the dongle\n"
                 "  -h, --help           show this help\n"
                 "Script lines on standard input: spp up|down|fail, call on|off, play on|off,\n"
                 "mute on|off, end, status, serials L R CASE, audio FILE [call], audio stop,\n"
                 "unplug, replug.\n",
                 program);
}

// The frames of a G.722.1 file, or an error message.
std::optional<std::vector<uint8_t>> readFrames(const std::string& path, std::string& error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    if (info.st_size > kMaxAudioBytes) {
        error = path + ": larger than " + std::to_string(kMaxAudioBytes) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() < kFrameBytes) {
        error = path + ": no G.722.1 frames (needs at least " + std::to_string(kFrameBytes) + " bytes)";
        return std::nullopt;
    }
    return bytes;
}

void runCommand(SimulatedDongle& dongle, const std::string& line)
{
    std::istringstream words(line);
    std::string verb, argument;
    words >> verb >> argument;
    const bool on = argument == "on";
    // The host's connection is served once the simulator has taken it, which on a busy
    // machine may be a moment after the host found itself connected. A line that reports
    // to the host waits for that moment, as a dongle the host has opened reports at once.
    const bool reports = verb == "spp" || verb == "call" || verb == "play" || verb == "mute" || verb == "end"
        || verb == "status" || verb == "serials" || (verb == "audio" && argument != "stop");
    if (reports && !dongle.hasClient())
        dongle.waitForClient(std::chrono::seconds(2));
    bool ok = true;
    if (verb == "spp")
        ok = dongle.pushSppState(argument == "up"     ? SimulatedDongle::SppState::up
                                 : argument == "fail" ? SimulatedDongle::SppState::failed
                                                      : SimulatedDongle::SppState::down);
    else if (verb == "call")
        ok = dongle.pushCallState(on);
    else if (verb == "play")
        ok = dongle.pushPlayState(on);
    else if (verb == "mute")
        ok = dongle.pushMuteState(on);
    else if (verb == "end")
        ok = dongle.pushRecordEnd();
    else if (verb == "status")
        ok = dongle.pushStatus(SimulatedDongle::Identity().status);
    else if (verb == "serials") {
        std::string right, chargeCase;
        words >> right >> chargeCase;
        ok = dongle.pushSerialNumbers(argument, right, chargeCase);
    } else if (verb == "audio" && argument == "stop")
        dongle.stopAudio();
    else if (verb == "audio") {
        std::string mode, error;
        words >> mode;
        const auto frames = readFrames(argument, error);
        if (!frames) {
            std::fprintf(stderr, "not done: %s\n", error.c_str());
            return;
        }
        dongle.startAudio(*frames, *frames, mode == "call");
    } else if (verb == "unplug")
        dongle.stop();
    else if (verb == "replug") {
        ok = dongle.start();
        if (!ok) {
            std::fprintf(stderr, "not done: %s: %s\n", line.c_str(), dongle.lastError().c_str());
            return;
        }
    }
    else if (!verb.empty()) {
        std::fprintf(stderr, "unknown command: %s\n", line.c_str());
        return;
    }
    if (!ok)
        std::fprintf(stderr, "not done: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::string recordAudio;
    std::string speakerAudio;
    std::string micAudio;
    bool fast = false;
    bool playOnce = false;
    bool refuseStart = false;
    bool earbudsLinked = false;
    long statusEveryMs = 0;
    const auto needsValue = [&](int i) {
        if (i + 1 < argc)
            return true;
        std::fprintf(stderr, "%s: %s needs a value\n", argv[0], argv[i]);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout, argv[0]);
            return 0;
        }
        if (arg == "--status-every") {
            if (!needsValue(i))
                return 2;
            char* end = nullptr;
            errno = 0;
            statusEveryMs = std::strtol(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || statusEveryMs <= 0 || statusEveryMs > 3600000) {
                std::fprintf(stderr, "%s: --status-every takes milliseconds from 1 to 3600000, not \"%s\"\n", argv[0],
                             argv[i]);
                return 2;
            }
        } else if (arg == "--record-audio") {
            if (!needsValue(i))
                return 2;
            recordAudio = argv[++i];
        } else if (arg == "--speaker-audio" || arg == "--mic-audio") {
            if (!needsValue(i))
                return 2;
            (arg == "--speaker-audio" ? speakerAudio : micAudio) = argv[++i];
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--play-once") {
            playOnce = true;
        } else if (arg == "--refuse-start") {
            refuseStart = true;
        } else if (arg == "--earbuds-linked") {
            earbudsLinked = true;
        } else if (arg == "--") {
            if (i + 1 < argc && path.empty())
                path = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", argv[0], arg.c_str());
            return 2;
        } else if (path.empty()) {
            path = arg;
        } else {
            std::fprintf(stderr, "%s: one socket path only; also got %s\n", argv[0], arg.c_str());
            return 2;
        }
    }
    if (path.empty()) {
        const char* fromEnvironment = std::getenv("SONQUILL_DONGLE_SOCKET");
        path = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (path.empty()) {
        printUsage(stderr, argv[0]);
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SimulatedDongle::Identity identity;
    identity.earbudsLinked = earbudsLinked;
    SimulatedDongle dongle(path, identity);
    const auto started = SimulatedDongle::Clock::now();
    dongle.setPacketObserver([started](const SimulatedDongle::ReceivedPacket& packet) {
        const auto ms = std::chrono::duration<double, std::milli>(packet.time - started).count();
        std::string hex;
        char digits[4];
        for (const uint8_t byte : packet.bytes) {
            std::snprintf(digits, sizeof digits, "%02x ", byte);
            hex += digits;
        }
        std::printf("%10.3f ms  %zu bytes  %s\n", ms, packet.bytes.size(), hex.c_str());
        std::fflush(stdout);
    });
    if (!recordAudio.empty()) {
        std::string error;
        const auto frames = readFrames(recordAudio, error);
        if (!frames) {
            std::fprintf(stderr, "%s: --record-audio %s\n", argv[0], error.c_str());
            return 2;
        }
        dongle.setAudioForRecordings(*frames, *frames);
        if (playOnce)
            dongle.setAudioFrameLimit(frames->size() / kFrameBytes, false);
    }
    if (!speakerAudio.empty()) {
        const auto speaker = DongleAudioFile::encodedFrames(speakerAudio);
        const auto mic = DongleAudioFile::encodedFrames(micAudio.empty() ? speakerAudio : micAudio);
        if (!speaker || !mic) {
            std::fprintf(stderr, "%s: no 16 kHz mono 16-bit audio in %s or %s\n", argv[0], speakerAudio.c_str(),
                         micAudio.c_str());
            return 2;
        }
        dongle.setAudioForRecordings(*speaker, *mic);
        if (playOnce)
            dongle.setAudioFrameLimit(std::max(speaker->size(), mic->size()) / kFrameBytes, false);
    }
    if (fast)
        dongle.setAudioPace(SimulatedDongle::AudioPace::asFastAsTaken);
    dongle.setRecordStartAccepted(!refuseStart);
    if (!dongle.start()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], dongle.lastError().c_str());
        return 1;
    }
    std::printf("listening on %s\n", path.c_str());
    std::fflush(stdout);

    // Script lines from standard input; at its end the dongle simply stays plugged in.
    std::thread([&dongle] {
        std::string line;
        while (std::getline(std::cin, line))
            runCommand(dongle, line);
    }).detach();

    if (statusEveryMs > 0) {
        // Status reports at the asked period, until a signal ends the program.
        std::thread([&dongle, &identity, statusEveryMs] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(statusEveryMs));
                dongle.pushStatus(identity.status);
            }
        }).detach();
    }
    int signal = 0;
    sigwait(&signals, &signal);
    dongle.stop();
    // The script reader may still be blocked on standard input.
    std::_Exit(0);
}
