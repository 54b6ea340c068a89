/*
 * Drives a call recording from the dongle's answers to a filed record. A start runs only when the
 * dongle accepts it: runStartSequence opens the transcript, the provider and the recognizers.
 * Every way of stopping (the dongle's answer, its own end, a lost link, a failed file, an
 * unanswered stop) goes through runStopSequence, which closes the audio and waits for the provider
 * to flush before finishStop files and announces the record. m_recording, m_sessionWorking,
 * m_closing, m_startAfterClosing and m_lateStopAnswerDue keep these asynchronous answers in order,
 * so each record is filed once and an answer that belongs to a closed record does not end the next
 * one.
 */
#include "speech/engines/KitCallRecordEngine.h"
#include "speech/engines/KitRecordEngineRegistry.h"

#include "speech/engines/KitA2DPRecordEngine.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/protocol/CommandManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"

KitCallRecordEngine& KitCallRecordEngine::shared()
{
    return KitRecordEngineRegistry<KitCallRecordEngine>::shared();
}

std::shared_ptr<KitCallRecordEngine> KitCallRecordEngine::existing()
{
    return KitRecordEngineRegistry<KitCallRecordEngine>::existing();
}

void KitCallRecordEngine::resetForTesting(std::optional<KitRecordEnginePeers> peers)
{
    KitRecordEngineRegistry<KitCallRecordEngine>::reset(std::move(peers));
}

std::shared_ptr<KitCallRecordEngine> KitCallRecordEngine::make(KitRecordEnginePeers peers)
{
    // The constructor is private, so only this factory builds the engine, and init runs here
    // because weak_from_this is still empty while the constructor runs.
    std::shared_ptr<KitCallRecordEngine> engine(new KitCallRecordEngine(std::move(peers)));
    engine->init();
    return engine;
}

KitCallRecordEngine::KitCallRecordEngine(KitRecordEnginePeers peers)
    : KitRecordEngineBase(std::move(peers), "call")
    , m_dataSource(std::make_unique<KitCallRecordDataSource>())
    // Both channels' sockets on the provider's thread: their frames go out in the wake-up
    // that decoded them.
    , m_speakerRecEngine(std::make_unique<EPAudioRecEngine>(m_audioThread))
    , m_micRecEngine(std::make_unique<EPAudioRecEngine>(m_audioThread))
{
}

void KitCallRecordEngine::init()
{
    const std::weak_ptr<KitCallRecordEngine> weakSelf = weak_from_this();
    // The batch hands levels to the delegate only while both the engine and the delegate are
    // alive; a dropped delegate simply gets nothing.
    m_volumes = std::make_unique<VolumeLevelBatch>([weakSelf](const std::vector<double>& volumes) {
        const auto self = weakSelf.lock();
        if (const auto delegate = self ? self->m_delegate.lock() : nullptr)
            delegate->volumesDidChange(volumes);
    });
    connectPeers(weakSelf, weakSelf);
    m_speakerRecEngine->setMinVad(KitRecognitionParameters::kCallMinVad);
    m_speakerRecEngine->setEngineTag("对方");
    m_speakerRecEngine->setDelegate(weakSelf);
    m_micRecEngine->setMinVad(KitRecognitionParameters::kCallMinVad);
    m_micRecEngine->setEngineTag("我方");
    m_micRecEngine->setDelegate(weakSelf);
    // sourceType is the constant Call, so this engine always asks for two-channel files.
    m_dataSource->setTwoChannelFiles(sourceType == AudioProviderSourceType::Call);
    // Without a hub no call state arrives and auto-recording never starts; startCallRecord still
    // works as long as commands exist.
    if (!m_peers.hub)
        return;
    m_peers.hub->earbudsCallStateSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& inCall) {
            if (const auto self = weakSelf.lock())
                self->onCallStateChanged(inCall);
        })
        .disposed(m_bag);
}

void KitCallRecordEngine::startCallRecord()
{
    if (!m_peers.commands)
        return;
    // The delegate is registered again before each command so that the answer to it reaches this
    // engine.
    m_peers.commands->setHfpDelegate(weak_from_this());
    awaitAudio();
    m_peers.commands->startCallRecord();
    // Set before any answer: it marks a pending request, which a refusal or a lost link clears
    // again.
    m_sessionWorking = true;
}

void KitCallRecordEngine::stopCallRecord()
{
    if (!m_peers.commands)
        return;
    m_peers.commands->setHfpDelegate(weak_from_this());
    m_peers.commands->stopCallRecord();
    m_sessionWorking = false;
    // If the start is still pending there is no record yet, so there is nothing to file and no
    // stop bound to arm.
    if (!m_recording)
        return;
    const std::weak_ptr<KitCallRecordEngine> weakSelf = weak_from_this();
    // If the dongle never answers, the record is filed anyway, and m_lateStopAnswerDue makes its
    // answer ignored should it still come.
    armStopBound([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self || !self->m_recording)
            return;
        KITLOG("call recording stop unanswered by the dongle; filed without it");
        self->m_lateStopAnswerDue = true;
        self->runStopSequence("stop unanswered");
    });
}

void KitCallRecordEngine::stopAndFile()
{
    // Only a running recording is stopped; a start still awaiting its answer is left alone.
    if (m_recording)
        stopCallRecord();
}

void KitCallRecordEngine::onCallStateChanged(bool inCall)
{
    if (!inCall || m_recording)
        return;
    // One recording at a time: a call that begins while any session runs is not recorded.
    const auto media = KitA2DPRecordEngine::existing();
    // Auto-recording stays off while this engine is closing a record or the media engine holds a
    // session.
    if (m_sessionWorking || m_closing || (media && media->sessionWorking()))
        return;
    if (!UserAccountManager::shared().appSetting().recordingSetting().autoRecord.wrappedValue) {
        ::kitLog({"自动录音开关关闭 不处自动录音"}, true, __FILE__, "init()", 112);
        return;
    }
    startCallRecord();
}

void KitCallRecordEngine::onLinkChanged(bool connected)
{
    if (connected)
        return;
    // The dongle will not answer a stop now.
    m_lateStopAnswerDue = false;
    if (m_recording) {
        runStopSequence("link lost");
    } else if (m_sessionWorking) {
        // The dongle will not answer a start that was pending: the next start must work.
        KITLOG("earbud link lost while a call recording was pending; request cleared");
        m_sessionWorking = false;
        closeAudio();
    }
}

void KitCallRecordEngine::callRecordStartResult(bool status)
{
    if (!status) {
        KITLOG("call recording start refused by the dongle; nothing recorded");
        // A refusal that comes while recording leaves the running record untouched.
        if (!m_recording) {
            m_sessionWorking = false;
            closeAudio();
        }
        return;
    }
    if (m_recording) {
        KITLOG("call recording start result while recording; ignored");
        return;
    }
    // Accepted while the previous record is still being filed: finishStop runs the start once that
    // record has been announced.
    if (m_closing) {
        m_startAfterClosing = true;
        return;
    }
    runStartSequence();
}

void KitCallRecordEngine::runStartSequence()
{
    const std::weak_ptr<KitCallRecordEngine> weakSelf = weak_from_this();
    startClocks([weakSelf](int64_t seconds) {
        const auto self = weakSelf.lock();
        if (const auto delegate = self ? self->m_delegate.lock() : nullptr)
            delegate->durationDidChange(seconds);
    });
    prepareTranscript();
    m_volumes->clear();
    m_dataSource->startNewRecord();
    const auto& record = m_dataSource->recordModel();
    m_audioProvider->setShouldSaveData(true);
    // Falls back to a fixed id when the data source has no record id.
    m_audioProvider->startWithRecordID(record && record->recordId ? *record->recordId : "12", sourceType);
    openAudio(*m_audioProvider);
    readOnlyRecord();
    // In record-only mode neither recognizer starts; otherwise the mic side starts only for
    // two-channel Call recordings.
    if (!onlyRecord()) {
        startRecognizer(*m_speakerRecEngine);
        if (sourceType == AudioProviderSourceType::Call)
            startRecognizer(*m_micRecEngine);
    }
    m_recording = true;
    m_sessionWorking = true;
    base::NotificationCenter::defaultCenter().post(KitCallRecordStartNotification);
}

void KitCallRecordEngine::callRecordStopResult(bool)
{
    // Example: the stop bound fires, sets m_lateStopAnswerDue and files the record, disarming the
    // bound; the dongle's answer then arrives with no bound armed and is dropped once. If a new
    // stop's bound is armed, the answer is taken as the current stop's.
    if (m_lateStopAnswerDue && !stopBoundArmed()) {
        m_lateStopAnswerDue = false;
        KITLOG("late answer to a stop already filed without it; ignored");
        return;
    }
    m_lateStopAnswerDue = false;
    runStopSequence("stop result");
}

void KitCallRecordEngine::onCallRecordEnd()
{
    runStopSequence("record end");
}

void KitCallRecordEngine::runStopSequence(const char* trigger)
{
    if (!m_recording) {
        // A stop that crossed the device's own end, or a second trigger: the record is
        // filed once.
        KITLOG(std::string("call recording stop (") + trigger + ") while not recording; skipped");
        return;
    }
    // Disarmed first so the bound cannot fire for a record that is already closing.
    disarmStopBound();
    stopDurationTimer();
    closeAudio();
    m_recording = false;
    m_sessionWorking = false;
    // While closing, holdsUnfiledRecording stays true and start results are deferred.
    m_closing = true;
    const std::weak_ptr<KitCallRecordEngine> weakSelf = weak_from_this();
    // Filing reads the files: wait until the provider has written what it still holds.
    m_audioProvider->stop([weakSelf] {
        base::MainQueue::async([weakSelf] {
            if (const auto self = weakSelf.lock())
                self->finishStop();
        });
    });
}

void KitCallRecordEngine::finishStop()
{
    // A call stopped before its first frame files nothing, and nothing is announced.
    const bool filed = m_dataSource->close();
    m_speakerRecEngine->stop();
    if (sourceType == AudioProviderSourceType::Call)
        m_micRecEngine->stop();
    m_closing = false;
    // Everything is settled before it is announced: the live text is cleared and the
    // record filed when the observers hear of the end.
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    if (filed && m_peers.hub)
        m_peers.hub->newRecordGenerateSubject.onNext(std::monostate {});
    base::NotificationCenter::defaultCenter().post(KitCallRecordStopNotification);
    // The deferred start runs after the stop notification, so observers hear the old record end
    // before the new one starts.
    if (m_startAfterClosing) {
        m_startAfterClosing = false;
        runStartSequence();
    }
}

void KitCallRecordEngine::onCallRecordData(std::span<const uint8_t> data, bool isSpeaker)
{
    feedAudio(*m_audioProvider, data, isSpeaker);
}

void KitCallRecordEngine::onAudioData(const std::vector<uint8_t>& data, int64_t pcmSize, bool isSpeaker)
{
    // Only the mic channel advances the audio clock, so the offset follows one channel's PCM
    // rather than the sum of both.
    if (isSpeaker) {
        if (!onlyRecord())
            m_speakerRecEngine->putRecordData(data);
        return;
    }
    advanceAudioTime(pcmSize);
    if (!onlyRecord())
        m_micRecEngine->putRecordData(data);
}

void KitCallRecordEngine::onVolumeChanged(const std::vector<double>& volumes, bool isSpeaker)
{
    // Only speaker-side levels feed the volume strip; mic levels are dropped.
    if (!isSpeaker)
        return;
    m_volumes->add(volumes);
}

void KitCallRecordEngine::recEngineDidReceiveResult(EPAudioRecEngine& engine, const EPRecResultModel& result)
{
    // The engine that delivered the result decides which side of the transcript gets it.
    m_dataSource->appendResult(result, &engine == m_speakerRecEngine.get());
}

void KitCallRecordEngine::recEngineDidDropSession(EPAudioRecEngine& engine)
{
    if (m_recording)
        m_dataSource->finishSideSentence(&engine == m_speakerRecEngine.get());
}

void KitCallRecordEngine::recEngineDidClosedWithCode(EPAudioRecEngine& engine, int64_t, const std::string& reason,
                                                     bool wasClean)
{
    // A clean close, or one after the recording ended, leaves the transcript as it is.
    if (wasClean || !m_recording)
        return;
    KITLOG("live text stopped: the speech service did not come back", reason);
    recEngineDidDropSession(engine);
    m_dataSource->setLiveTextStopped(true);
}

void KitCallRecordEngine::onAudioFileFailed(int error, const std::string& folder)
{
    const std::weak_ptr<KitCallRecordEngine> weakSelf = weak_from_this();
    // Hopped to the main thread; the recording may have stopped meanwhile, and then nothing is
    // reported or stopped twice.
    base::MainQueue::async([weakSelf, error, folder] {
        const auto self = weakSelf.lock();
        if (!self || !self->m_recording)
            return;
        reportAudioFileFailure(error, folder);
        self->stopCallRecord();
    });
}

std::optional<uint64_t> KitCallRecordEngine::getCurAudioOffset()
{
    // Always returns a value, taken from the clock that mic audio advances.
    return static_cast<uint64_t>(curAudioTime());
}

void KitCallRecordEngine::languageDidChange()
{
    // Only a running transcription has anything to restart.
    if (m_recording && !onlyRecord()) {
        // Both recognizers are restarted, even though the mic side only started for two-channel
        // recordings.
        m_speakerRecEngine->stop();
        m_micRecEngine->stop();
        m_dataSource->finishCurrentSentences();
        startRecognizer(*m_speakerRecEngine);
        startRecognizer(*m_micRecEngine);
    }
    // The language presets are applied whether or not a recording runs.
    applyLanguageChangePresets();
}
