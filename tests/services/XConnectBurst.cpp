// x-connect-burst WORKERS ROUNDS: WORKERS processes each open the X display named by
// DISPLAY, make one round trip and close it again, ROUNDS times one after the other, as
// the tests' programs come and go. Prints one line per worker and a last line
// "connections N failed F slowest MS"; exits 1 when a connection failed.
#include <X11/Xlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Tally {
    long connections = 0;
    long failed = 0;
    long slowestMs = 0;
};

Tally work(int rounds)
{
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        const auto started = std::chrono::steady_clock::now();
        Display* display = XOpenDisplay(nullptr);
        if (display != nullptr) {
            XSync(display, False);
            XCloseDisplay(display);
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        ++tally.connections;
        tally.failed += display == nullptr ? 1 : 0;
        tally.slowestMs = std::max<long>(tally.slowestMs, long(took.count()));
    }
    return tally;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoi(argv[1]) < 1 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: x-connect-burst WORKERS ROUNDS\n");
        return 2;
    }
    const int workers = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    std::vector<int> pipes;
    for (int i = 0; i < workers; ++i) {
        int channel[2];
        if (::pipe(channel) != 0)
            return 2;
        const pid_t child = ::fork();
        if (child < 0)
            return 2;
        if (child == 0) {
            ::close(channel[0]);
            const Tally tally = work(rounds);
            (void)!::write(channel[1], &tally, sizeof tally);
            ::_exit(0);
        }
        ::close(channel[1]);
        pipes.push_back(channel[0]);
    }
    Tally total;
    for (size_t i = 0; i < pipes.size(); ++i) {
        Tally tally;
        if (::read(pipes[i], &tally, sizeof tally) != ssize_t(sizeof tally))
            tally = {rounds, rounds, 0};
        ::close(pipes[i]);
        std::printf("worker %zu: %ld connections, %ld failed, the slowest %ld ms\n", i + 1, tally.connections,
                    tally.failed, tally.slowestMs);
        total.connections += tally.connections;
        total.failed += tally.failed;
        total.slowestMs = std::max(total.slowestMs, tally.slowestMs);
    }
    while (::wait(nullptr) > 0) {
    }
    std::printf("connections %ld failed %ld slowest %ld\n", total.connections, total.failed, total.slowestMs);
    return total.failed == 0 ? 0 : 1;
}
