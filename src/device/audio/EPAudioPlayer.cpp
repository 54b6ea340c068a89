#include "device/audio/EPAudioPlayer.h"

#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "device/audio/AudioSinkOutput.h"
#include "device/audio/QtPlaybackClock.h"
#include "device/audio/mpris/EPAudioPlayerRemote.h"
#include "foundation/log/LogHelper.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {
constexpr auto kTickInterval = 200ms;
constexpr auto kDurationCheckDelay = 1000ms;
constexpr auto kProgressQuietAfterSeek = 800ms;
constexpr auto kRewindAfterEnd = 500ms;
constexpr float kLastProgress = 0.999f;

EPAudioPlayer::Backend completed(EPAudioPlayer::Backend backend)
{
    if (!backend.output)
        backend.output = std::make_unique<AudioSinkOutput>();
    if (!backend.clock)
        backend.clock = std::make_shared<QtPlaybackClock>();
    return backend;
}
} // namespace

EPAudioPlayer::EPAudioPlayer(const std::string& ownerFileURL, const std::string& otherFileURL, Backend backend)
{
    backend = completed(std::move(backend));
    m_output = std::move(backend.output);
    m_clock = std::move(backend.clock);
    m_paths = {ownerFileURL, otherFileURL};
    m_channels.resize(m_paths.size());
    m_positions.assign(m_paths.size(), 0.0);
    load(m_paths, {0, 1});
}

EPAudioPlayer::EPAudioPlayer(const std::string& fileURL, Backend backend)
{
    backend = completed(std::move(backend));
    m_output = std::move(backend.output);
    m_clock = std::move(backend.clock);
    m_paths = {fileURL};
    m_channels.resize(1);
    m_positions.assign(1, 0.0);
    load(m_paths, {0});
}

EPAudioPlayer::~EPAudioPlayer()
{
    m_remote.reset();
    if (m_output)
        m_output->stop();
}

void EPAudioPlayer::load(std::vector<std::string> paths, std::vector<size_t> indices)
{
    m_loaded = false;
    const uint64_t generation = ++m_loadGeneration;
    std::weak_ptr<int> alive = m_alive;
    // Decoding an hour of audio takes a moment; the screen stays responsive meanwhile.
    base::GlobalQueue::async([this, alive, generation, paths = std::move(paths), indices = std::move(indices)] {
        std::vector<PlaybackChannel> channels;
        for (const size_t index : indices) {
            channels.push_back(PlaybackChannel::load(paths[index], kSampleRate));
            if (!channels.back().playable())
                KITLOG("cannot play", paths[index], channels.back().error());
        }
        base::MainQueue::async([this, alive, generation, indices, channels = std::move(channels)]() mutable {
            if (alive.expired() || generation != m_loadGeneration)
                return;
            loaded(indices, std::move(channels));
        });
    });
}

void EPAudioPlayer::loaded(std::vector<size_t> indices, std::vector<PlaybackChannel> channels)
{
    if (m_stopped)
        return;
    for (size_t i = 0; i < indices.size(); ++i)
        m_channels[indices[i]] = std::move(channels[i]);
    m_loaded = true;
    if (m_channels[0].playable())
        m_duration = ownerLengthSeconds();
    if (m_playWhenLoaded) {
        m_playWhenLoaded = false;
        play();
    }
}

void EPAudioPlayer::play()
{
    if (m_stopped)
        return;
    if (!(m_duration > 0)) {
        // A file that never gets a duration cannot be played: say so rather than wait.
        later(kDurationCheckDelay, [this] {
            if (!(m_duration > 0) && !m_stopped)
                setState(noDuration);
        });
    }
    if (!m_loaded) {
        m_playWhenLoaded = true;
        return;
    }
    if (!m_channels[0].playable())
        return;
    startPlayback();
}

void EPAudioPlayer::startPlayback()
{
    if (m_running)
        return;
    if (!m_outputOpen) {
        std::weak_ptr<int> alive = m_alive;
        const bool opened = m_output->start(kSampleRate, [this, alive](int16_t* samples, int64_t frames) -> int64_t {
            return alive.expired() ? 0 : pull(samples, frames);
        });
        if (!opened) {
            KITLOG("the sound output cannot play the record");
            setState(noDuration);
            return;
        }
        m_outputOpen = true;
    } else if (m_flushPending) {
        m_output->flush();
    } else {
        m_output->resume();
    }
    m_flushPending = false;
    m_running = true;
    setState(playing);
    scheduleTick(++m_tickGeneration);
}

void EPAudioPlayer::pause()
{
    if (m_stopped)
        return;
    m_playWhenLoaded = false;
    if (!m_running)
        return;
    m_output->pause();
    m_running = false;
    ++m_tickGeneration;
    setState(paused);
}

void EPAudioPlayer::stop()
{
    if (m_stopped)
        return;
    pause();
    m_stopped = true;
    m_remote.reset();
    m_output->stop();
    m_outputOpen = false;
    m_channels.clear();
    m_positions.clear();
    ++m_loadGeneration;
}

void EPAudioPlayer::seekToProgress(float progress)
{
    if (m_stopped)
        return;
    const double fraction = std::clamp(static_cast<double>(progress), 0.0, static_cast<double>(kLastProgress));
    std::vector<double> positions;
    for (const auto& channel : m_channels)
        positions.push_back(std::floor(fraction * static_cast<double>(channel.length())));
    seekAllTo(positions);
}

void EPAudioPlayer::seekToTime(float seconds)
{
    if (m_stopped)
        return;
    const double position = std::floor(std::max(0.0, static_cast<double>(seconds)) * kSampleRate);
    seekAllTo(std::vector<double>(m_channels.size(), position));
}

bool EPAudioPlayer::seekAllTo(const std::vector<double>& positions)
{
    if (!m_loaded || !m_channels[0].playable()) {
        KITLOG("seek失败!!");
        return false;
    }
    // Past the end of one file its side is silent while the longer one plays on, so a
    // position is good up to the end of the longest file.
    int64_t longest = 0;
    for (const auto& channel : m_channels)
        longest = std::max(longest, channel.length());
    for (size_t i = 0; i < m_positions.size(); ++i)
        m_positions[i] = std::clamp(positions[i], 0.0, static_cast<double>(longest));
    if (m_running)
        m_output->flush();
    else if (m_outputOpen)
        m_flushPending = true;
    KITLOG("seek成功!!");
    reportProgress();
    return true;
}

void EPAudioPlayer::playAtProgess(float progress)
{
    if (m_stopped)
        return;
    playAtTime(static_cast<float>(ownerLengthSeconds() * std::max(0.0f, progress)));
}

void EPAudioPlayer::playAtTime(float seconds)
{
    if (m_stopped)
        return;
    if (m_state == playing) {
        seekToTime(seconds);
        return;
    }
    // Quiet from the seek on: a tick of the old place must not pull the screen back.
    const bool wasDisabled = m_progressUpdateDisabled;
    m_progressUpdateDisabled = true;
    if (!seekAllTo(std::vector<double>(m_channels.size(),
                                       std::floor(std::max(0.0, static_cast<double>(seconds)) * kSampleRate)))) {
        m_progressUpdateDisabled = wasDisabled;
        return;
    }
    startPlayback();
    later(kProgressQuietAfterSeek, [this] { m_progressUpdateDisabled = false; });
}

void EPAudioPlayer::updateRate(float rate)
{
    if (m_stopped)
        return;
    if (!(rate > 0)) {
        pause();
        return;
    }
    m_rate = rate;
}

void EPAudioPlayer::replaceAssetURL(const std::string& fileURL)
{
    if (m_stopped)
        return;
    const bool wasRunning = m_running;
    if (m_running) {
        m_output->pause();
        m_running = false;
        ++m_tickGeneration;
    }
    m_flushPending = m_outputOpen;
    m_paths[0] = fileURL;
    std::fill(m_positions.begin(), m_positions.end(), 0.0);
    m_duration = 0;
    m_curTime = 0;
    m_playWhenLoaded = wasRunning;
    std::vector<size_t> indices(m_paths.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    // The other file is read again too: a load replaces every channel it was asked for.
    load(m_paths, indices);
}

void EPAudioPlayer::setTitle(const std::string& title)
{
    m_title = title;
    if (m_remote)
        m_remote->metadataChanged();
}

void EPAudioPlayer::setCanReceiveRemoteControls(bool enabled)
{
    m_canReceiveRemoteControls = enabled;
    if (!enabled || m_stopped) {
        m_remote.reset();
        return;
    }
    if (m_remote)
        return;
    EPAudioPlayerRemote::Handlers handlers;
    handlers.play = [this] {
        KITLOG("收到远程播放命令");
        play();
    };
    handlers.pause = [this] {
        KITLOG("收到远程暂停命令");
        pause();
    };
    handlers.playPause = [this] { remotePlayPause(); };
    handlers.stop = [this] { remoteStop(); };
    handlers.state = [this] { return m_state; };
    handlers.positionSeconds = [this] { return ownerSeconds(); };
    handlers.lengthSeconds = [this] { return ownerLengthSeconds(); };
    handlers.title = [this] { return m_title; };
    m_remote = std::make_unique<EPAudioPlayerRemote>(std::move(handlers));
    if (!m_remote->registerOnSessionBus())
        m_remote.reset();
}

void EPAudioPlayer::remotePlayPause()
{
    if (m_running) {
        KITLOG("收到远程暂停命令");
        pause();
    } else {
        KITLOG("收到远程播放命令");
        play();
    }
}

void EPAudioPlayer::remoteStop()
{
    // Ending the player for good is the screen's business; from outside, stop means
    // paused at the start.
    pause();
    seekToTime(0);
}

void EPAudioPlayer::setState(uint64_t state)
{
    if (state == m_state)
        return;
    if (auto delegate = m_delegate.lock())
        delegate->audioPlayerOnState(state);
    m_state = state;
    if (m_remote)
        m_remote->playbackStatusChanged();
}

int64_t EPAudioPlayer::pull(int16_t* samples, int64_t frames)
{
    if (!m_running || m_stopped)
        return 0;
    const double step = m_rate;
    int64_t written = 0;
    while (written < frames && !allEnded()) {
        int32_t mixed = 0;
        for (size_t i = 0; i < m_channels.size(); ++i) {
            mixed += m_channels[i].sampleAt(m_positions[i]);
            m_positions[i] += step;
        }
        samples[written++] = static_cast<int16_t>(std::clamp<int32_t>(mixed, -32768, 32767));
    }
    if (written < frames && !m_endPending) {
        m_endPending = true;
        // What was handed over last is still in the device: let it be heard first.
        later(m_output->latency(), [this] { playedToEnd(); });
    }
    return written;
}

bool EPAudioPlayer::allEnded() const
{
    for (size_t i = 0; i < m_channels.size(); ++i) {
        if (m_positions[i] < static_cast<double>(m_channels[i].length()))
            return false;
    }
    return true;
}

void EPAudioPlayer::playedToEnd()
{
    m_endPending = false;
    if (m_stopped || !m_running || !allEnded())
        return;
    reportProgress();
    pause();
    later(kRewindAfterEnd, [this] { seekToProgress(0); });
}

void EPAudioPlayer::scheduleTick(uint64_t generation)
{
    later(kTickInterval, [this, generation] {
        if (generation != m_tickGeneration || !m_running)
            return;
        reportProgress();
        scheduleTick(generation);
    });
}

void EPAudioPlayer::reportProgress()
{
    if (m_progressUpdateDisabled || m_stopped)
        return;
    m_curTime = ownerSeconds();
    m_duration = ownerLengthSeconds();
    if (m_curTime > m_duration)
        m_duration = m_curTime;
    if (auto delegate = m_delegate.lock())
        delegate->audioPlayerOnCurrentTime(static_cast<float>(m_curTime), static_cast<float>(m_duration));
}

void EPAudioPlayer::later(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::weak_ptr<int> alive = m_alive;
    m_clock->schedule(delay, [alive, work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

double EPAudioPlayer::ownerSeconds() const
{
    return m_positions.empty() ? 0.0 : m_positions[0] / kSampleRate;
}

double EPAudioPlayer::ownerLengthSeconds() const
{
    return m_channels.empty() ? 0.0 : static_cast<double>(m_channels[0].length()) / kSampleRate;
}
