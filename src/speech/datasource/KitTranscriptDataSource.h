#pragma once

#include "speech/EPRecResultModel.h"
#include "speech/params/KitRecognitionParameters.h"
#include "speech/translation/KitRealTimeTranslator.h"

#include "foundation/KitRecordingDisplayModel.h"
#include "foundation/account/LanguageCode.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"

#include <QAbstractListModel>
#include <QSizeF>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

// The live transcript of one recording, shared by the media and the call transcript:
// recognition pieces become sentences in the record store and paragraph bubbles in a
// list, the bubble being written goes out on recordingDisplaySubject, and with
// translation on the text goes to the translation queue and its answers back into the
// sentences. A channel (one for media; the other party and the own side for a call) has
// its own open sentence and its own current bubble; a new bubble starts on a paragraph
// mark and whenever the channel changes.
//
// As a list model it shows the bubbles as they stood at the last refresh, at most one
// refresh per interval (0.2 s): a change after a quiet spell of at least the interval is
// shown at once, in the wake-up that brought it, and changes within the interval after a
// refresh are shown together at its end, so that any number of pieces in one interval
// costs one update and a lone result no wake-up of its own. An update inserts the
// bubbles begun since the last tick and reports each changed bubble as a changed row: its
// texts only, which a view repaints within the row, or with its size hint when its height
// differs from the one the view laid out, which moves the rows below it. A bubble
// is measured once, and again only after it changed, with its text cut for display as
// KitLiveBubbleText cuts it. Main thread only.
class KitTranscriptDataSource : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 200;

    enum Role {
        TranslationRole = Qt::UserRole + 1, // QString: the bubble's translations, joined
        IsSpeakerRole,                      // bool: the bubble is the other party's (or the media's)
        ShowsSpeakerLabelRole,              // bool: the cell shows whose bubble it is
    };

    ~KitTranscriptDataSource() override;

    // The recognition language; also written into the current record with the domain setting.
    LanguageCode langCode() const { return m_langCode; }
    void setLangCode(LanguageCode code);
    bool translateEnable = false;
    LanguageCode translateLanguage = LanguageCode::cn;
    void setTranslationPresets(const KitTranslationPresets& presets);

    // The record being made; none before the first start.
    const EPRecordModelPtr& recordModel() const { return m_recordModel; }
    // Every bubble, live; the list rows are the bubbles of the last refresh.
    const std::vector<std::shared_ptr<KitRecordingDisplayModel>>& recDataSource() const { return m_recDataSource; }
    const std::vector<EPSentenceModelPtr>& rawItems() const { return m_rawItems; }
    const std::optional<std::vector<EPSentenceModelPtr>>& translaingArray() const { return m_translaingArray; }
    bool dataNeedsRefresh() const { return m_dataNeedsRefresh; }
    int64_t paragraphIndex() const { return m_paragraphIndex; }
    bool shouldSaveData() const { return m_shouldSaveData; }
    // A change waits to be shown: at the end of the interval, or at once.
    bool isRefreshTimerActive() const { return m_aTimer != nullptr && (m_refreshPosted || m_aTimer->isActive()); }
    // Milliseconds of a steady clock, which times the refresh interval (tests set their own).
    void setClockForTesting(std::function<int64_t()> nowMs) { m_nowMs = std::move(nowMs); }
    const std::shared_ptr<KitRealTimeTranslator>& translator();
    // Sentences that start no later than this (ms) are tagged when they become final.
    int64_t tagEndTime = 0;

    // The recording engine's audio position (ms), which ends sentences closed before the
    // service finished them.
    void setAudioTimeProvider(std::function<int64_t()> provider) { m_audioTime = std::move(provider); }

    // The speech service did not come back: live text has stopped for this recording
    // (the audio is still recorded). Cleared when words come again or a record begins.
    bool liveTextStopped() const { return m_liveTextStopped; }
    void setLiveTextStopped(bool stopped);

    // Begins a new record: new model, empty lists, a fresh refresh timer (it runs only while
    // a change waits to be shown).
    void startNewRecord();
    // Files the record: WAV headers over the placeholders, duration, open sentences ended
    // at the duration, subtitle, the record row. Call it once the audio files are closed.
    // A recording that got neither audio nor text is not filed: its placeholder files are
    // removed. True when a record was filed (its row may still fail to be stored).
    bool close();
    // Updates the list when pieces arrived since the last update and there is a bubble.
    void refreshIfNeeded();
    // The list item of the bubble at the row (of the last refresh).
    QSizeF itemSize(int row) const;
    std::shared_ptr<KitRecordingDisplayModel> bubbleAt(int row) const;
    virtual bool showsSpeakerLabel(int row) const;

    void checkTagState(const EPSentenceModelPtr& sentence);
    void addTag(const EPSentenceModelPtr& sentence);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // The list was updated; a view keeps its last item at the bottom.
    void scrollToEndRequested();
    void liveTextStoppedChanged(bool stopped);

protected:
    struct ChannelConfig {
        uint64_t sentenceSource = 0;
        bool isSpeaker = true;
        bool translated = false;
    };
    struct Channel {
        ChannelConfig config;
        bool lastSentenceFinished = true;
        std::shared_ptr<KitRecordingDisplayModel> curDisplayModel;
        EPSentenceModelPtr lastSentence;
        EPSentenceModelPtr curSentence;
    };

    explicit KitTranscriptDataSource(std::vector<ChannelConfig> channels, QObject* parent = nullptr);

    // What a subclass decides: the new record, whether this record is stored, and the
    // files it has to give headers (the first one sets the duration).
    virtual EPRecordModelPtr makeRecordModel() const = 0;
    virtual bool readShouldSaveData() const = 0;
    virtual std::vector<std::string> audioFilePaths() const = 0;

    void appendResult(const EPRecResultModel& result, size_t channel);
    void finishCurrentSentence(size_t channel);
    Channel& channel(size_t index) { return m_channels[index]; }
    const Channel& channel(size_t index) const { return m_channels[index]; }

private:
    // Marks the list stale and has it reloaded at once or at the end of the interval.
    void needsRefresh();
    int64_t nowMs() const;
    void storeSentence(const EPSentenceModel& sentence) const;
    void applyPrefixPunctuation(const EPRecResultModel& result, const EPSentenceModelPtr& previous);
    void queueTranslation(const EPSentenceModelPtr& sentence, const std::string& text, bool isFinal);
    void receiveTranslation(const std::string& translation, bool isFinal, const tanslateTask& task);
    void publishLastBubble() const;
    void appendToBubble(const std::shared_ptr<KitRecordingDisplayModel>& bubble, const EPSentenceModelPtr& sentence);
    // The bubble, or the one that shows the sentence, must be measured again.
    void touch(const KitRecordingDisplayModel* bubble);
    void touchSentence(const EPSentenceModelPtr& sentence);
    int64_t currentAudioTime() const { return m_audioTime ? m_audioTime() : 0; }

    std::vector<Channel> m_channels;
    std::vector<std::shared_ptr<KitRecordingDisplayModel>> m_recDataSource;
    // The rows the list shows: the bubbles as they stood at the last reload.
    std::vector<std::shared_ptr<KitRecordingDisplayModel>> m_shown;
    std::vector<EPSentenceModelPtr> m_rawItems;
    std::optional<std::vector<EPSentenceModelPtr>> m_translaingArray;
    bool m_dataNeedsRefresh = false;
    int64_t m_paragraphIndex = 0;
    std::unique_ptr<QTimer> m_aTimer;
    // A refresh posted to run once the current wake-up's work is done.
    bool m_refreshPosted = false;
    // When the list was last updated; none before the record's first update.
    std::optional<int64_t> m_lastRefreshMs;
    std::function<int64_t()> m_nowMs;
    EPRecordModelPtr m_recordModel;
    LanguageCode m_langCode = LanguageCode::cn;
    std::shared_ptr<KitRealTimeTranslator> m_translator;
    bool m_shouldSaveData = true;
    std::function<int64_t()> m_audioTime;
    // Which bubble shows each sentence of the record, for the bubbles a change touches.
    std::unordered_map<const EPSentenceModel*, const KitRecordingDisplayModel*> m_bubbleOfSentence;
    // Sizes of bubbles measured since they last changed.
    mutable std::unordered_map<const KitRecordingDisplayModel*, QSizeF> m_itemSizes;
    // Bubbles changed since the last update, with the size they had before (none when they
    // had not been measured since their previous change).
    std::unordered_map<const KitRecordingDisplayModel*, std::optional<QSizeF>> m_changedSince;
    bool m_liveTextStopped = false;
};
