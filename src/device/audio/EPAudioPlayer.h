#pragma once

#include "device/audio/AudioPlaybackOutput.h"
#include "device/audio/EPAudioPlayerDelegate.h"
#include "device/audio/PlaybackChannel.h"
#include "device/audio/PlaybackClock.h"
#include "device/audio/PlaybackRender.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EPAudioPlayerRemote;

// Plays the audio of one record: a call record's two files (the user's own side, the
// "owner", and the other party) as one recording, or a media record's one file.
//
// Both files are mixed into one stream, so they cannot drift apart: each file has its own
// position, and every sample of the stream moves both by the same amount. At a rate other
// than 1 the stream is time-stretched with its pitch kept. The owner is the master:
// position, duration and state are read from it. The position is what has been heard, by
// the sound device's clock.
//
// Everything runs on the main thread, as do the delegate calls. After stop() the player
// holds no files and every call does nothing.
class EPAudioPlayer {
public:
    static constexpr int kSampleRate = 16000;

    enum State : uint64_t { initial = 0, playing = 1, paused = 2, noDuration = 3 };

    // Where the player plays and whose timers it runs on; the defaults are the sound
    // server and the event loop.
    struct Backend {
        std::unique_ptr<AudioPlaybackOutput> output;
        std::shared_ptr<PlaybackClock> clock;
    };

    // A two-file record: the microphone file as the owner, the far end as the other.
    EPAudioPlayer(const std::string& ownerFileURL, const std::string& otherFileURL, Backend backend = {});
    // A one-file record.
    explicit EPAudioPlayer(const std::string& fileURL, Backend backend = {});
    ~EPAudioPlayer();

    EPAudioPlayer(const EPAudioPlayer&) = delete;
    EPAudioPlayer& operator=(const EPAudioPlayer&) = delete;

    void play();
    void pause();
    // Pauses and lets go of the files for good.
    void stop();
    // Each file to the fraction (at most 0.999) of its own length.
    void seekToProgress(float progress);
    // Both files to the same time, playing or not as before.
    void seekToTime(float seconds);
    // Plays from the fraction of the owner's length.
    void playAtProgess(float progress);
    // Plays from a time; progress stays quiet for a moment so that a stale tick cannot
    // pull the screen back.
    void playAtTime(float seconds);
    void updateRate(float rate);
    // Plays another file as the owner.
    void replaceAssetURL(const std::string& fileURL);

    const std::string& title() const { return m_title; }
    void setTitle(const std::string& title);
    std::weak_ptr<EPAudioPlayerDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<EPAudioPlayerDelegate> delegate) { m_delegate = std::move(delegate); }
    uint64_t state() const { return m_state; }
    // The last reported position; heardTime() asks the sound device.
    double curTime() const { return m_curTime; }
    // The owner's position as heard right now, in seconds.
    double heardTime() { return ownerSeconds(); }
    double duration() const { return m_duration; }
    float rate() const { return m_rate; }
    bool progressUpdateDisabled() const { return m_progressUpdateDisabled; }

    // Whether the desktop's media keys and players' applets (MPRIS) may play and pause
    // the player. The player is on the session bus only while this is true.
    bool canReceiveRemoteControls() const { return m_canReceiveRemoteControls; }
    void setCanReceiveRemoteControls(bool enabled);

    // True once every file has been read (or has failed to).
    bool isLoaded() const { return m_loaded; }
    // True when the owner file can be played: it has a length to seek in.
    bool canSeek() const;

    // The rates the desktop's players may ask for.
    static constexpr float kMinimumRate = 0.5f;
    static constexpr float kMaximumRate = 2.0f;

private:
    void load(std::vector<std::string> paths, std::vector<size_t> indices);
    void loaded(std::vector<size_t> indices, std::vector<PlaybackChannel> channels);
    void startPlayback();
    bool openStream();
    void closeStream();
    void setState(uint64_t state);
    bool seekAllTo(const std::vector<int64_t>& positions);
    std::vector<int64_t> heardPositions();
    void checkEnd(uint64_t generation);
    void playedToEnd();
    void streamFailed();
    void scheduleTick(uint64_t generation);
    // Tells the delegate where the owner is now; ticks skip it while progress is quiet,
    // a pause, a seek or the end never do.
    void reportProgress();
    void later(std::chrono::milliseconds delay, std::function<void()> work);
    double ownerSeconds();
    double ownerLengthSeconds() const;
    int64_t longestLength() const;
    void remotePlayPause();
    void remoteStop();
    void remoteSeek(int64_t offsetMicroseconds);
    void remoteSetPosition(int64_t positionMicroseconds);
    void remoteSetRate(double rate);
    void announceSeek();

    std::unique_ptr<AudioPlaybackOutput> m_output;
    std::shared_ptr<PlaybackClock> m_clock;
    // Delayed work and loads check this so that they never reach a destroyed player.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    std::vector<std::string> m_paths;
    std::shared_ptr<std::vector<PlaybackChannel>> m_channels;
    // Where each file stands while no stream is open; with a stream, its start.
    std::vector<int64_t> m_positions;
    uint64_t m_loadGeneration = 0;
    bool m_loaded = false;
    bool m_playWhenLoaded = false;

    bool m_stopped = false;
    // The stream from m_positions on, open while playing and while paused (corked).
    std::shared_ptr<PlaybackRender> m_render;
    bool m_running = false;
    // Where a pause left the stream: what the screen, curTime and the desktop's players
    // all read until it goes on, however the device's clock settles meanwhile.
    std::optional<std::vector<int64_t>> m_heldPositions;
    // The stream's last sample has been handed to the output.
    bool m_endWritten = false;
    // Counts streams and pauses: an end check or a tick of an earlier one does nothing.
    uint64_t m_streamGeneration = 0;
    uint64_t m_tickGeneration = 0;

    bool m_canReceiveRemoteControls = false;
    bool m_progressUpdateDisabled = false;
    float m_rate = 1.0f;
    std::string m_title;
    std::weak_ptr<EPAudioPlayerDelegate> m_delegate;
    uint64_t m_state = initial;
    double m_curTime = 0;
    double m_duration = 0;

    std::unique_ptr<EPAudioPlayerRemote> m_remote;
};
