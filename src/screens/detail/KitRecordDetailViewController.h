#pragma once

#include "base/rx/Disposable.h"
#include "device/audio/EPAudioPlayer.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"
#include "screens/detail/KitDetailCell.h"
#include "screens/detail/KitDetailCellDelegate.h"
#include "screens/export/ExportManager.h"
#include "screens/export/ExportSelectType.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DetailLoadingImageView;
class KitDetailCell;
class KitWaveView;
class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QToolButton;

// The right-hand pane of the record page: one record's header, waveform and playback,
// its paragraphs by speaker with translations, the download box of a cloud-only record,
// export and delete. It follows the record list's selection and shows an empty state
// when no record (or a record that no longer exists) is chosen.
class KitRecordDetailViewController : public QWidget, public KitDetailCellDelegate {
    Q_OBJECT
public:
    static constexpr int kListTop = 140;
    static constexpr int kListWidth = 571;
    static constexpr int kLeading = 20;

    explicit KitRecordDetailViewController(QWidget* parent = nullptr);
    ~KitRecordDetailViewController() override;

    // Shows a record, or the empty state for "" and for an id with no record. The id
    // already shown (or being read) is kept as it is (playback and scroll position
    // survive). The record and its transcript are read on a worker: the page shows its
    // loading state until they arrive, and a newer selection supersedes an older one.
    void showRecord(const std::string& recordId);
    // True from a selection until its record is shown (or found missing).
    bool isLoading() const { return m_loading; }
    // From now on the announced selection is left to the owner (a page that makes one
    // detail per record).
    void stopFollowingSelection() { m_followsSelection = false; }
    // Marks the current search text in the title and scrolls to the first paragraph
    // containing it.
    void scrollToSearchMatchedRowIfNeeded();

    // Actions.
    void playbackButtonClick();
    void clickDownloadButton();
    void downloadSubmitted(int result);
    void exportButtonClick();
    void exportRecord(const std::string& path, ExportSelectType type);
    void deleteButtonClick();

    // The player of the shown record, made on first use.
    EPAudioPlayer& player() override;
    void playAtTime(float seconds) override;

    // Player and uploader callbacks (main thread).
    void audioPlayerOnCurrentTime(float current, float duration);
    void audioPlayerOnState(uint64_t state);
    void uploadStateChanged(uint64_t state, const std::string& recordId);
    void showCloudState(uint64_t state);

    // Marks the playing paragraph and sentence at t milliseconds and scrolls to it.
    void highlightPlayingSentence(int64_t t);

    // Paragraph models from a record's sentences (ordered by start): consecutive sentences
    // of one paragraph index become one model with joined content and translation.
    static std::vector<EPSentenceModelPtr> paragraphs(const std::vector<EPSentenceModelPtr>& sentences);
    // "mm:ss" with minutes uncapped; negative or non-finite times show 00:00.
    static QString timeText(double seconds);
    // The speaker prefix shown before the paragraph at index i of a list.
    static bool shouldShowName(const EPRecordModel& record, const std::vector<EPSentenceModelPtr>& list, size_t i);

    // Tests replace the sound output; the application leaves it empty.
    static std::function<EPAudioPlayer::Backend()>& playerBackendForTesting();
    // Tests answer the export sheet themselves: (folder, type), or none for cancel.
    static std::function<std::optional<std::pair<std::string, ExportSelectType>>()>& exportChoiceForTesting();
    // Tests confirm the delete sheet themselves.
    static std::function<bool()>& deleteConfirmationForTesting();
    // Runs on the worker before each read of a record (tests hold the read there).
    static std::function<void(const std::string&)>& beforeReadForTesting();

    // Read access for the record container and tests.
    const std::string& recordId() const { return m_recordId; }
    const EPRecordModelPtr& recordModel() const { return m_recordModel; }
    const std::vector<EPSentenceModelPtr>& dataSource() const { return m_dataSource; }
    // The drawn paragraph at a row of the transcript list, laid out on first use and kept
    // while the record is shown; cells() makes every row's (for small records and tests).
    KitDetailCell* cellAt(size_t row);
    int rowHeight(size_t row);
    std::vector<KitDetailCell*> cells();
    QSize itemSize(size_t index) const;
    QLabel* recordTitleLabel() const { return m_recordTitleLabel; }
    QLabel* recordCreateTimeLabel() const { return m_recordCreateTimeLabel; }
    QLabel* playerCurTimeLabel() const { return m_playerCurTimeLabel; }
    QLabel* recordDurationLabel() const { return m_recordDurationLabel; }
    QLabel* downloadLabel() const { return m_downloadLabel; }
    QFrame* downloadBox() const { return m_downloadBox; }
    QLabel* noContentLabel() const { return m_noContentLabel; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QToolButton* playbackButton() const { return m_playbackButton; }
    QLabel* cloudStateImageView() const { return m_cloudStateImageView; }
    DetailLoadingImageView* loadingImageView() const { return m_loadingImageView; }
    // The turning picture of a selection whose record is still being read.
    DetailLoadingImageView* selectionLoadingView() const { return m_selectionLoadingView; }
    KitWaveView* waveView() const { return m_waveView; }
    // The transcript list.
    QListView* scrollView() const { return m_listView; }
    bool hasPlayer() const { return m_player != nullptr; }
    int lastIndex() const { return m_lastIndex; }
    bool exportShouldDonwloadFirst() const { return m_exportShouldDonwloadFirst; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Forwarder;
    class ParagraphModel;
    class ParagraphDelegate;
    class ParagraphListView;

    struct Loads;
    // A record and its paragraphs, as read on a worker.
    struct LoadedRecord {
        EPRecordModelPtr record;
        std::vector<EPSentenceModelPtr> paragraphs;
        // What each row's height estimate measures, made with them.
        std::vector<KitDetailCell::EstimateTexts> rowTexts;
    };
    // Reads the record and its paragraphs on a worker; `done` runs on the main thread
    // unless a newer read started meanwhile or the screen is gone.
    void readRecord(const std::string& recordId, std::function<void(LoadedRecord)> done);
    void showLoadedRecord(LoadedRecord loaded);
    void showLoadedRows(LoadedRecord& loaded);
    void showLoadingState();

    void whenPlayerLoaded(std::function<void(EPAudioPlayer&)> work);
    void clear();
    void showEmptyState();
    void setup();
    void loadWaveform(bool withSecondChannel);
    void setParagraphs(LoadedRecord& loaded);
    // Rows from m_dataSource, their heights estimated from `rowTexts` when given (else
    // when the list asks).
    void reloadData(const std::vector<KitDetailCell::EstimateTexts>& rowTexts = {});
    static KitDetailCell::EstimateTexts estimateTexts(const EPRecordModel& record,
                                                     const std::vector<EPSentenceModelPtr>& list, size_t row);
    void highlightChanged(const std::vector<std::string>& ids);
    void searchTextChanged(const std::string& text);
    // The title, its matches of the committed search text marked.
    void markTitle();
    void remakeCells();
    void scrollToItem(int index, bool centred);
    void scrollWhenLaidOut();
    void rowHeightsChanged();
    void refreshCloudTranscript();
    // The cloud mark of the record as stored: shown for a record that is in the cloud.
    void showStoredCloudMark();
    void downloadProgress(double progress, const std::string& recordId);
    void downloadStateChanged(uint64_t state);
    void runExport(const std::string& path, ExportSelectType type);
    void localDelete(const EPRecordModelPtr& record);
    void layoutPage();

    std::string m_recordId;
    bool m_followsSelection = true;
    bool m_loading = false;
    // A search scroll asked for while the record was still being read.
    bool m_searchScrollPending = false;
    std::shared_ptr<Loads> m_loads;
    DetailLoadingImageView* m_selectionLoadingView = nullptr;
    class QTimer* m_selectionLoadingTimer = nullptr;
    static constexpr int kSelectionLoadingDelayMs = 150;
    EPRecordModelPtr m_recordModel;
    std::vector<EPSentenceModelPtr> m_dataSource;
    std::unique_ptr<EPAudioPlayer> m_player;
    std::shared_ptr<Forwarder> m_forwarder;
    base::rx::DisposeBag m_bag;
    base::rx::DisposeBag m_pageBag;

    bool m_exportShouldDonwloadFirst = false;
    std::string m_exportPath;
    ExportSelectType m_exportType = ExportSelectType::audioAndText;

    int m_lastIndex = -1;
    std::string m_highlightSpeakerSid;
    std::string m_preParagrapSpeakerId;
    std::string m_highlightMicSid;
    std::string m_preParagrapMicId;

    QWidget* m_page = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QLabel* m_recordTitleLabel = nullptr;
    QToolButton* m_playbackButton = nullptr;
    QLabel* m_cloudStateImageView = nullptr;
    QLabel* m_recordCreateTimeLabel = nullptr;
    QLabel* m_playerCurTimeLabel = nullptr;
    QFrame* m_baseView = nullptr;
    QLabel* m_recordDurationLabel = nullptr;
    QLabel* m_downloadIcon = nullptr;
    QLabel* m_downloadLabel = nullptr;
    QFrame* m_downloadBox = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QToolButton* m_exportButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    DetailLoadingImageView* m_loadingImageView = nullptr;
    QLabel* m_noContentLabel = nullptr;
    QListView* m_listView = nullptr;
    ParagraphModel* m_listModel = nullptr;
    // One per row of m_dataSource, made when the list first measures or draws the row.
    std::vector<std::unique_ptr<KitDetailCell>> m_cells;
    std::unordered_map<std::string, size_t> m_rowOfParagraph;
    std::vector<int> m_rowHeights;
    bool m_relayoutQueued = false;
    int m_lastScroll = -1;
    int m_rescrollPasses = 0;
    int m_pendingScroll = -1;
    bool m_pendingScrollCentred = false;
    int m_pendingScrollPasses = 0;
    bool m_scrollRetryQueued = false;
    KitWaveView* m_waveView = nullptr;
};
