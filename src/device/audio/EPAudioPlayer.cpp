/*
 * Plays one or two recordings together: files are decoded off the main thread into
 * PlaybackChannels, and a PlaybackRender built from the channels, per-channel sample positions and
 * the rate is pulled by the output's thread. The player maps the output's played frames back to
 * positions to report progress to its delegate and to the remote-control bridge. Three generation
 * counters (load, stream, tick) make callbacks from an older load, a closed stream or a stopped
 * tick chain do nothing, and m_alive lets queued work see that the player is gone. Every change of
 * place or rate closes the stream and opens a new one from m_positions.
 */
#include "device/audio/EPAudioPlayer.h"

#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "device/audio/PulsePlaybackOutput.h"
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
// Seeks by progress stop just short of the end so that the new stream still has samples to play.
constexpr float kLastProgress = 0.999f;
// The device's clock is read in whole microseconds and may stop a sample or two short of
// the end of a drained stream.
constexpr int64_t kEndSlackFrames = EPAudioPlayer::kSampleRate / 1000;
constexpr auto kShortestEndCheck = 5ms;

// Any part the caller leaves empty gets a default: a PulsePlaybackOutput and a QtPlaybackClock.
EPAudioPlayer::Backend completed(EPAudioPlayer::Backend backend)
{
    if (!backend.output)
        backend.output = std::make_unique<PulsePlaybackOutput>();
    if (!backend.clock)
        backend.clock = std::make_shared<QtPlaybackClock>();
    return backend;
}

int64_t samplesOf(double seconds)
{
    // Negative times become 0 and fractions of a sample round down: 2.5 s gives floor(2.5 ×
    // kSampleRate) samples, −1 s gives 0.
    return static_cast<int64_t>(std::floor(std::max(0.0, seconds) * EPAudioPlayer::kSampleRate));
}
} // namespace

EPAudioPlayer::EPAudioPlayer(const std::string& ownerFileURL, const std::string& otherFileURL, Backend backend)
{
    backend = completed(std::move(backend));
    m_output = std::move(backend.output);
    m_clock = std::move(backend.clock);
    m_paths = {ownerFileURL, otherFileURL};
    // The channel set is sized to the paths before loading, so loaded() can place each decoded
    // file by its index.
    m_channels = std::make_shared<std::vector<PlaybackChannel>>(m_paths.size());
    m_positions.assign(m_paths.size(), 0);
    load(m_paths, {0, 1});
}

EPAudioPlayer::EPAudioPlayer(const std::string& fileURL, Backend backend)
{
    backend = completed(std::move(backend));
    m_output = std::move(backend.output);
    m_clock = std::move(backend.clock);
    m_paths = {fileURL};
    m_channels = std::make_shared<std::vector<PlaybackChannel>>(1);
    m_positions.assign(1, 0);
    load(m_paths, {0});
}

EPAudioPlayer::~EPAudioPlayer()
{
    // m_alive is dropped before the stream stops, so load results, stream events and scheduled
    // work still queued find it expired and do nothing.
    m_remote.reset();
    m_alive.reset();
    if (m_output)
        m_output->stop();
}

void EPAudioPlayer::load(std::vector<std::string> paths, std::vector<size_t> indices)
{
    m_loaded = false;
    // Only the newest load may land: a later load, or stop(), bumps the generation and the older
    // result is dropped on arrival.
    const uint64_t generation = ++m_loadGeneration;
    std::weak_ptr<int> alive = m_alive;
    // Decoding an hour of audio takes a moment; the screen stays responsive meanwhile.
    base::GlobalQueue::async([this, alive, generation, paths = std::move(paths), indices = std::move(indices)] {
        std::vector<PlaybackChannel> channels;
        for (const size_t index : indices) {
            // A file that fails to decode is still stored, unplayable, so indices keep lining up
            // with channels.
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
    // A stream still reading the old files keeps them; the new ones go into a new set.
    auto next = std::make_shared<std::vector<PlaybackChannel>>(*m_channels);
    // Only the indices asked for are replaced; any other channel is kept from the current set.
    for (size_t i = 0; i < indices.size(); ++i)
        (*next)[indices[i]] = std::move(channels[i]);
    m_channels = std::move(next);
    m_loaded = true;
    // The duration comes from the owner file alone; an unplayable owner leaves it as it was.
    if ((*m_channels)[0].playable())
        m_duration = ownerLengthSeconds();
    if (m_remote)
        m_remote->trackChanged();
    if (m_playWhenLoaded) {
        m_playWhenLoaded = false;
        play();
    }
}

bool EPAudioPlayer::canSeek() const
{
    return !m_stopped && m_loaded && m_channels && !m_channels->empty() && (*m_channels)[0].playable();
}

void EPAudioPlayer::play()
{
    if (m_stopped)
        return;
    // The check runs even while loading: if m_duration is still not positive a second later, the
    // state becomes noDuration.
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
    if (!canSeek())
        return;
    startPlayback();
}

void EPAudioPlayer::startPlayback()
{
    if (m_running)
        return;
    if (m_render) {
        // Paused: the stream goes on from the very sample where it stopped.
        m_heldPositions.reset();
        m_output->resume();
    } else if (!openStream()) {
        KITLOG("the sound output cannot play the record");
        setState(noDuration);
        return;
    }
    m_running = true;
    setState(playing);
    // A new tick generation starts one chain of progress ticks and makes any earlier chain stop at
    // its next tick.
    scheduleTick(++m_tickGeneration);
    // A stream written to its end before a pause still has to be heard to it.
    checkEnd(m_streamGeneration);
}

bool EPAudioPlayer::openStream()
{
    // The render is built from the current channel set, positions and rate; a later load swaps
    // m_channels for a new set rather than changing this one.
    auto render = std::make_shared<PlaybackRender>(m_channels, m_positions, m_rate, kSampleRate);
    // Events from the stream carry this generation and are ignored once another stream is opened
    // or this one is closed.
    const uint64_t generation = ++m_streamGeneration;
    m_endWritten = false;
    std::weak_ptr<int> alive = m_alive;
    AudioPlaybackOutput::Events events;
    events.endWritten = [this, alive, generation] {
        if (alive.expired() || generation != m_streamGeneration)
            return;
        m_endWritten = true;
        checkEnd(generation);
    };
    events.failed = [this, alive, generation] {
        if (!alive.expired() && generation == m_streamGeneration)
            streamFailed();
    };
    // The output's thread pulls from the render alone; it never touches the player.
    m_render = render;
    const bool opened = m_output->start(
        kSampleRate, [render](int16_t* samples, int64_t frames) { return render->pull(samples, frames); },
        std::move(events));
    // On failure nothing is kept, so the next play tries to open a stream again.
    if (!opened)
        m_render.reset();
    return opened;
}

void EPAudioPlayer::closeStream()
{
    if (!m_render)
        return;
    m_output->stop();
    m_render.reset();
    m_heldPositions.reset();
    m_endWritten = false;
    // Bumping the generation makes any endWritten, failed or checkEnd still pending for the closed
    // stream do nothing.
    ++m_streamGeneration;
}

std::vector<int64_t> EPAudioPlayer::heardPositions()
{
    // A paused stream's positions were captured at pause; with no stream the stored positions are
    // the place; otherwise the render maps the device's heard frames back to per-channel
    // positions.
    if (m_heldPositions)
        return *m_heldPositions;
    if (!m_render)
        return m_positions;
    return m_render->positionsAt(m_output->playedFrames());
}

void EPAudioPlayer::pause()
{
    if (m_stopped)
        return;
    m_playWhenLoaded = false;
    if (!m_running)
        return;
    // The stream stays open while paused, so startPlayback() resumes it instead of opening a new
    // one; the heard positions are captured now and returned until the resume.
    m_output->pause();
    if (m_render)
        m_heldPositions = m_render->positionsAt(m_output->playedFrames());
    m_running = false;
    ++m_tickGeneration;
    reportProgress();
    setState(paused);
}

void EPAudioPlayer::stop()
{
    if (m_stopped)
        return;
    // stop() is final: pause() runs first (reporting the place if it was running), then the
    // remote, stream, device and channels are dropped and any load in flight is made stale.
    pause();
    m_stopped = true;
    m_remote.reset();
    closeStream();
    m_output->release();
    m_channels = std::make_shared<std::vector<PlaybackChannel>>();
    m_positions.clear();
    ++m_loadGeneration;
}

void EPAudioPlayer::seekToProgress(float progress)
{
    if (m_stopped)
        return;
    // Each channel seeks to the same fraction of its own length: progress 0.5 with lengths of 1000
    // and 600 samples gives 500 and 300.
    const double fraction = std::clamp(static_cast<double>(progress), 0.0, static_cast<double>(kLastProgress));
    std::vector<int64_t> positions;
    for (const auto& channel : *m_channels)
        positions.push_back(static_cast<int64_t>(std::floor(fraction * static_cast<double>(channel.length()))));
    seekAllTo(positions);
}

void EPAudioPlayer::seekToTime(float seconds)
{
    if (m_stopped)
        return;
    // Unlike a progress seek, a time seek puts every channel on the same sample.
    seekAllTo(std::vector<int64_t>(m_channels->size(), samplesOf(seconds)));
}

int64_t EPAudioPlayer::longestLength() const
{
    int64_t longest = 0;
    for (const auto& channel : *m_channels)
        longest = std::max(longest, channel.length());
    return longest;
}

bool EPAudioPlayer::seekAllTo(const std::vector<int64_t>& positions)
{
    if (!canSeek()) {
        KITLOG("seek失败!!");
        return false;
    }
    // Past the end of one file its side is silent while the longer one plays on, so a
    // position is good up to the end of the longest file.
    const int64_t longest = longestLength();
    // The stream is closed even when paused, so a paused seek leaves no stream and the next play
    // opens one from the new positions.
    closeStream();
    for (size_t i = 0; i < m_positions.size(); ++i)
        m_positions[i] = std::clamp<int64_t>(positions[i], 0, longest);
    if (m_running && !openStream()) {
        KITLOG("the sound output cannot play the record");
        m_running = false;
        ++m_tickGeneration;
        setState(paused);
    }
    KITLOG("seek成功!!");
    reportProgress();
    announceSeek();
    return true;
}

void EPAudioPlayer::playAtProgess(float progress)
{
    if (m_stopped)
        return;
    // The progress is a fraction of the owner's length: 0.25 of a 60 s owner plays from 15 s;
    // negative progress plays from 0.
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
    // The seek reports the new place at once; the ticks keep quiet for a moment after it,
    // so that none of the old place pulls the screen back.
    if (!seekAllTo(std::vector<int64_t>(m_channels->size(), samplesOf(seconds))))
        return;
    m_progressUpdateDisabled = true;
    startPlayback();
    later(kProgressQuietAfterSeek, [this] { m_progressUpdateDisabled = false; });
}

void EPAudioPlayer::updateRate(float rate)
{
    if (m_stopped)
        return;
    // Zero, negative and NaN rates all pause, since !(rate > 0) is true for each.
    if (!(rate > 0)) {
        pause();
        return;
    }
    if (rate == m_rate)
        return;
    m_rate = rate;
    if (m_render) {
        // The new rate starts where the listener is now, in a stream of its own: nothing
        // queued at the old rate is heard, nothing is skipped.
        const auto heard = heardPositions();
        closeStream();
        m_positions = heard;
        if (m_running && !openStream()) {
            KITLOG("the sound output cannot play the record");
            m_running = false;
            ++m_tickGeneration;
            setState(paused);
        }
    }
    if (m_remote)
        m_remote->rateChanged();
}

void EPAudioPlayer::replaceAssetURL(const std::string& fileURL)
{
    if (m_stopped)
        return;
    // Playback stops now and starts again after the new files load only if it was running; every
    // position goes back to 0.
    const bool wasRunning = m_running;
    closeStream();
    if (m_running) {
        m_running = false;
        ++m_tickGeneration;
    }
    m_paths[0] = fileURL;
    std::fill(m_positions.begin(), m_positions.end(), 0);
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
        m_remote->trackChanged();
}

void EPAudioPlayer::setCanReceiveRemoteControls(bool enabled)
{
    // The flag is stored even when no bridge is made; a stopped player or a disabled flag drops
    // any bridge.
    m_canReceiveRemoteControls = enabled;
    if (!enabled || m_stopped) {
        m_remote.reset();
        return;
    }
    if (m_remote)
        return;
    EPAudioPlayerRemote::Handlers handlers;
    // The handlers capture this without a guard; the bridge is reset in the destructor and in
    // stop() before the player goes.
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
    handlers.seek = [this](int64_t offset) { remoteSeek(offset); };
    handlers.setPosition = [this](int64_t position) { remoteSetPosition(position); };
    handlers.setRate = [this](double rate) { remoteSetRate(rate); };
    handlers.state = [this] { return m_state; };
    handlers.positionSeconds = [this] { return ownerSeconds(); };
    handlers.lengthSeconds = [this] { return ownerLengthSeconds(); };
    handlers.rate = [this] { return double(m_rate); };
    handlers.canSeek = [this] { return canSeek(); };
    handlers.title = [this] { return m_title; };
    m_remote = std::make_unique<EPAudioPlayerRemote>(std::move(handlers));
    // If the bridge cannot register on the session bus it is dropped and no remote control is
    // offered.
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

void EPAudioPlayer::remoteSeek(int64_t offsetMicroseconds)
{
    if (!canSeek())
        return;
    // Before the start means the start; past the end means the end, where playback stops.
    const double target = ownerSeconds() + double(offsetMicroseconds) / 1e6;
    seekToTime(static_cast<float>(std::clamp(target, 0.0, ownerLengthSeconds())));
}

void EPAudioPlayer::remoteSetPosition(int64_t positionMicroseconds)
{
    // A position outside the record is ignored, as media players do.
    const double target = double(positionMicroseconds) / 1e6;
    // Unlike remoteSeek this does not clamp: 70 s on a 60 s record does nothing.
    if (!canSeek() || target < 0 || target > ownerLengthSeconds())
        return;
    seekToTime(static_cast<float>(target));
}

void EPAudioPlayer::remoteSetRate(double rate)
{
    // Rate 0 from outside means pause; other rates are held to what is offered.
    if (!(rate > 0)) {
        pause();
        return;
    }
    // A rate outside kMinimumRate..kMaximumRate is brought to the nearer bound before updateRate.
    updateRate(static_cast<float>(std::clamp(rate, double(kMinimumRate), double(kMaximumRate))));
}

void EPAudioPlayer::announceSeek()
{
    if (m_remote)
        m_remote->seeked(static_cast<int64_t>(std::llround(ownerSeconds() * 1e6)));
}

void EPAudioPlayer::setState(uint64_t state)
{
    if (state == m_state)
        return;
    // Repeated states are not passed on; the delegate hears the new state before m_state is
    // updated.
    if (auto delegate = m_delegate.lock())
        delegate->audioPlayerOnState(state);
    m_state = state;
    if (m_remote)
        m_remote->playbackStatusChanged();
}

void EPAudioPlayer::checkEnd(uint64_t generation)
{
    if (generation != m_streamGeneration || !m_running || !m_endWritten || !m_render)
        return;
    // The gap between frames written and frames the device says it has played decides the end; a
    // gap within kEndSlackFrames counts as heard.
    const int64_t remaining = m_render->framesWritten() - m_output->playedFrames();
    if (remaining <= kEndSlackFrames) {
        playedToEnd();
        return;
    }
    // Look again when the device should have played the rest.
    const auto wait = std::max<std::chrono::milliseconds>(
        kShortestEndCheck, std::chrono::milliseconds(remaining * 1000 / kSampleRate));
    later(wait, [this, generation] { checkEnd(generation); });
}

void EPAudioPlayer::playedToEnd()
{
    // Asking for the positions at the largest frame count gives the place at the end of everything
    // written, kept after the stream closes.
    m_positions = m_render->positionsAt(std::numeric_limits<int64_t>::max());
    closeStream();
    m_running = false;
    ++m_tickGeneration;
    reportProgress();
    setState(paused);
    // Half a second after the end the player rewinds to the start, paused.
    later(kRewindAfterEnd, [this] { seekToProgress(0); });
}

void EPAudioPlayer::streamFailed()
{
    KITLOG("the sound output dropped the record's stream");
    // The heard place is kept before the stream is closed, so a later play continues from there.
    m_positions = heardPositions();
    closeStream();
    // A paused stream that fails only loses its stream and keeps its place; state and ticks are
    // left alone.
    if (!m_running)
        return;
    m_running = false;
    ++m_tickGeneration;
    reportProgress();
    setState(paused);
}

void EPAudioPlayer::scheduleTick(uint64_t generation)
{
    later(kTickInterval, [this, generation] {
        // Each tick reschedules itself; a bumped tick generation or a pause ends the chain at its
        // next firing.
        if (generation != m_tickGeneration || !m_running)
            return;
        if (!m_progressUpdateDisabled)
            reportProgress();
        scheduleTick(generation);
    });
}

void EPAudioPlayer::reportProgress()
{
    if (m_stopped)
        return;
    m_curTime = ownerSeconds();
    m_duration = ownerLengthSeconds();
    // The reported duration is never less than the reported time, which can pass the owner's
    // length when the other file is longer.
    if (m_curTime > m_duration)
        m_duration = m_curTime;
    if (auto delegate = m_delegate.lock())
        delegate->audioPlayerOnCurrentTime(static_cast<float>(m_curTime), static_cast<float>(m_duration));
}

void EPAudioPlayer::later(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::weak_ptr<int> alive = m_alive;
    // Work runs on the clock only while the player lives; it captures this, so the alive check
    // guards every delayed call.
    m_clock->schedule(delay, [alive, work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

double EPAudioPlayer::ownerSeconds()
{
    const auto positions = heardPositions();
    // Time is read from the owner channel's heard position; no positions, as after stop(), gives
    // 0.
    return positions.empty() ? 0.0 : static_cast<double>(positions[0]) / kSampleRate;
}

double EPAudioPlayer::ownerLengthSeconds() const
{
    return !m_channels || m_channels->empty() ? 0.0 : static_cast<double>((*m_channels)[0].length()) / kSampleRate;
}
