#pragma once

#include "speech/EPAudioRecEngine.h"
#include "speech/EPAudioRecEngineDelegate.h"
#include "speech/datasource/KitA2DPDataSource.h"
#include "speech/engines/KitA2DPRecordDelegate.h"
#include "speech/engines/KitRecordEngineBase.h"

#include "device/audio/KitRecordAudioProvider.h"
#include "device/protocol/CommandManagerA2dpDelegate.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// Records the media the computer plays through the earbuds. A session is one record
// that may span several stretches of playback: while the dongle watches the play state,
// the engine starts the dongle's recording whenever playback starts and stops it
// whenever playback pauses, and every stretch goes into the same record and WAV file.
// The start and the end are announced with "KitA2DPRecordStartNotification" and
// "KitA2DPRecordStopNotification".
//
// One per process, made and used on the main thread. The record is filed only after
// the provider has flushed and closed the file; a session closed before any media was
// heard files nothing, and only a filed record is announced on newRecordGenerateSubject.
class KitA2DPRecordEngine : public KitRecordEngineBase,
                            public CommandManagerA2dpDelegate,
                            public KitRecordAudioProviderDelegate,
                            public EPAudioRecEngineDelegate,
                            public std::enable_shared_from_this<KitA2DPRecordEngine> {
public:
    // How long a start waits for the dongle's answer before the stretch counts as not
    // recorded: one answer that never comes must not keep every later stretch from starting.
    static constexpr std::chrono::milliseconds kStartAnswerBound {2000};

    static KitA2DPRecordEngine& shared();
    static std::shared_ptr<KitA2DPRecordEngine> existing();
    static void resetForTesting(std::optional<KitRecordEnginePeers> peers);

    KitA2DPDataSource& dataSource() { return *m_dataSource; }
    EPAudioRecEngine& recEngine() { return *m_recEngine; }
    void setDelegate(std::weak_ptr<KitA2DPRecordDelegate> delegate);

    // A media record is open.
    bool sessionWorking() const { return m_sessionWorking; }

    // What the start and stop controls do: ask the dongle to watch the play state (the
    // answer opens the record) or to stop recording and watching (the answer closes it).
    void openSession();
    void closeSession();
    // After a language menu wrote langCode: restarts recognition in the new language.
    void languageDidChange();

    void stopAndFile() override;
    bool holdsUnfiledRecording() const override { return m_sessionWorking || m_closing; }

    // CommandManagerA2dpDelegate.
    void a2dpRecordStartResult(bool status) override;
    void a2dpRecordStopResult(bool status) override;
    void onA2dpRecordEnd() override;
    void onA2dpRecordData(std::span<const uint8_t> data) override;
    void onA2dpPlayObserve(bool status) override;
    void onA2dpPlayStateChange(bool playing) override;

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
    static std::shared_ptr<KitA2DPRecordEngine> make(KitRecordEnginePeers peers);
    explicit KitA2DPRecordEngine(KitRecordEnginePeers peers);
    void init();
    void runOpenSequence();
    // Starts or stops the dongle's recording of the open record by the play state.
    void followPlayState();
    void sendStop();
    void sendStart();
    void giveUpStart();
    void disarmStartBound();
    void stopStretch();
    void runCloseSequence(const char* trigger);
    void finishClose();
    void onLinkChanged(bool connected) override;

    std::unique_ptr<KitA2DPDataSource> m_dataSource;
    std::unique_ptr<EPAudioRecEngine> m_recEngine;
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<KitA2DPRecordDelegate> m_delegate;
    bool m_sessionWorking = false;
    // The watch state last asked of the dongle; its answer is applied only towards it.
    std::optional<bool> m_requestedWatch;
    // Whether media plays, as the dongle last told it for the watch asked for.
    bool m_mediaPlaying = false;
    // A start sent to the dongle whose answer has not come. The dongle starts its stream
    // again on a second start: what it sent of the first would stay in the record, ahead
    // of a stream that begins anew. No start is sent while a stop's answer is due either:
    // the dongle answers in order, so until then a stream it started may still be running,
    // and the answer of a start given up on may still come.
    bool m_startAwaited = false;
    // Ends the wait for the start's answer after kStartAnswerBound.
    std::unique_ptr<QTimer> m_startBound;
    // The dongle did not answer this stretch's start in time: the stretch goes unrecorded,
    // and the next one (after a pause, or in the next record) starts again.
    bool m_stretchGivenUp = false;
    // Whether this record is stored, read once when it opens.
    bool m_saveData = true;
    bool m_closing = false;
    bool m_openAfterClosing = false;
    // Stops sent to the dongle for the open record whose answers have not come. The
    // dongle's answer names no record: one that comes while none is awaited belongs to a
    // record already closed (a stop filed without its answer) and must not end a stretch
    // of the next one.
    size_t m_stopAnswersAwaited = 0;
};
