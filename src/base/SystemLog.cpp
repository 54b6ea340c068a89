#include "base/SystemLog.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <syslog.h>
#include <thread>

namespace base {

namespace {

// Lines go to syslog from a writer thread of their own, so that callers (the record
// store writes a line per statement) never wait on the log socket.
class Writer {
public:
    Writer()
    {
        openlog("sonquill-kit", LOG_PID, LOG_USER);
        std::thread([this] { run(); }).detach(); // lives for the whole process
        std::atexit([] { instance().drain(); });
    }

    static Writer& instance()
    {
        static Writer* writer = new Writer(); // never destroyed: the thread may still run at exit
        return *writer;
    }

    // The writer looks for lines every 100 ms; waking it for each line would cost the
    // caller more than the line itself. A long backlog wakes it at once.
    void push(std::string line)
    {
        size_t queued = 0;
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
            queued = m_lines.size();
        }
        if (queued == kWakeAt)
            m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_lines.size() >= kWakeAt; });
            if (m_lines.empty())
                continue;
            std::deque<std::string> batch;
            batch.swap(m_lines);
            m_busy = true;
            lock.unlock();
            for (const auto& line : batch)
                syslog(LOG_INFO, "%s", line.c_str());
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    // At exit, give the writer a moment to hand over what is queued.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_wake.notify_one();
        m_idle.wait_for(lock, std::chrono::seconds(1), [this] { return m_lines.empty() && !m_busy; });
    }

    static constexpr size_t kWakeAt = 512;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::string> m_lines;
    bool m_busy = false;
};

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& sink()
{
    static std::function<void(const std::string&)> function;
    return function;
}

} // namespace

void SystemLog::write(const std::string& line)
{
    {
        std::lock_guard lock(sinkMutex());
        if (sink()) {
            sink()(line);
            return;
        }
    }
    Writer::instance().push(line);
}

void SystemLog::setSinkForTesting(std::function<void(const std::string&)> function)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(function);
}

} // namespace base
