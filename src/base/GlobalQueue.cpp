/*
 * Runs submitted closures on a process-wide pool of detached worker threads that share one locked
 * queue, with no order between them.
 */
#include "base/GlobalQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

namespace {

class Pool {
public:
    Pool()
    {
        // At least two workers, also when hardware_concurrency reports 0 or 1.
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            std::thread worker([this] { run(); });
            worker.detach(); // the pool lives for the whole process
        }
    }

    void push(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                // The predicate makes spurious wake-ups go back to waiting.
                m_wake.wait(lock, [this] { return !m_work.empty(); });
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            // Run outside the lock so other workers can take work meanwhile.
            work();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
};

} // namespace

void GlobalQueue::async(std::function<void()> work)
{
    static Pool* pool = new Pool(); // never destroyed: workers may still be running at exit
    pool->push(std::move(work));
}

} // namespace base
