/*
 * Holds what the call and media recording engines share and carries their audio from the dongle to
 * the provider. The constructor gives the provider its own event-loop thread, and connectPeers()
 * must run once the engine is owned by a shared_ptr: the transcript clock and the link
 * subscription reach the engine through weak pointers. On the main thread, startClocks() and
 * stopDurationTimer() run the once-a-second duration timer, and armStopBound() and
 * disarmStopBound() run a single-shot timer that files a recording whose stop was never answered.
 * The audio gate moves from closed to awaiting to open, and back to closed, under one mutex while
 * the HID thread calls feedAudio().
 */
#include "speech/engines/KitRecordEngineBase.h"

#include "speech/params/KitRecognitionParameters.h"

#include "base/EventLoopThread.h"
#include "device/DongleKitManager.h"
#include "device/audio/KitRecordAudioProvider.h"
#include "device/protocol/CommandManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/StorageProblem.h"

#include <cerrno>

KitRecordEnginePeers KitRecordEnginePeers::shared()
{
    return {CommandManager::sharedManager().shared_from_this(), DongleKitManager::sharedPointer()};
}

KitRecordEngineBase::KitRecordEngineBase(KitRecordEnginePeers peers, const std::string& providerLabel)
    : m_peers(std::move(peers))
    , m_audioThread(EPAudioRecEngine::makeSocketThread("VskKit.audioWoringQueue." + providerLabel))
    , m_audioProvider(std::make_unique<KitRecordAudioProvider>(providerLabel, m_audioThread))
{
}

KitRecordEngineBase::~KitRecordEngineBase()
{
    // The subscriptions go first, so no link change reaches onLinkChanged() while the provider is
    // being stopped.
    m_bag.dispose();
    // Queued audio must not reach an engine that is going away.
    m_audioProvider->setDelegate({});
    m_audioProvider->stopAndWait();
}

void KitRecordEngineBase::connectPeers(const std::weak_ptr<KitRecordEngineBase>& self,
                                       const std::weak_ptr<KitRecordAudioProviderDelegate>& providerDelegate)
{
    m_audioProvider->setDelegate(providerDelegate);
    // The lambda keeps only a weak pointer, so the transcript does not keep the engine alive; once
    // the engine is gone it reads 0.
    transcript().setAudioTimeProvider([self] {
        const auto engine = self.lock();
        return engine ? engine->curAudioTime() : 0;
    });
    // Peers without a hub, such as a test's, get no earbud-link observation.
    if (!m_peers.hub)
        return;
    m_peers.hub->SPPConnectedChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([self](const bool& connected) {
            if (const auto engine = self.lock())
                engine->onLinkChanged(connected);
        })
        .disposed(m_bag);
}

void KitRecordEngineBase::setLangCode(LanguageCode code)
{
    m_langCode = code;
    transcript().setLangCode(code);
}

void KitRecordEngineBase::startClocks(std::function<void(int64_t)> tick)
{
    m_curAudioTime = 0;
    m_duration = 0;
    // The timer is made only once, so a second call zeroes the counters but keeps the first call's
    // tick until stopDurationTimer() destroys the timer.
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(1000);
        // The timer is the connection's context, so destroying m_timer also ends the ticks.
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this, tick = std::move(tick)] {
            ++m_duration;
            tick(m_duration);
        });
        m_timer->start();
    }
}

void KitRecordEngineBase::reportAudioFileFailure(int error, const std::string& folder)
{
    // Only these three errno values count as a full disk; any other failure marks the data folder
    // as unusable.
    const bool full = error == ENOSPC || error == EFBIG || error == EDQUOT;
    StorageProblem::report({full ? StorageProblem::Kind::diskFull : StorageProblem::Kind::dataFolderUnusable, folder});
}

void KitRecordEngineBase::armStopBound(std::function<void()> fileLocally)
{
    // A bound that is already armed stays as it is: its interval is not restarted and its first
    // callback is kept.
    if (m_stopBound)
        return;
    armAnswerBound(m_stopBound, kStopAnswerBound, std::move(fileLocally));
}

void KitRecordEngineBase::armAnswerBound(std::unique_ptr<QTimer>& bound, std::chrono::milliseconds interval,
                                         std::function<void()> expired)
{
    bound = std::make_unique<QTimer>();
    bound->setSingleShot(true);
    bound->setInterval(interval);
    // The lambda refers to the caller's unique_ptr, so that pointer must outlive the timer;
    // members such as m_stopBound do.
    QObject::connect(bound.get(), &QTimer::timeout, bound.get(), [&bound, expired = std::move(expired)] {
        // The timer is disarmed before `expired` runs; it goes once its signal is done.
        bound.release()->deleteLater();
        expired();
    });
    bound->start();
}

void KitRecordEngineBase::disarmStopBound()
{
    // Destroying the timer also drops its connection, so fileLocally never runs.
    m_stopBound.reset();
}

void KitRecordEngineBase::stopDurationTimer()
{
    m_timer.reset();
}

void KitRecordEngineBase::prepareTranscript()
{
    // The settings' language replaces any earlier setLangCode() choice.
    m_langCode = UserAccountManager::shared().appSetting().recordingSetting().language.wrappedValue;
    transcript().setLangCode(m_langCode);
    const auto presets = KitRecognitionParameters::presetsAtStart(m_langCode);
    transcript().setTranslationPresets(presets);
    // Per presetsAtStart(), the title is set only for a non-Chinese language, whose translation
    // targets Chinese.
    if (presets.translateEnable)
        translationMenuTitleRelay().accept(KitRecognitionParameters::translationTitle(presets.translateLanguage));
}

void KitRecordEngineBase::readOnlyRecord()
{
    // Record-only is the inverse of the convert-text-while-recording setting.
    m_onlyRecord = !UserAccountManager::shared().appSetting().recordingSetting().convertTextInRecording.wrappedValue;
}

void KitRecordEngineBase::startRecognizer(EPAudioRecEngine& recognizer) const
{
    const RecDomain domain = UserAccountManager::shared().appSetting().recordingSetting().domian.wrappedValue;
    recognizer.startWithLang(KitRecognitionParameters::languageParam(m_langCode),
                             KitRecognitionParameters::domainParam(domain));
}

void KitRecordEngineBase::applyLanguageChangePresets()
{
    auto& source = transcript();
    // The transcript's current translation state is passed in, so a Chinese language keeps its
    // chosen target.
    source.setTranslationPresets(KitRecognitionParameters::presetsAfterLanguageChange(
        m_langCode, {source.translateEnable, source.translateLanguage}));
}

void KitRecordEngineBase::awaitAudio()
{
    std::lock_guard lock(m_audioMutex);
    // Only a closed gate starts awaiting; an open gate stays open.
    if (m_audioGate == AudioGate::closed)
        m_audioGate = AudioGate::awaiting;
}

void KitRecordEngineBase::openAudio(KitRecordAudioProvider& provider)
{
    std::lock_guard lock(m_audioMutex);
    // Under the lock, so that no frame of the HID thread can overtake the awaited ones.
    for (auto& [frames, isSpeaker] : m_awaitedAudio)
        provider.enqueueRawAudioData(std::move(frames), isSpeaker);
    m_awaitedAudio.clear();
    m_awaitedBytes = 0;
    m_audioGate = AudioGate::open;
}

void KitRecordEngineBase::closeAudio()
{
    std::lock_guard lock(m_audioMutex);
    m_awaitedAudio.clear();
    m_awaitedBytes = 0;
    m_audioGate = AudioGate::closed;
}

void KitRecordEngineBase::feedAudio(KitRecordAudioProvider& provider, std::span<const uint8_t> frames, bool isSpeaker)
{
    std::lock_guard lock(m_audioMutex);
    switch (m_audioGate) {
    case AudioGate::open:
        // The span does not own the bytes, so the frame is copied before it is queued.
        provider.enqueueRawAudioData(std::vector<uint8_t>(frames.begin(), frames.end()), isSpeaker);
        break;
    case AudioGate::awaiting:
        // A frame that would pass the cap is dropped. For example, 500 frames of 40 bytes fill
        // exactly 20000 bytes, so the 501st is dropped, and so is every frame after it until the
        // gate opens or closes.
        if (m_awaitedBytes + frames.size() > kMaxAwaitedBytes)
            break;
        m_awaitedBytes += frames.size();
        m_awaitedAudio.emplace_back(std::vector<uint8_t>(frames.begin(), frames.end()), isSpeaker);
        break;
    // Audio while nothing is awaited or recording is dropped.
    case AudioGate::closed:
        break;
    }
}
