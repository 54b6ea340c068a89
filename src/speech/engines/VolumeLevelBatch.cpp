#include "speech/engines/VolumeLevelBatch.h"

#include "base/MainQueue.h"

#include <mutex>
#include <optional>

struct VolumeLevelBatch::State {
    Receiver receiver;
    std::chrono::milliseconds interval;
    std::mutex mutex;
    std::vector<double> levels;
    // A hand-over is on its way to the main thread.
    bool posted = false;
    // None before the first hand-over, which goes at once: the steady clock's zero may be
    // less than an interval ago (it is the boot on Linux).
    std::optional<std::chrono::steady_clock::time_point> lastPost;
};

VolumeLevelBatch::VolumeLevelBatch(Receiver receiver, std::chrono::milliseconds interval)
    : m_state(std::make_shared<State>())
{
    m_state->receiver = std::move(receiver);
    m_state->interval = interval;
}

VolumeLevelBatch::~VolumeLevelBatch() = default;

void VolumeLevelBatch::add(const std::vector<double>& levels)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->levels.insert(m_state->levels.end(), levels.begin(), levels.end());
        if (m_state->posted || m_state->levels.empty()
            || (m_state->lastPost && now - *m_state->lastPost < m_state->interval))
            return;
        m_state->posted = true;
        m_state->lastPost = now;
    }
    // The hand-over takes what has gathered by the time it runs.
    base::MainQueue::async([weakState = std::weak_ptr<State>(m_state)] {
        const auto state = weakState.lock();
        if (!state)
            return;
        std::vector<double> levels;
        {
            std::lock_guard lock(state->mutex);
            levels.swap(state->levels);
            state->posted = false;
        }
        if (!levels.empty())
            state->receiver(levels);
    });
}

void VolumeLevelBatch::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->levels.clear();
}
