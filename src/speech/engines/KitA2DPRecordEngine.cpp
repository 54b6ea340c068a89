#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitRecordEngineRegistry.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/protocol/CommandManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/log/LogHelper.h"

KitA2DPRecordEngine& KitA2DPRecordEngine::shared()
{
    return KitRecordEngineRegistry<KitA2DPRecordEngine>::shared();
}

std::shared_ptr<KitA2DPRecordEngine> KitA2DPRecordEngine::existing()
{
    return KitRecordEngineRegistry<KitA2DPRecordEngine>::existing();
}

void KitA2DPRecordEngine::resetForTesting(std::optional<KitRecordEnginePeers> peers)
{
    KitRecordEngineRegistry<KitA2DPRecordEngine>::reset(std::move(peers));
}

std::shared_ptr<KitA2DPRecordEngine> KitA2DPRecordEngine::make(KitRecordEnginePeers peers)
{
    std::shared_ptr<KitA2DPRecordEngine> engine(new KitA2DPRecordEngine(std::move(peers)));
    engine->init();
    return engine;
}

KitA2DPRecordEngine::KitA2DPRecordEngine(KitRecordEnginePeers peers)
    : KitRecordEngineBase(std::move(peers), "a2dp")
    , m_dataSource(std::make_unique<KitA2DPDataSource>())
    , m_recEngine(std::make_unique<EPAudioRecEngine>(m_audioThread))
{
}

void KitA2DPRecordEngine::init()
{
    const std::weak_ptr<KitA2DPRecordEngine> weakSelf = weak_from_this();
    connectPeers(weakSelf, weakSelf);
    m_recEngine->setMinVad(KitRecognitionParameters::kMediaMinVad);
    m_recEngine->setDelegate(weakSelf);
}

void KitA2DPRecordEngine::setDelegate(std::weak_ptr<KitA2DPRecordDelegate> delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

void KitA2DPRecordEngine::openSession()
{
    if (!m_peers.commands)
        return;
    m_requestedWatch = true;
    // The dongle tells the play state again for this watch.
    m_mediaPlaying = false;
    m_peers.commands->setA2dpDelegate(weak_from_this());
    m_peers.commands->observeA2dpPlayState(true);
}

void KitA2DPRecordEngine::closeSession()
{
    if (!m_peers.commands)
        return;
    m_requestedWatch = false;
    m_mediaPlaying = false;
    m_peers.commands->setA2dpDelegate(weak_from_this());
    if (!m_sessionWorking) {
        m_peers.commands->stopA2dpRecord();
        m_peers.commands->observeA2dpPlayState(false);
        return;
    }
    sendStop();
    m_peers.commands->observeA2dpPlayState(false);
    const std::weak_ptr<KitA2DPRecordEngine> weakSelf = weak_from_this();
    armStopBound([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self || !self->m_sessionWorking)
            return;
        KITLOG("media recording stop unanswered by the dongle; filed without it");
        self->runCloseSequence("stop unanswered");
    });
}

void KitA2DPRecordEngine::stopAndFile()
{
    if (m_sessionWorking)
        closeSession();
}

void KitA2DPRecordEngine::onA2dpPlayObserve(bool status)
{
    // The answer confirms the last request; it opens or closes only towards that state,
    // so a late "watch off" after a record already ended cannot open another.
    if (!m_requestedWatch) {
        KITLOG("play-state watch answer without a request; ignored", status ? "YES" : "NO");
        return;
    }
    if (*m_requestedWatch && !m_sessionWorking)
        runOpenSequence();
    else if (!*m_requestedWatch && m_sessionWorking)
        runCloseSequence("watch off");
}

void KitA2DPRecordEngine::runOpenSequence()
{
    if (m_closing) {
        m_openAfterClosing = true;
        return;
    }
    const std::weak_ptr<KitA2DPRecordEngine> weakSelf = weak_from_this();
    startClocks([weakSelf](int64_t seconds) {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        std::shared_ptr<KitA2DPRecordDelegate> delegate;
        {
            std::lock_guard lock(self->m_delegateMutex);
            delegate = self->m_delegate.lock();
        }
        if (delegate)
            delegate->durationDidChange(seconds);
    });
    prepareTranscript();
    m_dataSource->startNewRecord();
    m_saveData = m_dataSource->shouldSaveData();
    m_sessionWorking = true;
    // Media that already plays is recorded from the start, not from its next change.
    followPlayState();
    base::NotificationCenter::defaultCenter().post(KitA2DPRecordStartNotification);
}

void KitA2DPRecordEngine::onA2dpPlayStateChange(bool playing)
{
    // The state is kept for the watch asked for: the dongle tells it as soon as it starts
    // watching, which may be before its answer has opened the record, or while the
    // previous record is still being filed.
    if (!m_requestedWatch.value_or(false))
        return;
    m_mediaPlaying = playing;
    // A stretch whose start went unanswered ends here; the next one starts again.
    if (!playing)
        m_stretchGivenUp = false;
    followPlayState();
}

void KitA2DPRecordEngine::followPlayState()
{
    if (!m_sessionWorking || !m_peers.commands)
        return;
    const bool playing = m_mediaPlaying;
    if (playing && !m_recording && !m_startAwaited && !m_stretchGivenUp && m_stopAnswersAwaited == 0)
        sendStart();
    else if (!playing && m_recording)
        sendStop();
}

void KitA2DPRecordEngine::sendStart()
{
    awaitAudio();
    m_startAwaited = true;
    m_peers.commands->startA2dpRecord();
    armAnswerBound(m_startBound, kStartAnswerBound, [this] { giveUpStart(); });
}

void KitA2DPRecordEngine::giveUpStart()
{
    if (!m_startAwaited)
        return;
    KITLOG("media recording start unanswered by the dongle; stretch not recorded");
    m_startAwaited = false;
    m_stretchGivenUp = true;
    closeAudio();
    // The dongle may have started all the same and only its answer was lost: it is stopped
    // before any new start. Should the answer still come, it comes before the stop's.
    if (m_stopAnswersAwaited == 0)
        sendStop();
}

void KitA2DPRecordEngine::disarmStartBound()
{
    m_startBound.reset();
}

void KitA2DPRecordEngine::sendStop()
{
    ++m_stopAnswersAwaited;
    m_peers.commands->stopA2dpRecord();
}

void KitA2DPRecordEngine::a2dpRecordStartResult(bool status)
{
    if (!m_startAwaited) {
        // The answer to a start given up on (the stop sent then ends what it started), to a
        // start of a record already closed, or a start of the dongle's own: it opens no
        // stretch, least of all in a record that did not ask for it.
        KITLOG("media recording start answer with no start awaited; ignored", status ? "YES" : "NO");
        return;
    }
    m_startAwaited = false;
    disarmStartBound();
    if (!status) {
        KITLOG("media recording start refused by the dongle; stretch not recorded");
        closeAudio();
        return;
    }
    if (!m_sessionWorking || m_closing) {
        // Without an open record the stretch would land in the previous record's file.
        KITLOG("media recording start result without an open record; ignored");
        closeAudio();
        return;
    }
    if (!m_mediaPlaying) {
        // The media stopped while the start was on its way: the dongle would record while
        // nothing plays. It is stopped at once, unless a stop sent since is on its way.
        KITLOG("media recording started after the media stopped; stopped again");
        closeAudio();
        if (m_stopAnswersAwaited == 0)
            sendStop();
        return;
    }
    m_audioProvider->setShouldSaveData(m_saveData);
    const auto& record = m_dataSource->recordModel();
    // The same record id each time: later stretches append to the same file.
    m_audioProvider->startWithRecordID(record && record->recordId ? *record->recordId : "12",
                                       AudioProviderSourceType::Media);
    openAudio(*m_audioProvider);
    readOnlyRecord();
    if (!onlyRecord())
        startRecognizer(*m_recEngine);
    m_recording = true;
}

void KitA2DPRecordEngine::a2dpRecordStopResult(bool)
{
    if (m_stopAnswersAwaited == 0) {
        KITLOG("media stop answer for a record already closed; ignored");
        return;
    }
    --m_stopAnswersAwaited;
    if (m_recording)
        stopStretch();
    // The dongle's stream has ended: media that plays again meanwhile starts a stretch now.
    followPlayState();
}

void KitA2DPRecordEngine::stopStretch()
{
    closeAudio();
    m_audioProvider->stop();
    m_recEngine->stop();
    m_recording = false;
    m_dataSource->finishCurrentSentence();
}

void KitA2DPRecordEngine::onA2dpRecordEnd()
{
    runCloseSequence("record end");
}

void KitA2DPRecordEngine::onLinkChanged(bool connected)
{
    if (connected)
        return;
    // Whatever was asked of the dongle will not be answered now.
    m_requestedWatch.reset();
    m_mediaPlaying = false;
    m_startAwaited = false;
    m_stretchGivenUp = false;
    disarmStartBound();
    if (m_sessionWorking)
        runCloseSequence("link lost");
}

void KitA2DPRecordEngine::runCloseSequence(const char* trigger)
{
    if (!m_sessionWorking) {
        KITLOG(std::string("media recording close (") + trigger + ") without an open record; skipped");
        return;
    }
    disarmStopBound();
    if (m_recording)
        stopStretch();
    // Answers still due belong to this record: it is closed without them. The next record
    // opens on the answer to its watch, which the dongle sends after all of them.
    m_startAwaited = false;
    disarmStartBound();
    closeAudio();
    m_stretchGivenUp = false;
    m_stopAnswersAwaited = 0;
    m_sessionWorking = false;
    stopDurationTimer();
    m_closing = true;
    const std::weak_ptr<KitA2DPRecordEngine> weakSelf = weak_from_this();
    // Filing reads the file: wait until the provider has written what it still holds.
    m_audioProvider->stop([weakSelf] {
        base::MainQueue::async([weakSelf] {
            if (const auto self = weakSelf.lock())
                self->finishClose();
        });
    });
}

void KitA2DPRecordEngine::finishClose()
{
    // Nothing is filed when saving is off or nothing was heard; then no record is announced.
    const bool filed = m_dataSource->close();
    m_closing = false;
    // Everything is settled before it is announced: the live text is cleared and the
    // record filed when the observers hear of the end.
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    if (filed && m_peers.hub)
        m_peers.hub->newRecordGenerateSubject.onNext(std::monostate {});
    base::NotificationCenter::defaultCenter().post(KitA2DPRecordStopNotification);
    if (m_openAfterClosing) {
        m_openAfterClosing = false;
        if (m_requestedWatch.value_or(false))
            runOpenSequence();
    }
}

void KitA2DPRecordEngine::onA2dpRecordData(std::span<const uint8_t> data)
{
    feedAudio(*m_audioProvider, data, true);
}

void KitA2DPRecordEngine::onAudioData(const std::vector<uint8_t>& data, int64_t pcmSize, bool)
{
    advanceAudioTime(pcmSize);
    if (!onlyRecord())
        m_recEngine->putRecordData(data);
}

void KitA2DPRecordEngine::onVolumeChanged(const std::vector<double>& volumes, bool)
{
    std::shared_ptr<KitA2DPRecordDelegate> delegate;
    {
        std::lock_guard lock(m_delegateMutex);
        delegate = m_delegate.lock();
    }
    if (delegate)
        delegate->volumesDidChange(volumes);
}

void KitA2DPRecordEngine::recEngineDidReceiveResult(EPAudioRecEngine&, const EPRecResultModel& result)
{
    m_dataSource->appendResult(result);
}

void KitA2DPRecordEngine::recEngineDidDropSession(EPAudioRecEngine&)
{
    if (m_recording)
        m_dataSource->finishCurrentSentence();
}

void KitA2DPRecordEngine::recEngineDidClosedWithCode(EPAudioRecEngine& engine, int64_t, const std::string& reason,
                                                     bool wasClean)
{
    if (wasClean || !m_recording)
        return;
    KITLOG("live text stopped: the speech service did not come back", reason);
    recEngineDidDropSession(engine);
    m_dataSource->setLiveTextStopped(true);
}

void KitA2DPRecordEngine::onAudioFileFailed(int error, const std::string& folder)
{
    const std::weak_ptr<KitA2DPRecordEngine> weakSelf = weak_from_this();
    base::MainQueue::async([weakSelf, error, folder] {
        const auto self = weakSelf.lock();
        if (!self || !self->m_sessionWorking)
            return;
        reportAudioFileFailure(error, folder);
        self->closeSession();
    });
}

std::optional<uint64_t> KitA2DPRecordEngine::getCurAudioOffset()
{
    return static_cast<uint64_t>(curAudioTime());
}

void KitA2DPRecordEngine::languageDidChange()
{
    // Only a running transcription has anything to restart.
    if (m_recording && !onlyRecord()) {
        m_recEngine->stop();
        m_dataSource->finishCurrentSentence();
        startRecognizer(*m_recEngine);
    }
    applyLanguageChangePresets();
}
