// Runs a simulated dongle on a Unix socket so that the application can be used without
// the hardware: start it, then start the application with SONQUILL_DONGLE_SOCKET set to
// the same path. Every packet received is printed with its arrival time.
//
//   sonquill-dongle-sim [socket-path] [--status-every MS] [--record-audio FILE]
//                       [--speaker-audio WAV --mic-audio WAV] [--fast] [--refuse-start]
//
// --record-audio streams the 40-byte G.722.1 frames of FILE (both channels) at real pace
// while a recording runs. --speaker-audio and --mic-audio take 16 kHz mono 16-bit PCM (a
// WAV or a raw .pcm file) for the far end (and media) and the microphone, encoded with
// the application's G.722.1 codec. --fast streams as fast as the host takes the reports.
// --refuse-start answers the recording start commands with a failure. Lines on standard
// input script the dongle:
//   spp up|down|fail     earbuds' link state (report 9)
//   call on|off          phone call state (report 19)
//   play on|off          media play state (report 25)
//   mute on|off          microphone mute state (report 28)
//   end                  the dongle ends the recording (report 23)
//   status               the earbuds' status (earbud report 0x5504)
//   serials L R CASE     serial numbers (earbud report 0x550B)
//   audio FILE [call]    stream FILE's frames now; "call" adds the microphone channel
//   audio stop           stop streaming
//   unplug | replug      the dongle goes away or comes back

#include "fakes/DongleAudioFile.h"
#include "fakes/SimulatedDongle.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::vector<uint8_t> readFrames(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void runCommand(SimulatedDongle& dongle, const std::string& line)
{
    std::istringstream words(line);
    std::string verb, argument;
    words >> verb >> argument;
    const bool on = argument == "on";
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
        std::string mode;
        words >> mode;
        const auto frames = readFrames(argument);
        ok = frames.size() >= 40;
        if (ok)
            dongle.startAudio(frames, frames, mode == "call");
    } else if (verb == "unplug")
        dongle.stop();
    else if (verb == "replug")
        ok = dongle.start();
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
    bool refuseStart = false;
    long statusEveryMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--status-every") == 0 && i + 1 < argc)
            statusEveryMs = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--record-audio") == 0 && i + 1 < argc)
            recordAudio = argv[++i];
        else if (std::strcmp(argv[i], "--speaker-audio") == 0 && i + 1 < argc)
            speakerAudio = argv[++i];
        else if (std::strcmp(argv[i], "--mic-audio") == 0 && i + 1 < argc)
            micAudio = argv[++i];
        else if (std::strcmp(argv[i], "--fast") == 0)
            fast = true;
        else if (std::strcmp(argv[i], "--refuse-start") == 0)
            refuseStart = true;
        else
            path = argv[i];
    }
    if (path.empty()) {
        const char* fromEnvironment = std::getenv("SONQUILL_DONGLE_SOCKET");
        path = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (path.empty()) {
        std::fprintf(stderr,
                     "usage: %s SOCKET-PATH [--status-every MS] [--record-audio FILE] (or set SONQUILL_DONGLE_SOCKET)\n",
                     argv[0]);
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SimulatedDongle dongle(path);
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
        const auto frames = readFrames(recordAudio);
        if (frames.size() < 40) {
            std::fprintf(stderr, "no G.722.1 frames in %s\n", recordAudio.c_str());
            return 2;
        }
        dongle.setAudioForRecordings(frames, frames);
    }
    if (!speakerAudio.empty()) {
        const auto speaker = DongleAudioFile::encodedFrames(speakerAudio);
        const auto mic = DongleAudioFile::encodedFrames(micAudio.empty() ? speakerAudio : micAudio);
        if (!speaker || !mic) {
            std::fprintf(stderr, "no 16 kHz mono 16-bit audio in %s or %s\n", speakerAudio.c_str(), micAudio.c_str());
            return 2;
        }
        dongle.setAudioForRecordings(*speaker, *mic);
    }
    if (fast)
        dongle.setAudioPace(SimulatedDongle::AudioPace::asFastAsTaken);
    dongle.setRecordStartAccepted(!refuseStart);
    if (!dongle.start()) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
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

    const SimulatedDongle::Identity identity;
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
