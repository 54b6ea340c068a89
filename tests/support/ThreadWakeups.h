#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

// How often each thread of this process ran, from /proc/self/task: each time the thread
// went to sleep and was woken again (a voluntary switch), and, when asked for, each time it
// was put aside for another while it ran (a nonvoluntary switch; a busy machine makes
// these). An idle process should hardly run at all; a thread that wakes on a period shows
// up here by its name, whether it runs a Qt event loop or not. Header only: the benchmarks
// use it too.
class ThreadWakeups {
public:
    enum class Count {
        wakeups, // voluntary switches only
        runs,    // voluntary and nonvoluntary switches
    };

    struct Thread {
        std::string name;
        long voluntary = 0;
        long nonvoluntary = 0;

        long count(Count what) const { return voluntary + (what == Count::runs ? nonvoluntary : 0); }
    };

    // The counts of every thread now.
    static ThreadWakeups now()
    {
        ThreadWakeups snapshot;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
            const std::string tid = entry.path().filename().string();
            std::ifstream comm(entry.path() / "comm");
            std::ifstream status(entry.path() / "status");
            if (!comm || !status)
                continue;
            Thread thread;
            std::getline(comm, thread.name);
            thread.name += " (" + tid + ")";
            std::string line;
            while (std::getline(status, line)) {
                const std::string voluntary = "voluntary_ctxt_switches:";
                const std::string nonvoluntary = "nonvoluntary_ctxt_switches:";
                if (line.rfind(voluntary, 0) == 0)
                    thread.voluntary = std::stol(line.substr(voluntary.size()));
                else if (line.rfind(nonvoluntary, 0) == 0)
                    thread.nonvoluntary = std::stol(line.substr(nonvoluntary.size()));
            }
            snapshot.m_threads[std::stoi(tid)] = thread;
        }
        return snapshot;
    }

    // "name (tid)" -> times it woke (or ran) since `before`, for every thread that did at
    // all; a thread started since then counts from nothing.
    std::map<std::string, long> since(const ThreadWakeups& before, Count what) const
    {
        std::map<std::string, long> woke;
        for (const auto& [tid, thread] : m_threads) {
            const auto earlier = before.m_threads.find(tid);
            const long count = thread.count(what) - (earlier == before.m_threads.end() ? 0 : earlier->second.count(what));
            if (count > 0)
                woke[thread.name] = count;
        }
        return woke;
    }

    static long total(const std::map<std::string, long>& woke)
    {
        long sum = 0;
        for (const auto& [name, count] : woke)
            sum += count;
        return sum;
    }

    // One line per thread that ran, the busiest first.
    static std::string report(const std::map<std::string, long>& woke)
    {
        std::multimap<long, std::string, std::greater<>> byCount;
        for (const auto& [name, count] : woke)
            byCount.emplace(count, name);
        std::ostringstream text;
        for (const auto& [count, name] : byCount)
            text << "  " << count << "x " << name << "\n";
        return byCount.empty() ? std::string("  (no thread ran)\n") : text.str();
    }

private:
    std::map<int, Thread> m_threads;
};
