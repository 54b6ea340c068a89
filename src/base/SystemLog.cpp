#include "base/SystemLog.h"

#include <pthread.h>
#include <syslog.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace base {

namespace {

std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& output()
{
    static std::function<void(const std::string&)> function;
    return function;
}

// Lines go to syslog from a writer thread of their own, so that callers (the record
// store writes a line per statement) never wait on the log socket.
class Writer {
public:
    Writer()
    {
        openlog("sonquill-kit", LOG_PID, LOG_USER);
        std::thread thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), SystemLog::kWriterThreadName);
        thread.detach(); // lives for the whole process
        std::atexit([] { instance().drain(); });
    }

    static Writer& instance()
    {
        static Writer* writer = new Writer(); // never destroyed: the thread may still run at exit
        return *writer;
    }

    // The first line wakes the writer; the lines that follow it within the batching
    // delay go out with it, so that a caller writing line after line does not pay for a
    // wake-up each. A long backlog wakes it at once.
    void push(std::string line)
    {
        size_t queued = 0;
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
            queued = m_lines.size();
        }
        if (queued == 1 || queued == kWakeAt)
            m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // With nothing queued the writer sleeps: an idle application does not wake for it.
            m_wake.wait(lock, [this] { return !m_lines.empty(); });
            m_wake.wait_for(lock, kBatchDelay, [this] { return m_lines.size() >= kWakeAt || m_draining; });
            std::deque<std::string> batch;
            batch.swap(m_lines);
            m_busy = true;
            lock.unlock();
            {
                std::lock_guard outputLock(outputMutex());
                for (const auto& line : batch) {
                    if (output())
                        output()(line);
                    else
                        syslog(LOG_INFO, "%s", line.c_str());
                }
            }
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    // At exit, the writer hands over what is queued at once, without the batching delay;
    // the process waits for it a moment at most.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_draining = true;
        m_wake.notify_one();
        m_idle.wait_for(lock, std::chrono::seconds(1), [this] { return m_lines.empty() && !m_busy; });
    }

    static constexpr size_t kWakeAt = 512;
    static constexpr std::chrono::milliseconds kBatchDelay {100};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::string> m_lines;
    bool m_busy = false;
    bool m_draining = false;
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

void SystemLog::setOutputForTesting(std::function<void(const std::string&)> function)
{
    std::lock_guard lock(outputMutex());
    output() = std::move(function);
}

} // namespace base
