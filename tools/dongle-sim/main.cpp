// Runs a simulated dongle on a Unix socket so that the application can be used without
// the hardware: start it, then start the application with SONQUILL_DONGLE_SOCKET set to
// the same path. Every packet received is printed with its arrival time.
//
//   sonquill-dongle-sim [socket-path] [--status-every MS]

#include "fakes/SimulatedDongle.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string path;
    long statusEveryMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--status-every") == 0 && i + 1 < argc)
            statusEveryMs = std::strtol(argv[++i], nullptr, 10);
        else
            path = argv[i];
    }
    if (path.empty()) {
        const char* fromEnvironment = std::getenv("SONQUILL_DONGLE_SOCKET");
        path = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: %s SOCKET-PATH [--status-every MS] (or set SONQUILL_DONGLE_SOCKET)\n", argv[0]);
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
    if (!dongle.start()) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("listening on %s\n", path.c_str());
    std::fflush(stdout);

    const SimulatedDongle::Identity identity;
    for (;;) {
        if (statusEveryMs > 0) {
            const timespec wait{statusEveryMs / 1000, (statusEveryMs % 1000) * 1000000};
            if (sigtimedwait(&signals, nullptr, &wait) > 0)
                break;
            dongle.pushStatus(identity.status);
        } else {
            int signal = 0;
            sigwait(&signals, &signal);
            break;
        }
    }
    dongle.stop();
    return 0;
}
