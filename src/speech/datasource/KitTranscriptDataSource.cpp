/*
 * Keeps the live transcript of one record as a list model for the view. appendResult turns each
 * recognition piece of a channel into a new or revised sentence and groups sentences into bubbles
 * (paragraphs). It also stores them when saving is on, queues translations and publishes the
 * newest bubble. Every change marks its bubble through touch. needsRefresh gathers changes and
 * refreshIfNeeded shows them at most once per refresh interval, so m_shown lags m_recDataSource
 * until then. startNewRecord must come first, since appends without a record are ignored. close()
 * finishes the audio files, closes open sentences and files the record.
 */
#include "speech/datasource/KitTranscriptDataSource.h"

#include "speech/layout/KitLiveBubbleText.h"
#include "speech/layout/KitTranscriptBubbleMetrics.h"

#include "foundation/Localization.h"
#include "foundation/SharedSignals.h"
#include "foundation/VeskNSDate.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPRecordFileHelper.h"
#include "foundation/records/EPSentenceTag.h"
#include "foundation/records/StorageProblem.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {

// Sentences are joined with no separator, and a missing text counts as empty.
std::string joined(const KitRecordingDisplayModel& bubble, bool translations)
{
    std::string text;
    for (const auto& sentence : bubble.sentences)
        text += translations ? sentence->translatedContent.value_or("") : sentence->content.value_or("");
    return text;
}

// Matches by isEqual, not by pointer, so another model of the same sentence counts as held.
bool holds(const std::vector<EPSentenceModelPtr>& list, const EPSentenceModelPtr& sentence)
{
    return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item->isEqual(*sentence); });
}

} // namespace

KitTranscriptDataSource::KitTranscriptDataSource(std::vector<ChannelConfig> channels, QObject* parent)
    : QAbstractListModel(parent)
{
    // Each channel starts as if its last sentence were final, so its first piece opens a new
    // sentence.
    for (const auto& config : channels)
        m_channels.push_back(Channel {config, true, nullptr, nullptr, nullptr});
}

KitTranscriptDataSource::~KitTranscriptDataSource() = default;

void KitTranscriptDataSource::setLangCode(LanguageCode code)
{
    m_langCode = code;
    // A record already begun takes the new language and rereads the domain from the settings.
    if (m_recordModel) {
        m_recordModel->language = code.rawValue();
        m_recordModel->quorDomain = UserAccountManager::shared().appSetting().recordingSetting().domian->rawValue();
    }
}

void KitTranscriptDataSource::setTranslationPresets(const KitTranslationPresets& presets)
{
    translateEnable = presets.translateEnable;
    translateLanguage = presets.translateLanguage;
}

const std::shared_ptr<KitRealTimeTranslator>& KitTranscriptDataSource::translator()
{
    if (!m_translator) {
        m_translator = KitRealTimeTranslator::create();
        // The callback holds only a QPointer, so an answer that arrives after this model is
        // destroyed is dropped.
        QPointer<KitTranscriptDataSource> weakSelf(this);
        m_translator->setCallback([weakSelf](const std::string& translation, bool isFinal, const tanslateTask& task) {
            if (weakSelf)
                weakSelf->receiveTranslation(translation, isFinal, task);
        });
    }
    return m_translator;
}

void KitTranscriptDataSource::startNewRecord()
{
    const auto& setting = UserAccountManager::shared().appSetting().recordingSetting();
    auto record = makeRecordModel();
    record->title = recordTitleString(record->createTime).toStdString();
    record->language = m_langCode.rawValue();
    record->quorDomain = setting.domian->rawValue();
    const auto& user = UserAccountManager::shared().userInfo;
    // A signed-out user leaves the record with no user id.
    if (user)
        record->userId = user->userid;
    else
        record->userId.reset();
    // noneRecognize is the reverse of the setting that converts speech to text while recording.
    record->noneRecognize = !setting.convertTextInRecording.wrappedValue;

    // All state of the previous record is cleared inside one model reset, so views drop every row
    // at once.
    beginResetModel();
    m_recordModel = std::move(record);
    m_recDataSource.clear();
    m_shown.clear();
    // An empty waiting list that exists. queueTranslation and receiveTranslation do nothing
    // without it.
    m_translaingArray.emplace();
    m_rawItems.clear();
    m_bubbleOfSentence.clear();
    m_itemSizes.clear();
    m_changedSince.clear();
    m_dataNeedsRefresh = false;
    tagEndTime = 0;
    m_paragraphIndex = 0;
    for (auto& channel : m_channels)
        channel = Channel {channel.config, true, nullptr, nullptr, nullptr};
    endResetModel();

    // A start without a close in between must not leave the previous timer running. The
    // timer runs only while a change waits for the end of an interval: changes within one
    // interval are shown together, and a record with nothing arriving keeps the thread asleep.
    m_aTimer = std::make_unique<QTimer>();
    m_aTimer->setSingleShot(true);
    connect(m_aTimer.get(), &QTimer::timeout, this, &KitTranscriptDataSource::refreshIfNeeded);
    // With no earlier refresh, needsRefresh treats the interval as passed and shows the first
    // change at once.
    m_lastRefreshMs.reset();

    // Read once per record, so changing the setting mid-record takes effect only with the next
    // record.
    m_shouldSaveData = readShouldSaveData();
    setLiveTextStopped(false);
}

void KitTranscriptDataSource::setLiveTextStopped(bool stopped)
{
    if (m_liveTextStopped == stopped)
        return;
    m_liveTextStopped = stopped;
    // Emitted only when the state really changes.
    emit liveTextStoppedChanged(stopped);
}

void KitTranscriptDataSource::appendToBubble(const std::shared_ptr<KitRecordingDisplayModel>& bubble,
                                             const EPSentenceModelPtr& sentence)
{
    bubble->sentences.push_back(sentence);
    // The map lets touchSentence find a sentence's bubble later without searching.
    m_bubbleOfSentence[sentence.get()] = bubble.get();
    touch(bubble.get());
}

void KitTranscriptDataSource::touch(const KitRecordingDisplayModel* bubble)
{
    if (bubble == nullptr)
        return;
    const auto cached = m_itemSizes.find(bubble);
    std::optional<QSizeF> before;
    // The cached size is dropped so itemSize measures the bubble again. A bubble never measured
    // leaves before empty, which refreshIfNeeded counts as resized.
    if (cached != m_itemSizes.end()) {
        before = cached->second;
        m_itemSizes.erase(cached);
    }
    // The first change since the update holds the size the view laid out.
    m_changedSince.try_emplace(bubble, before);
}

void KitTranscriptDataSource::touchSentence(const EPSentenceModelPtr& sentence)
{
    if (!sentence)
        return;
    const auto found = m_bubbleOfSentence.find(sentence.get());
    if (found != m_bubbleOfSentence.end())
        touch(found->second);
}

void KitTranscriptDataSource::storeSentence(const EPSentenceModel& sentence) const
{
    // Only updates; a sentence enters the store when appendResult creates it.
    if (m_shouldSaveData)
        EPPhoneCallPersistenceManager::sharedManager().updateSentence(sentence);
}

void KitTranscriptDataSource::applyPrefixPunctuation(const EPRecResultModel& result,
                                                     const EPSentenceModelPtr& previous)
{
    if (!result.prefixPunctuation || result.prefixPunctuation->empty() || !previous)
        return;
    // The piece's leading punctuation ends the previous sentence: "Hello" with prefix "," becomes
    // "Hello,", which is stored and re-measured.
    previous->content = previous->content.value_or("") + *result.prefixPunctuation;
    storeSentence(*previous);
    touchSentence(previous);
}

void KitTranscriptDataSource::appendResult(const EPRecResultModel& result, size_t index)
{
    // Nothing is recorded before startNewRecord or for a channel index out of range.
    if (!m_recordModel || index >= m_channels.size())
        return;
    setLiveTextStopped(false);
    Channel& ch = m_channels[index];
    // The previous piece of the same channel decides whether this piece starts a new sentence. The
    // flag then takes this piece's state.
    const bool afterFinal = ch.lastSentenceFinished;
    ch.lastSentenceFinished = result.isFinish;

    bool newParagraph = false;
    if (afterFinal) {
        // After a final piece, a new bubble starts when the list is empty, when the last bubble is
        // the other side's, or when the service asks for a split. So a mic piece after a speaker
        // bubble opens a mic bubble.
        newParagraph = m_recDataSource.empty() || m_recDataSource.back()->isSpeaker != ch.config.isSpeaker
            || result.shouldSplitParagraph;
    } else {
        // Mid-sentence, a split is honoured only when the current bubble is missing, empty, or
        // begins with a finished sentence.
        newParagraph = result.shouldSplitParagraph
            && (!ch.curDisplayModel || ch.curDisplayModel->sentences.empty()
                || ch.curDisplayModel->sentences.front()->isFinal);
    }

    bool startedParagraph = false;
    if (newParagraph) {
        ++m_paragraphIndex;
        // Because a mid-sentence paragraph needs shouldSplitParagraph, this branch is the
        // after-final case. A fresh empty bubble takes the new sentence there, while mid-sentence
        // the open sentence is moved instead.
        if (afterFinal || !result.shouldSplitParagraph) {
            auto bubble = std::make_shared<KitRecordingDisplayModel>();
            bubble->isSpeaker = ch.config.isSpeaker;
            m_recDataSource.push_back(bubble);
            ch.curDisplayModel = bubble;
            startedParagraph = true;
        } else if (ch.curDisplayModel && !ch.curDisplayModel->sentences.empty()) {
            // The open sentence begins the new paragraph: it moves into a bubble of its own.
            auto moved = ch.curDisplayModel->sentences.back();
            ch.curDisplayModel->sentences.pop_back();
            // The bubble it left got shorter, so it is re-measured. The moved sentence takes the
            // new paragraph's index.
            touch(ch.curDisplayModel.get());
            moved->paragraphIndex = static_cast<uint64_t>(m_paragraphIndex);
            auto bubble = std::make_shared<KitRecordingDisplayModel>();
            bubble->isSpeaker = ch.config.isSpeaker;
            appendToBubble(bubble, moved);
            m_recDataSource.push_back(bubble);
            ch.curDisplayModel = bubble;
            startedParagraph = true;
        }
    }

    // Without a bubble the piece has nowhere to go, but subscribers still get the newest bubble.
    if (!ch.curDisplayModel) {
        publishLastBubble();
        return;
    }

    if (afterFinal) {
        auto sentence = std::make_shared<EPSentenceModel>();
        sentence->language = m_langCode.rawValue();
        sentence->content = result.content;
        sentence->isFinal = result.isFinish;
        sentence->source = ch.config.sentenceSource;
        sentence->paragraphIndex = static_cast<uint64_t>(m_paragraphIndex);
        m_rawItems.push_back(sentence);
        // A start of 0 or less leaves audioStartOffset as it was. A negative end is clamped to 0.
        if (result.bg > 0)
            sentence->audioStartOffset = static_cast<uint64_t>(result.bg);
        // Runs while curSentence is still the sentence before this one, so the punctuation ends
        // that sentence.
        applyPrefixPunctuation(result, ch.curSentence);
        if (result.isFinish)
            sentence->audioEndOffset = static_cast<uint64_t>(std::max<int64_t>(result.ed, 0));
        // The insert dereferences the record id, which the model from makeRecordModel must carry.
        if (m_shouldSaveData)
            EPPhoneCallPersistenceManager::sharedManager().insertNewSentence(*sentence, *m_recordModel->recordId);
        // Tagging is checked only for final sentences, once their times are set.
        if (result.isFinish)
            checkTagState(sentence);
        // The previous sentence moves to lastSentence before the new one becomes current.
        ch.lastSentence = ch.curSentence;
        ch.curSentence = sentence;
        appendToBubble(ch.curDisplayModel, sentence);
    } else {
        // A revision with no sentence to revise changes nothing.
        if (!ch.curSentence) {
            publishLastBubble();
            return;
        }
        const auto& sentence = ch.curSentence;
        touchSentence(sentence);
        // A partial revision stays in memory; the store sees the sentence again when final.
        sentence->content = result.content;
        if (result.isFinish) {
            sentence->isFinal = true;
            // The paragraph index changes only when this piece has just opened a bubble for the
            // sentence.
            if (startedParagraph)
                sentence->paragraphIndex = static_cast<uint64_t>(m_paragraphIndex);
            if (result.bg > 0)
                sentence->audioStartOffset = static_cast<uint64_t>(result.bg);
            // Here curSentence is the one being finished, so the punctuation goes to lastSentence.
            applyPrefixPunctuation(result, ch.lastSentence);
            sentence->audioEndOffset = static_cast<uint64_t>(std::max<int64_t>(result.ed, 0));
            storeSentence(*sentence);
            checkTagState(sentence);
        }
    }

    needsRefresh();
    // Every revision, partial or final, is sent for a translated channel while translation is on.
    if (translateEnable && ch.config.translated && ch.curSentence)
        queueTranslation(ch.curSentence, result.content, result.isFinish);
    publishLastBubble();
}

void KitTranscriptDataSource::finishCurrentSentence(size_t index)
{
    if (!m_recordModel || index >= m_channels.size())
        return;
    Channel& ch = m_channels[index];
    const auto sentence = ch.curSentence;
    // An absent or already final sentence is left alone, so a second call does nothing.
    if (!sentence || sentence->isFinal)
        return;
    // The sentence keeps its own paragraph: with two channels the counter may already
    // belong to a paragraph of the other side.
    sentence->isFinal = true;
    // Ends at currentAudioTime(), clamped to 0, and the next piece of this channel opens a new
    // sentence.
    sentence->audioEndOffset = static_cast<uint64_t>(std::max<int64_t>(currentAudioTime(), 0));
    storeSentence(*sentence);
    touchSentence(sentence);
    ch.lastSentenceFinished = true;
    needsRefresh();
    // The latest text goes out as a final translation request.
    if (translateEnable && ch.config.translated)
        queueTranslation(sentence, sentence->content.value_or(""), true);
    // The subtitles show the sentence as closed, not as still being recognised.
    publishLastBubble();
}

void KitTranscriptDataSource::queueTranslation(const EPSentenceModelPtr& sentence, const std::string& text,
                                               bool isFinal)
{
    if (!m_translaingArray || !m_recordModel)
        return;
    auto& waiting = *m_translaingArray;
    if (isFinal && text.empty()) {
        // Nothing to translate: the sentence waits for no answer, and no partial
        // translation of words the service took back stays on it.
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](const auto& item) { return item->isEqual(*sentence); }),
                      waiting.end());
        if (sentence->translatedContent && !sentence->translatedContent->empty()) {
            sentence->translatedContent.reset();
            touchSentence(sentence);
            needsRefresh();
        }
        return;
    }
    // A sentence waits once however many revisions are sent, but the translator gets every
    // revision.
    if (!holds(waiting, sentence))
        waiting.push_back(sentence);
    // The record and sentence ids travel with the request so receiveTranslation can find the
    // sentence.
    translator()->translate(text, isFinal, m_langCode, translateLanguage, *m_recordModel->recordId,
                            *sentence->sentenceId);
}

void KitTranscriptDataSource::receiveTranslation(const std::string& translation, bool isFinal,
                                                 const tanslateTask& task)
{
    if (!m_translaingArray || m_translaingArray->empty() || !m_recordModel)
        return;
    // An answer belongs to the sentence it was asked for; one for a sentence of an earlier
    // record, or one no longer waiting, is dropped.
    if (task.recordId != m_recordModel->recordId.value_or(""))
        return;
    auto& waiting = *m_translaingArray;
    // Matched by sentence id among the sentences still waiting.
    const auto found = std::find_if(waiting.begin(), waiting.end(),
                                    [&](const auto& item) { return item->sentenceId.value_or("") == task.sentenceId; });
    if (found == waiting.end())
        return;
    const auto sentence = *found;
    // A partial answer replaces the shown translation. Only a final one marks the sentence done,
    // takes it off the waiting list and stores it.
    sentence->translatedContent = translation;
    touchSentence(sentence);
    if (isFinal) {
        sentence->transFinish = true;
        waiting.erase(found);
        ::kitLog({"remove sen", sentence->description()}, true, __FILE__, "translator", __LINE__);
        storeSentence(*sentence);
    }
    needsRefresh();
}

void KitTranscriptDataSource::publishLastBubble() const
{
    // Sends the newest bubble, changed or not, to the shared display subject.
    if (!m_recDataSource.empty())
        recordingDisplaySubject().onNext(m_recDataSource.back());
}

int64_t KitTranscriptDataSource::nowMs() const
{
    // A test clock when one is set, otherwise the steady clock in milliseconds.
    if (m_nowMs)
        return m_nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void KitTranscriptDataSource::needsRefresh()
{
    m_dataNeedsRefresh = true;
    // A running timer or a posted call already covers this change, so setting the flag is enough.
    if (!m_aTimer || m_aTimer->isActive() || m_refreshPosted)
        return;
    // A change 30 ms after the last refresh starts the timer for the interval minus 30 ms. A
    // negative gap counts as 0, so the wait never exceeds one interval.
    const int64_t since = m_lastRefreshMs ? nowMs() - *m_lastRefreshMs : kRefreshIntervalMs;
    if (since < kRefreshIntervalMs) {
        m_aTimer->start(static_cast<int>(kRefreshIntervalMs - std::max<int64_t>(since, 0)));
        return;
    }
    // After a quiet spell the change is shown in this wake-up, once the work that brought it
    // (the rest of a result, its store and translation) is done. A record closed meanwhile
    // shows nothing more; one begun meanwhile shows its own changes.
    m_refreshPosted = true;
    // The posted call checks m_aTimer, which close() resets and startNewRecord replaces.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refreshPosted = false;
            if (m_aTimer)
                refreshIfNeeded();
        },
        Qt::QueuedConnection);
}

void KitTranscriptDataSource::refreshIfNeeded()
{
    // With no bubbles the flag stays set for a later refresh.
    if (!m_dataNeedsRefresh || m_recDataSource.empty())
        return;
    m_dataNeedsRefresh = false;
    m_lastRefreshMs = nowMs();
    // Stops a timer that a change may have started after the call was posted.
    if (m_aTimer)
        m_aTimer->stop();
    // Bubbles are only ever added at the end, so the shown rows are the first bubbles.
    const int shownBefore = static_cast<int>(m_shown.size());
    const int total = static_cast<int>(m_recDataSource.size());
    // Moved out and emptied, so changes made during the emits start a new set.
    auto changed = std::move(m_changedSince);
    m_changedSince.clear();

    // A row whose height changed moves the rows below it; one that kept its height
    // changed its texts only, which a view repaints within the row.
    for (int row = 0; row < shownBefore; ++row) {
        const auto found = changed.find(m_shown[static_cast<size_t>(row)].get());
        if (found == changed.end())
            continue;
        // itemSize measures again here, because touch dropped the cached size. A bubble with no
        // earlier size counts as resized.
        const bool resized = !found->second || found->second->height() != itemSize(row).height();
        const QModelIndex at = index(row);
        if (resized)
            emit dataChanged(at, at, {Qt::DisplayRole, TranslationRole, Qt::SizeHintRole});
        else
            emit dataChanged(at, at, {Qt::DisplayRole, TranslationRole});
    }
    // New bubbles are inserted, not reported as changed, and their change entries go with the
    // discarded set.
    if (total > shownBefore) {
        beginInsertRows({}, shownBefore, total - 1);
        m_shown = m_recDataSource;
        endInsertRows();
    }
    // Requested on every refresh, even when only texts changed.
    emit scrollToEndRequested();
}

bool KitTranscriptDataSource::close()
{
    // Dropping the timer first makes an already posted refresh do nothing.
    m_aTimer.reset();
    if (!m_recordModel)
        return false;
    if (!m_shouldSaveData) {
        ::kitLog({"已设置不存储数据 跳过Save"}, true, __FILE__, "close()", __LINE__);
        return false;
    }
    const auto paths = audioFilePaths();
    // A file counts as having audio only when it is larger than the wave header.
    const bool gotAudio = std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
        return EPWAVEHelper::sizeOfAudioFile(path) > static_cast<int64_t>(EPWAVEHelper::kWaveHeaderSize);
    });
    // Ended before anything was heard (a media recording stopped before the media played,
    // a call stopped before its first frame): a record of it would hold no sound and no
    // text, only a file that cannot be played. Text without audio means the file could
    // not be written; that record is kept for its text.
    if (!gotAudio && m_rawItems.empty()) {
        KITLOG("录音未收到音频 不保存", m_recordModel->recordId.value_or(""));
        EPRecordFileHelper::shared().deleteFiles(*m_recordModel);
        return false;
    }
    // Every path gets its header with the recording sample rate before the duration is read. The
    // duration comes from the first path, so 12.5 s gives 12500 ms.
    for (const auto& path : paths)
        EPWAVEHelper::writeWaveHeaderSampleRate(path, EPWAVEHelper::kRecordingSampleRate);
    if (!paths.empty())
        m_recordModel->duration = static_cast<uint64_t>(EPWAVEHelper::duraionOfWAVFileAtPath(paths.front()) * 1000);
    for (auto& ch : m_channels) {
        const auto& sentence = ch.curSentence;
        // Only a sentence with no end yet is closed; one finished during recording keeps its end.
        if (!sentence || sentence->audioEndOffset != 0)
            continue;
        // The recording is over: an open sentence ends with it, with its latest text.
        sentence->audioEndOffset = m_recordModel->duration;
        sentence->isFinal = true;
        ch.lastSentenceFinished = true;
        storeSentence(*sentence);
    }
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    // A record without recognition gets a fixed localized label instead of the stored text.
    m_recordModel->subtitle = m_recordModel->noneRecognize
        ? Localization::localized("已录音")
        : store.refreshCallRecordTempContentIfNeed(*m_recordModel->recordId);
    // A store that cannot take the row leaves the files to the next launch, which files
    // them as a recording of its own.
    if (!store.insertNewRecord(*m_recordModel))
        StorageProblem::report({StorageProblem::Kind::storeNotWritable, store.filePath()});
    // True once the record has gone to the store, even when the store reported a problem.
    return true;
}

void KitTranscriptDataSource::checkTagState(const EPSentenceModelPtr& sentence)
{
    // A tagEndTime below 1 means no tag is running.
    if (tagEndTime < 1)
        return;
    // With tagEndTime 5000, a sentence starting at 4800 is tagged. One starting at 5200 is not
    // tagged and ends the tagging.
    if (static_cast<int64_t>(sentence->audioStartOffset) <= tagEndTime) {
        addTag(sentence);
        KITLOG("add tag " + sentence->content.value_or("") + ")");
    } else {
        tagEndTime = 0;
    }
}

void KitTranscriptDataSource::addTag(const EPSentenceModelPtr& sentence)
{
    const std::string tags = EPSentenceTag::wholeSentenceTagsString();
    // The whole-sentence tag string. The store row is updated by sentence id only when saving is
    // on.
    sentence->tags = tags;
    if (m_shouldSaveData)
        EPPhoneCallPersistenceManager::sharedManager().updateSentenceTag(tags, *sentence->sentenceId);
    sentence->isTagged = true;
    touchSentence(sentence);
}

int KitTranscriptDataSource::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the root has rows, and only bubbles already shown count.
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

std::shared_ptr<KitRecordingDisplayModel> KitTranscriptDataSource::bubbleAt(int row) const
{
    // Out of range gives null, which lets row - 1 stand for "no previous bubble".
    if (row < 0 || row >= static_cast<int>(m_shown.size()))
        return nullptr;
    return m_shown[static_cast<size_t>(row)];
}

bool KitTranscriptDataSource::showsSpeakerLabel(int) const
{
    // A single channel has no speakers to tell apart.
    return false;
}

QSizeF KitTranscriptDataSource::itemSize(int row) const
{
    const auto bubble = bubbleAt(row);
    if (!bubble)
        return {};
    // Cached per bubble until touch drops the entry.
    const auto cached = m_itemSizes.find(bubble.get());
    if (cached != m_itemSizes.end())
        return cached->second;
    // A labelled bubble's first line starts with the speaker's name, which may push the
    // text onto another line.
    const QString prefix = showsSpeakerLabel(row) ? KitTranscriptBubbleMetrics::speakerPrefix(bubble->isSpeaker) : QString();
    const KitLiveBubbleText shown = KitLiveBubbleText::make(*bubble);
    const QSizeF size = KitTranscriptBubbleMetrics::itemSize(prefix + shown.text, shown.translation);
    m_itemSizes.emplace(bubble.get(), size);
    return size;
}

QVariant KitTranscriptDataSource::data(const QModelIndex& index, int role) const
{
    const auto bubble = bubbleAt(index.row());
    if (!index.isValid() || !bubble)
        return {};
    // Display and translation texts are the bubble's sentences joined. The size hint comes from
    // itemSize.
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(joined(*bubble, false));
    case TranslationRole:
        return QString::fromStdString(joined(*bubble, true));
    case IsSpeakerRole:
        return bubble->isSpeaker;
    case ShowsSpeakerLabelRole:
        return showsSpeakerLabel(index.row());
    case Qt::SizeHintRole:
        return itemSize(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> KitTranscriptDataSource::roleNames() const
{
    // Views that look roles up by name reach the extra roles through these names.
    auto names = QAbstractListModel::roleNames();
    names[TranslationRole] = "translation";
    names[IsSpeakerRole] = "isSpeaker";
    names[ShowsSpeakerLabelRole] = "showsSpeakerLabel";
    return names;
}
