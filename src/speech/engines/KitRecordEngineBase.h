#pragma once

#include "speech/EPAudioRecEngine.h"
#include "speech/datasource/KitTranscriptDataSource.h"

#include "base/rx/Disposable.h"
#include "foundation/account/LanguageCode.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

class CommandManager;
class DongleKitManager;

// The dongle protocol and the device-state hub an engine works with: the process's own,
// or a test's.
struct KitRecordEnginePeers {
    std::shared_ptr<CommandManager> commands;
    std::shared_ptr<DongleKitManager> hub;

    static KitRecordEnginePeers shared();
};

// What the call and the media recording engines share: the duration timer, the audio
// clock, the recognition language and how it starts the recognition clients and presets
// translation. Main thread, except the audio clock, which the provider's queue advances.
class KitRecordAudioProvider;
class KitRecordAudioProviderDelegate;
namespace base {
class EventLoopThread;
}

class KitRecordEngineBase {
public:
    // How long a stop waits for the dongle's answer before the record is filed without
    // it: a dongle that never answers must not keep a recording, and its file, open.
    static constexpr std::chrono::milliseconds kStopAnswerBound {2000};

    virtual ~KitRecordEngineBase();

    // What quitting asks of a running recording: stop it through the dongle; it is filed
    // when the dongle answers, or at the latest after kStopAnswerBound.
    virtual void stopAndFile() = 0;
    // A recording is running, or stopped and not yet filed.
    virtual bool holdsUnfiledRecording() const = 0;

    int64_t duration() const { return m_duration; }
    // Milliseconds of audio received since the recording began.
    int64_t curAudioTime() const { return m_curAudioTime.load(); }
    LanguageCode langCode() const { return m_langCode; }
    // A language menu's choice; languageDidChange() applies it.
    void setLangCode(LanguageCode code);
    bool recording() const { return m_recording; }
    bool onlyRecord() const { return m_onlyRecord.load(); }
    KitRecordAudioProvider& audioProvider() { return *m_audioProvider; }
    // The dongle protocol and the hub this engine works with.
    const KitRecordEnginePeers& peers() const { return m_peers; }

protected:
    KitRecordEngineBase(KitRecordEnginePeers peers, const std::string& providerLabel);

    // Wires the provider's delegate, the transcript's audio clock and the earbud link
    // (observed on the main thread) to the engine; call once it is owned by a shared_ptr.
    void connectPeers(const std::weak_ptr<KitRecordEngineBase>& self,
                      const std::weak_ptr<KitRecordAudioProviderDelegate>& providerDelegate);
    virtual void onLinkChanged(bool connected) = 0;

    virtual KitTranscriptDataSource& transcript() = 0;

    // Zeroes the clocks and ticks once a second with the elapsed seconds.
    void startClocks(std::function<void(int64_t)> tick);
    // Files the recording through `fileLocally` when no answer to the stop just sent has
    // come within kStopAnswerBound; an answer (or any other end) disarms it first.
    void armStopBound(std::function<void()> fileLocally);
    void disarmStopBound();
    // Arms `bound` to call `expired` once after `interval`, unless it is reset first; the
    // timer is let go before `expired` runs, so `expired` may arm it again.
    static void armAnswerBound(std::unique_ptr<QTimer>& bound, std::chrono::milliseconds interval,
                               std::function<void()> expired);
    bool stopBoundArmed() const { return m_stopBound != nullptr; }
    void stopDurationTimer();
    // Takes the language from the settings and presets the transcript's translation.
    void prepareTranscript();
    void startRecognizer(EPAudioRecEngine& recognizer) const;
    void applyLanguageChangePresets();
    // Tells the user why the audio is no longer kept (errno of the failed file operation).
    static void reportAudioFileFailure(int error, const std::string& folder);
    void advanceAudioTime(int64_t pcmBytes) { m_curAudioTime.fetch_add(pcmBytes / 32); }
    void readOnlyRecord();

    // The dongle starts sending audio as soon as it answers a start command, while the
    // answer still travels to the main thread where the provider is started. Audio that
    // arrives while a start is awaited is kept and goes to the provider right after its
    // start; audio while nothing is recording or awaited is dropped. The HID thread
    // feeds; the main thread awaits, opens and closes.
    void awaitAudio();
    // Call right after the provider's start was queued.
    void openAudio(KitRecordAudioProvider& provider);
    void closeAudio();
    void feedAudio(KitRecordAudioProvider& provider, std::span<const uint8_t> frames, bool isSpeaker);

    KitRecordEnginePeers m_peers;
    // Runs the provider's queue and the sockets of the engine's recognition clients: the
    // audio is decoded, filed and sent in one wake-up.
    std::shared_ptr<base::EventLoopThread> m_audioThread;
    std::unique_ptr<KitRecordAudioProvider> m_audioProvider;
    bool m_recording = false;
    base::rx::DisposeBag m_bag;

private:
    int64_t m_duration = 0;
    std::atomic<int64_t> m_curAudioTime {0};
    std::atomic<bool> m_onlyRecord {false};
    LanguageCode m_langCode = LanguageCode::cn;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<QTimer> m_stopBound;

    enum class AudioGate { closed, awaiting, open };
    // Five seconds of both channels in 40-byte frames: more means the start never came.
    static constexpr size_t kMaxAwaitedBytes = 2 * 250 * 40;
    std::mutex m_audioMutex;
    AudioGate m_audioGate = AudioGate::closed;
    std::vector<std::pair<std::vector<uint8_t>, bool>> m_awaitedAudio;
    size_t m_awaitedBytes = 0;
};
