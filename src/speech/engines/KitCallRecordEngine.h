#pragma once

#include "speech/EPAudioRecEngine.h"
#include "speech/EPAudioRecEngineDelegate.h"
#include "speech/datasource/KitCallRecordDataSource.h"
#include "speech/engines/KitCallRecordDelegate.h"
#include "speech/engines/KitRecordEngineBase.h"
#include "speech/engines/VolumeLevelBatch.h"

#include "device/audio/KitRecordAudioProvider.h"
#include "device/protocol/CommandManagerHFPDelegate.h"

#include <memory>
#include <optional>

// Records the phone call the earbuds carry: the dongle's answers and both audio channels
// arrive from the command protocol; the provider decodes and files them; each channel
// streams to its own recognition client (the other party, the own side); the pieces
// become the call transcript; the start and the end are announced with
// "KitCallRecordStartNotification" and "KitCallRecordStopNotification".
//
// One per process, made and used on the main thread. The record is filed only after
// the provider has flushed and closed both channel files; a recording stopped before
// either channel got audio files nothing and announces no record.
class KitCallRecordEngine : public KitRecordEngineBase,
                            public CommandManagerHFPDelegate,
                            public KitRecordAudioProviderDelegate,
                            public EPAudioRecEngineDelegate,
                            public std::enable_shared_from_this<KitCallRecordEngine> {
public:
    static constexpr AudioProviderSourceType sourceType = AudioProviderSourceType::Call;

    static KitCallRecordEngine& shared();
    // The instance if one was made; none before the first use.
    static std::shared_ptr<KitCallRecordEngine> existing();
    // Replaces the instance with one over the given peers; none drops it.
    static void resetForTesting(std::optional<KitRecordEnginePeers> peers);

    KitCallRecordDataSource& dataSource() { return *m_dataSource; }
    EPAudioRecEngine& speakerRecEngine() { return *m_speakerRecEngine; }
    EPAudioRecEngine& micRecEngine() { return *m_micRecEngine; }
    void setDelegate(std::weak_ptr<KitCallRecordDelegate> delegate) { m_delegate = std::move(delegate); }

    // A call recording was asked for and has not ended yet.
    bool sessionWorking() const { return m_sessionWorking; }
    void setSessionWorking(bool working) { m_sessionWorking = working; }

    // What the record buttons do: ask the dongle to start or stop recording the call.
    void startCallRecord();
    void stopCallRecord();
    // After a language menu wrote langCode: restarts recognition in the new language.
    void languageDidChange();

    void stopAndFile() override;
    bool holdsUnfiledRecording() const override { return m_recording || m_closing; }

    // CommandManagerHFPDelegate.
    void callRecordStartResult(bool status) override;
    void callRecordStopResult(bool status) override;
    void onCallRecordEnd() override;
    void onCallRecordData(std::span<const uint8_t> data, bool isSpeaker) override;

    // KitRecordAudioProviderDelegate, on the provider's queue.
    void onAudioData(const std::vector<uint8_t>& data, int64_t pcmSize, bool isSpeaker) override;
    void onVolumeChanged(const std::vector<double>& volumes, bool isSpeaker) override;
    // The audio can no longer be kept: the user is told, and the recording stops and is filed.
    void onAudioFileFailed(int error, const std::string& folder) override;

    // EPAudioRecEngineDelegate.
    void recEngineDidReceiveResult(EPAudioRecEngine& engine, const EPRecResultModel& result) override;
    void recEngineDidDropSession(EPAudioRecEngine& engine) override;
    void recEngineDidClosedWithCode(EPAudioRecEngine& engine, int64_t code, const std::string& reason,
                                    bool wasClean) override;
    std::optional<uint64_t> getCurAudioOffset() override;
    bool isOnSessionWorking() override { return m_sessionWorking; }

protected:
    KitTranscriptDataSource& transcript() override { return *m_dataSource; }

private:
    template <class> friend class KitRecordEngineRegistry;
    static std::shared_ptr<KitCallRecordEngine> make(KitRecordEnginePeers peers);
    explicit KitCallRecordEngine(KitRecordEnginePeers peers);
    void init();
    void runStartSequence();
    void runStopSequence(const char* trigger);
    void finishStop();
    void onLinkChanged(bool connected) override;
    void onCallStateChanged(bool inCall);

    std::unique_ptr<KitCallRecordDataSource> m_dataSource;
    std::unique_ptr<EPAudioRecEngine> m_speakerRecEngine;
    std::unique_ptr<EPAudioRecEngine> m_micRecEngine;
    std::weak_ptr<KitCallRecordDelegate> m_delegate;
    // The levels on their way to the screen, at the pace it is painted.
    std::unique_ptr<VolumeLevelBatch> m_volumes;
    bool m_sessionWorking = false;
    // The stop is waiting for the provider to close the files.
    bool m_closing = false;
    // A start result that came while the previous record was being filed.
    bool m_startAfterClosing = false;
    // A stop went unanswered and the record was filed without it: its answer, should it
    // still come, must not end the next recording.
    bool m_lateStopAnswerDue = false;
};
