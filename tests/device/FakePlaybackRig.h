#pragma once

#include "device/audio/AudioPlaybackOutput.h"
#include "device/audio/EPAudioPlayer.h"
#include "device/audio/PlaybackClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A clock that moves only when the test says so.
class FakePlaybackClock : public PlaybackClock {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        m_due.emplace(m_now + delay.count(), std::move(work));
    }

    int64_t now() const { return m_now; }

    // Runs everything that falls due up to the new time, in order, also work scheduled
    // by work that runs.
    void advanceTo(int64_t time)
    {
        while (!m_due.empty() && m_due.begin()->first <= time) {
            auto next = m_due.begin();
            m_now = std::max(m_now, next->first);
            auto work = std::move(next->second);
            m_due.erase(next);
            work();
        }
        m_now = time;
    }

private:
    int64_t m_now = 0;
    std::multimap<int64_t, std::function<void()>> m_due;
};

// What a fake output did: every pull's samples, and its stream's state.
struct FakeOutputLog {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int16_t> heard;
    bool open = false;
    bool running = false;
    bool endWritten = false;
    int starts = 0;
    int64_t played = 0; // frames of the open stream
    AudioPlaybackOutput::Pull pull;
    AudioPlaybackOutput::Events events;
};

// An output whose device plays exactly in step with the fake clock: what is pulled is
// heard at once.
class FakePlaybackOutput : public AudioPlaybackOutput {
public:
    explicit FakePlaybackOutput(std::shared_ptr<FakeOutputLog> log)
        : m_log(std::move(log))
    {
    }
    bool start(int, Pull pull, Events events) override
    {
        m_log->pull = std::move(pull);
        m_log->events = std::move(events);
        m_log->open = m_log->running = true;
        m_log->endWritten = false;
        m_log->played = 0;
        ++m_log->starts;
        return true;
    }
    void pause() override { m_log->running = false; }
    void resume() override { m_log->running = m_log->open; }
    void stop() override
    {
        m_log->open = m_log->running = false;
        m_log->pull = nullptr;
        m_log->events = {};
        m_log->played = 0;
    }
    int64_t playedFrames() override { return m_log->played; }

private:
    std::shared_ptr<FakeOutputLog> m_log;
};

// A fake output and clock driven together: each 10 ms of time the device takes 160
// samples (16 kHz) while it runs.
class FakePlaybackRig {
public:
    static constexpr int64_t kStepMs = 10;
    static constexpr int64_t kFramesPerStep = EPAudioPlayer::kSampleRate * kStepMs / 1000;

    EPAudioPlayer::Backend backend()
    {
        return {std::make_unique<FakePlaybackOutput>(log), clock};
    }

    void advance(int64_t milliseconds)
    {
        const int64_t end = clock->now() + milliseconds;
        while (clock->now() < end) {
            if (log->running && log->pull && !log->endWritten) {
                std::vector<int16_t> block(kFramesPerStep);
                block.resize(static_cast<size_t>(log->pull(block.data(), kFramesPerStep)));
                log->played += int64_t(block.size());
                const bool ended = int64_t(block.size()) < kFramesPerStep;
                if (!block.empty()) {
                    log->heard.insert(log->heard.end(), block.begin(), block.end());
                    log->blocks.push_back(std::move(block));
                }
                if (ended) {
                    log->endWritten = true;
                    // A copy: the player may open another stream from the handler.
                    const auto events = log->events;
                    if (events.endWritten)
                        events.endWritten();
                }
            }
            clock->advanceTo(std::min(end, clock->now() + kStepMs));
        }
    }

    std::shared_ptr<FakePlaybackClock> clock = std::make_shared<FakePlaybackClock>();
    std::shared_ptr<FakeOutputLog> log = std::make_shared<FakeOutputLog>();
};
