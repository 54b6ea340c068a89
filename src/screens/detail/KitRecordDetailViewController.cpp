/*
 * Shows one chosen record with a header, a playback bar and the transcript. The header holds the
 * title, date, cloud mark, export and delete. The playback bar holds either a waveform or a
 * download box. The transcript is a list of paragraphs whose rows are made and measured lazily.
 * showRecord clears the page, reads the record and its sentences on a worker, then builds the page
 * in one event-loop turn and its rows in the next; a shared read counter drops any read that a
 * newer choice superseded, and the destructor waits for running workers. Playback time picks the
 * highlighted paragraph and posts a notification that redraws the rows named, while the search
 * relay marks the title and scrolls to the first matching paragraph; download, upload and delete
 * results come back through subjects and callbacks that check the shown record id before touching
 * the page.
 */
#include "screens/detail/KitRecordDetailViewController.h"

#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/audio/EPAudioPlayerDelegate.h"
#include "foundation/SharedSignals.h"
#include "foundation/VeskNSDate.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPRecordFileHelper.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"
#include "network/backup/KitRecordUploader.h"
#include "network/backup/KitRecordUploaderDelegate.h"
#include "network/download/EPDownloadhelper.h"
#include "screens/detail/DetailLoadingImageView.h"
#include "screens/detail/KitDetailCell.h"
#include "screens/detail/KitRecordDeleteAlertController.h"
#include "screens/export/ExportSuccessAlertController.h"
#include "screens/export/RecordExportAlertController.h"
#include "screens/waveform/KitWaveView.h"
#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/ToastView.h"
#include "uikit/helpers/NumberFormatting.h"

#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QAbstractListModel>
#include <QAbstractItemDelegate>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QTimer>
#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

// The player and the uploader hold their delegates weakly; this forwards to the screen
// for as long as it exists.
class KitRecordDetailViewController::Forwarder : public EPAudioPlayerDelegate, public KitRecordUploaderDelegate {
public:
    explicit Forwarder(KitRecordDetailViewController* owner)
        : m_owner(owner)
    {
    }
    void audioPlayerOnCurrentTime(float current, float duration) override
    {
        // Player callbacks are forwarded on the thread they arrive on; only the upload callback
        // below hops to the main queue.
        if (m_owner)
            m_owner->audioPlayerOnCurrentTime(current, duration);
    }
    void audioPlayerOnState(uint64_t state) override
    {
        if (m_owner)
            m_owner->audioPlayerOnState(state);
    }
    void uploadStateChanged(uint64_t state, const std::string& recordId) override
    {
        // The uploader calls on its own thread.
        QPointer<KitRecordDetailViewController> owner = m_owner;
        base::MainQueue::async([owner, state, recordId] {
            if (owner)
                owner->uploadStateChanged(state, recordId);
        });
    }

private:
    // A QPointer, so once the screen is destroyed every forwarded call becomes a no-op while the
    // forwarder itself lives on.
    QPointer<KitRecordDetailViewController> m_owner;
};

namespace {

// Font size is in pixels and the colour goes through the palette's WindowText role; the label is
// owned by parent.
QLabel* makeLabel(QWidget* parent, int pixelSize, const QColor& colour, bool bold = false)
{
    auto* label = new QLabel(parent);
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A flat 20×20 icon button with a hand cursor, tip as its tooltip, owned by parent.
QToolButton* makeIconButton(QWidget* parent, const QIcon& icon, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A sentence without content reads as an empty string, so search matching never needs a check for
// a missing value.
QString contentOf(const EPSentenceModel& sentence) { return QString::fromStdString(sentence.content.value_or("")); }

} // namespace

// Test hooks: each returns a function-local static that is empty by default, so the real player
// backend, export sheet, delete sheet and read path run unless a test sets one.
std::function<EPAudioPlayer::Backend()>& KitRecordDetailViewController::playerBackendForTesting()
{
    static std::function<EPAudioPlayer::Backend()> factory;
    return factory;
}

std::function<std::optional<std::pair<std::string, ExportSelectType>>()>&
KitRecordDetailViewController::exportChoiceForTesting()
{
    static std::function<std::optional<std::pair<std::string, ExportSelectType>>()> choice;
    return choice;
}

std::function<bool()>& KitRecordDetailViewController::deleteConfirmationForTesting()
{
    static std::function<bool()> confirmation;
    return confirmation;
}

std::function<void(const std::string&)>& KitRecordDetailViewController::beforeReadForTesting()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

// What the main thread shares with the read workers: the newest read's number, which a
// worker compares with its own to drop its result, and the number of workers under way.
// The screen waits for them when it goes, so that none reads a store closed after it.
struct KitRecordDetailViewController::Loads {
    // Every read increments this before taking its number, so read numbers start at 1; the
    // destructor's reset to 0 therefore supersedes every read.
    std::atomic<uint64_t> latest{0};
    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by mutex: readRecord raises it before posting a worker, and each worker lowers it as
    // its last step, notifying idle when it reaches zero.
    int running = 0;
};

// The transcript list: one row per paragraph, drawn from the row's cell.
class KitRecordDetailViewController::ParagraphModel : public QAbstractListModel {
public:
    // Parents itself to owner->m_listView, so the list view must already exist; deleting the page
    // deletes the view and this model with it.
    explicit ParagraphModel(KitRecordDetailViewController* owner)
        : QAbstractListModel(owner->m_listView)
        , m_owner(owner)
    {
    }
    int rowCount(const QModelIndex& parent) const override
    {
        // The row count is the number of cell slots, which reloadData sizes to the paragraph
        // count.
        return parent.isValid() ? 0 : static_cast<int>(m_owner->m_cells.size());
    }
    // No data role is used: the delegate draws each row from the owner's cell and sizes it from
    // the owner's row heights.
    QVariant data(const QModelIndex&, int) const override { return {}; }
    void reload()
    {
        // An empty reset makes the view drop all rows and ask for every size again after m_cells
        // and m_rowHeights were replaced.
        beginResetModel();
        endResetModel();
    }
    // Used when one cell's highlight changed, so only that row is repainted.
    void rowChanged(int row) { emit dataChanged(index(row), index(row)); }

private:
    KitRecordDetailViewController* m_owner;
};

class KitRecordDetailViewController::ParagraphDelegate : public QAbstractItemDelegate {
public:
    ParagraphDelegate(KitRecordDetailViewController* owner, QObject* parent)
        : QAbstractItemDelegate(parent)
        , m_owner(owner)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The height comes from rowHeight, an estimate until the row's cell has been made and
        // measured.
        return QSize(KitDetailCell::kTextWidth, m_owner->rowHeight(static_cast<size_t>(index.row())));
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // cellAt makes the cell on its first paint; if the exact height differs from the estimate,
        // that queues a relayout.
        const KitDetailCell* cell = m_owner->cellAt(static_cast<size_t>(index.row()));
        if (!cell)
            return;
        painter->save();
        // Cells paint from their own origin, so the painter is moved to the row's top-left and
        // restored afterwards.
        painter->translate(option.rect.topLeft());
        cell->paint(*painter);
        painter->restore();
    }

private:
    KitRecordDetailViewController* m_owner;
};

class KitRecordDetailViewController::ParagraphListView : public QListView {
public:
    ParagraphListView(KitRecordDetailViewController* owner, QWidget* parent)
        : QListView(parent)
        , m_owner(owner)
    {
        // A transparent list with per-pixel scrolling and no horizontal bar, selection, focus or
        // editing; clicks reach cells only through mouseReleaseEvent below.
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setSelectionMode(QAbstractItemView::NoSelection);
        setFocusPolicy(Qt::NoFocus);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QListView { background: transparent; }")
                      + ControlPainting::thinScrollBarStyle(Asset::Greytone_NormalD2().color()));
    }
    // Lays the rows out again with the heights known now.
    void relayout() { scheduleDelayedItemsLayout(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base handling runs first. Only a left-button release on a row is passed on, in the
        // row's own coordinates: a release at (30, 250) on a row whose rect starts at (0, 240)
        // reaches the cell as (30, 10).
        QListView::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint point = event->position().toPoint();
        const QModelIndex index = indexAt(point);
        if (!index.isValid())
            return;
        if (KitDetailCell* cell = m_owner->cellAt(static_cast<size_t>(index.row())))
            cell->gestureFireAt(point - visualRect(index).topLeft());
    }

private:
    KitRecordDetailViewController* m_owner;
};

// Workers hold their own copy of the loads state, so the counter and its mutex outlive nothing
// they depend on while the destructor waits for them.
KitRecordDetailViewController::KitRecordDetailViewController(QWidget* parent)
    : QWidget(parent)
    , m_loads(std::make_shared<Loads>())
    , m_forwarder(std::make_shared<Forwarder>(this))
{
    // The minimum width is the list plus a margin on each side.
    setMinimumSize(kLeading * 2 + kListWidth, 400);
    setAutoFillBackground(true);
    m_emptyLabel = makeLabel(this, 14, Asset::Greytone_NormalD5().color());
    m_emptyLabel->setText(QStringLiteral("暂无选中的录音"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    // A record read quickly shows at once; only a read that keeps the user waiting shows
    // the turning picture.
    m_selectionLoadingView = new DetailLoadingImageView(Asset::icon_detail_loading().image(), QSize(32, 32), this);
    m_selectionLoadingView->hide();
    m_selectionLoadingTimer = new QTimer(this);
    m_selectionLoadingTimer->setSingleShot(true);
    m_selectionLoadingTimer->setInterval(kSelectionLoadingDelayMs);
    // Fires once, kSelectionLoadingDelayMs after a read starts; if the record arrived meanwhile,
    // m_loading is false and nothing shows.
    connect(m_selectionLoadingTimer, &QTimer::timeout, this, [this] {
        if (!m_loading)
            return;
        m_selectionLoadingView->setGeometry(rect());
        m_selectionLoadingView->show();
        m_selectionLoadingView->raise();
        m_selectionLoadingView->startLoadingAnimation();
    });

    QPointer<KitRecordDetailViewController> self(this);
    DongleKitManager::shared()
        .reloadDetailRecordSubject.asObservable()
        .observeOnMain()
        .subscribe([self](const std::string& recordId) {
            // Records chosen elsewhere are shown only while m_followsSelection is set; the
            // subscription is observed on the main thread.
            if (self && self->m_followsSelection)
                self->showRecord(recordId);
        })
        .disposed(m_bag);
    // The playing mark moved: the rows of the paragraphs named are drawn again.
    base::NotificationCenter::defaultCenter()
        .addObserver(KitDetailCellHighlightChangeNotification,
                     [self](const base::Notification& notification) {
                         // The notification carries paragraph ids as a std::vector<std::string>,
                         // and any other payload is ignored. The ids are copied into the task
                         // posted to the main queue.
                         const auto* ids = std::any_cast<std::vector<std::string>>(&notification.object);
                         if (!ids)
                             return;
                         base::MainQueue::async([self, copy = *ids] {
                             if (self)
                                 self->highlightChanged(copy);
                         });
                     })
        .disposed(m_bag);
    // Starting through clear() leaves every page pointer null and the empty text shown.
    showEmptyState();
}

void KitRecordDetailViewController::highlightChanged(const std::vector<std::string>& ids)
{
    // Nothing is redrawn before a page with a list exists.
    if (!m_listModel)
        return;
    for (const auto& id : ids) {
        // Ids of paragraphs not shown, and rows whose cell has not been made yet, are skipped.
        const auto found = m_rowOfParagraph.find(id);
        if (found == m_rowOfParagraph.end() || !m_cells[found->second])
            continue;
        // The cell reports whether its marking changed, and only then is its row repainted.
        if (m_cells[found->second]->higlightChange(ids))
            m_listModel->rowChanged(static_cast<int>(found->second));
    }
}

KitRecordDetailViewController::~KitRecordDetailViewController()
{
    // The page's subscriptions go and the player stops before the wait. Setting latest to 0
    // supersedes every worker, since read numbers start at 1, so each skips the steps still ahead
    // of it. Each worker's final decrement wakes this wait.
    m_pageBag.dispose();
    if (m_player)
        m_player->stop();
    m_loads->latest = 0;
    std::unique_lock lock(m_loads->mutex);
    m_loads->idle.wait(lock, [this] { return m_loads->running == 0; });
}

// ---------------------------------------------------------------------------------------
// Record selection

void KitRecordDetailViewController::clear()
{
    // A read under way is for what was chosen before: its result is dropped.
    ++m_loads->latest;
    // Resets every per-record field, so the next record starts from the same state as a fresh
    // screen; the selection spinner is hidden and its timer stopped.
    m_loading = false;
    m_searchScrollPending = false;
    m_selectionLoadingTimer->stop();
    m_selectionLoadingView->removeAllAnimations();
    m_selectionLoadingView->hide();
    // Disposing the page bag drops the search, download and delete subscriptions made for the old
    // record.
    m_pageBag.dispose();
    if (m_player) {
        m_player->stop();
        // The player belongs to the old record's files, so it goes with it; player() makes a new
        // one on demand.
        m_player.reset();
    }
    // Deleting the page deletes every child view, including the list view and the model parented
    // to it, so the raw pointers below are only nulled.
    delete m_page;
    // The page's views went with it.
    m_page = nullptr;
    m_recordTitleLabel = nullptr;
    m_playbackButton = nullptr;
    m_cloudStateImageView = nullptr;
    m_recordCreateTimeLabel = nullptr;
    m_playerCurTimeLabel = nullptr;
    m_baseView = nullptr;
    m_recordDurationLabel = nullptr;
    m_downloadIcon = nullptr;
    m_downloadLabel = nullptr;
    m_downloadBox = nullptr;
    m_downloadButton = nullptr;
    m_exportButton = nullptr;
    m_deleteButton = nullptr;
    m_loadingImageView = nullptr;
    m_noContentLabel = nullptr;
    m_listView = nullptr;
    m_listModel = nullptr;
    // A value of -1 means no scroll is pending and none has been made.
    m_pendingScroll = -1;
    m_lastScroll = -1;
    m_scrollRetryQueued = false;
    m_relayoutQueued = false;
    m_cells.clear();
    m_rowHeights.clear();
    m_rowOfParagraph.clear();
    m_waveView = nullptr;
    m_recordModel.reset();
    m_dataSource.clear();
    m_recordId.clear();
    m_exportShouldDonwloadFirst = false;
    m_exportPath.clear();
    m_exportType = ExportSelectType::audioAndText;
    // Set to -1 so that the first playing paragraph of the next record always scrolls into view.
    m_lastIndex = -1;
    // Empty ids stand for nothing highlighted on either channel.
    m_highlightSpeakerSid.clear();
    m_preParagrapSpeakerId.clear();
    m_highlightMicSid.clear();
    m_preParagrapMicId.clear();
}

// Used for an empty choice and for a record that could not be read.
void KitRecordDetailViewController::showEmptyState()
{
    clear();
    // Sized to the whole screen; layoutPage keeps it that size on resize.
    m_emptyLabel->setGeometry(rect());
    m_emptyLabel->show();
}

void KitRecordDetailViewController::showRecord(const std::string& recordId)
{
    // Choosing the record already shown or being read is a no-op, so a repeated selection neither
    // resets playback nor rereads.
    if (!recordId.empty() && recordId == m_recordId && (m_page || m_loading)) {
        KITLOG("recordId " + recordId + " 已经展示，无需刷新");
        return;
    }
    if (recordId.empty()) {
        showEmptyState();
        return;
    }
    // clear() bumps the read counter before this record's read takes the next number.
    clear();
    m_recordId = recordId;
    showLoadingState();
    QPointer<KitRecordDetailViewController> self(this);
    // The relay replays its current value at once: what it held when the record was
    // chosen is the owner's to show (a record opened from a search asks for its marks).
    // A search committed or cleared later, while the record is read or shown, changes
    // the marks here: the list keeps a record that matches open rather than opening it
    // again.
    auto replayed = std::make_shared<bool>(false);
    // The subscription lives in the page bag, so it ends when the next record is chosen.
    searchTextRelay()
        .asObservable()
        .filter([replayed](const std::string&) { return std::exchange(*replayed, true); })
        .observeOnMain()
        .subscribe([self](const std::string& text) {
            if (self)
                self->searchTextChanged(text);
        })
        .disposed(m_pageBag);
    // The callback runs on the main thread and only if this read is still the newest.
    readRecord(recordId, [self](LoadedRecord loaded) {
        if (self)
            self->showLoadedRecord(std::move(loaded));
    });
}

void KitRecordDetailViewController::showLoadingState()
{
    // m_loading stays true through both turns, showLoadedRecord and showLoadedRows; search scrolls
    // asked for meanwhile are deferred.
    m_loading = true;
    m_emptyLabel->hide();
    m_selectionLoadingTimer->start();
}

void KitRecordDetailViewController::readRecord(const std::string& recordId, std::function<void(LoadedRecord)> done)
{
    // The worker captures loads, not the screen's members, so the counter stays valid however long
    // the read takes.
    auto loads = m_loads;
    // Each read takes a number one above the last, which also supersedes any read still under way.
    const uint64_t number = ++loads->latest;
    {
        std::lock_guard lock(loads->mutex);
        // The count rises under the mutex before the task is posted, so the destructor cannot see
        // zero while this read is queued.
        ++loads->running;
    }
    QPointer<KitRecordDetailViewController> self(this);
    base::GlobalQueue::async([self, loads, number, recordId, done = std::move(done)]() mutable {
        if (beforeReadForTesting())
            beforeReadForTesting()(recordId);
        // current() is checked before each costly step and is passed into the sentence read as its
        // stop test.
        const std::function<bool()> current = [&] { return loads->latest == number; };
        if (current()) {
            LoadedRecord loaded;
            auto& store = EPPhoneCallPersistenceManager::sharedManager();
            // A missing record leaves loaded.record empty, and showLoadedRecord then shows the
            // empty state.
            loaded.record = store.fetchRecordById(recordId);
            if (loaded.record && current()) {
                // A superseded read stops part-way: the screen that goes waits for it.
                loaded.paragraphs =
                    paragraphs(store.readAllNormalSetenceByRecordId(recordId, [&] { return !current(); }));
                // The list measures every row when it is shown; the texts it measures are
                // made here, off the main thread.
                loaded.rowTexts.reserve(loaded.paragraphs.size());
                // A superseded read stops adding texts, so rowTexts may end shorter than
                // paragraphs; such a result is not posted at all.
                for (size_t row = 0; row < loaded.paragraphs.size() && current(); ++row)
                    loaded.rowTexts.push_back(estimateTexts(*loaded.record, loaded.paragraphs, row));
            }
            if (current()) {
                // Checked again on the main thread, because a newer read may have started between
                // the post and its run.
                base::MainQueue::async([self, loads, number, loaded = std::move(loaded), done = std::move(done)]() mutable {
                    if (self && loads->latest == number)
                        done(std::move(loaded));
                });
            }
        }
        // Reached on every path, superseded or not, so the running count always returns to zero.
        std::lock_guard lock(loads->mutex);
        if (--loads->running == 0)
            loads->idle.notify_all();
    });
}

void KitRecordDetailViewController::showLoadedRecord(LoadedRecord loaded)
{
    // The record has arrived, so the delayed spinner must not appear.
    m_selectionLoadingTimer->stop();
    m_selectionLoadingView->removeAllAnimations();
    m_selectionLoadingView->hide();
    const std::string recordId = m_recordId;
    if (!loaded.record) {
        // A record deleted meanwhile: nothing to show, never a half-filled page.
        KITLOG("detail record missing", recordId);
        showEmptyState();
        return;
    }
    m_recordModel = std::move(loaded.record);
    KITLOG("detail load " + std::to_string(reinterpret_cast<uintptr_t>(this)), m_recordModel->title.value_or(""),
           recordId);

    // The page and its rows are made in two turns of the event loop, so that neither
    // holds the window up long; the record counts as loading until its rows are in.
    setup();
    // Hidden until setParagraphs knows whether there are any paragraphs.
    m_noContentLabel->hide();

    // Bytes are divided by 1024 twice; for example, 3,670,016 bytes give 3.5 megabytes, formatted
    // with ceiling rounding.
    const double megabytes = static_cast<double>(m_recordModel->fileSize) / 1024.0 / 1024.0;
    m_downloadLabel->setText(QStringLiteral("请下载音频 ") +
                             NumberFormatting::formatNumber(megabytes, 2, 0, NumberFormatting::Style::Decimal,
                                                            NumberFormatting::RoundingMode::Ceiling) +
                             QStringLiteral("M"));

    QPointer<KitRecordDetailViewController> self(this);
    // Progress arrives for any record, and downloadProgress filters it by id.
    EPDownloadhelper::shared()
        .downloadProgressSubject.asObservable()
        .observeOnMain()
        .subscribe([self](const EPDownloadhelper::Progress& progress) {
            if (self)
                self->downloadProgress(progress.first, progress.second);
        })
        .disposed(m_pageBag);
    const std::string shownId = recordId;
    EPDownloadhelper::shared()
        .downloadStateChangeSubject.subscribe([self, shownId](const EPDownloadhelper::StateChange& change) {
            if (change.second != shownId)
                return;
            const uint64_t state = change.first;
            base::MainQueue::async([self, shownId, state] {
                if (self && self->m_recordId == shownId)
                    self->downloadStateChanged(state);
            });
        })
        .disposed(m_pageBag);

    // The shared uploader reports to this screen through the forwarder.
    KitRecordUploader::shared().setDelegate(m_forwarder);
    m_page->show();

    // The rows are shown in a later turn only if no newer read started and the record still counts
    // as loading; clear() ends both.
    const uint64_t number = m_loads->latest;
    // Held in a shared_ptr so that the posted task carries the result without copying its vectors.
    auto rows = std::make_shared<LoadedRecord>(std::move(loaded));
    base::MainQueue::async([self, number, rows] {
        if (self && self->m_loads->latest == number && self->m_loading)
            self->showLoadedRows(*rows);
    });
}

void KitRecordDetailViewController::showLoadedRows(LoadedRecord& loaded)
{
    // Cleared first, so the deferred search scroll below finds the rows ready instead of deferring
    // again.
    m_loading = false;
    setParagraphs(loaded);
    reloadData(loaded.rowTexts);
    // May fetch a newer transcript from the cloud, which reads the record again when done.
    refreshCloudTranscript();
    if (std::exchange(m_searchScrollPending, false))
        scrollToSearchMatchedRowIfNeeded();
}

// ---------------------------------------------------------------------------------------
// Views

void KitRecordDetailViewController::setup()
{
    // Builds every page view for m_recordModel, which showLoadedRecord has set to a record that
    // exists.
    m_page = new QWidget(this);
    m_page->setGeometry(rect());
    const EPRecordModel& record = *m_recordModel;

    m_recordTitleLabel = makeLabel(m_page, 18, Asset::Greytone_NormalD7().color(), true);
    m_recordTitleLabel->setTextFormat(Qt::PlainText);
    m_recordTitleLabel->setText(QString::fromStdString(record.title.value_or("")));
    m_cloudStateImageView = new QLabel(m_page);
    // Reads m_recordModel, so it must follow the assignment in showLoadedRecord.
    showStoredCloudMark();

    m_recordCreateTimeLabel = makeLabel(m_page, 12, Asset::Greytone_NormalD5().color());
    m_recordCreateTimeLabel->setText(detailDateString(record.createTime));

    m_exportButton = makeIconButton(m_page, Asset::icon_detail_export().image(), QStringLiteral("导出"));
    m_deleteButton = makeIconButton(m_page, Asset::icon_detail_delete().image(), QStringLiteral("删除"));
    connect(m_exportButton, &QToolButton::clicked, this, [this] { exportButtonClick(); });
    connect(m_deleteButton, &QToolButton::clicked, this, [this] { deleteButtonClick(); });

    m_baseView = new QFrame(m_page);
    m_baseView->setObjectName("baseView");
    m_baseView->setStyleSheet(QStringLiteral("#baseView { background: %1; border-radius: 8px; }")
                                  .arg(Asset::Greytone_NormalD1().color().name(QColor::HexArgb)));

    m_playbackButton = new QToolButton(m_baseView);
    m_playbackButton->setCheckable(true);
    // Fixed geometry inside the 48-pixel bar: the button at 16, the current time at 56, the
    // waveform from 108 to 490 and the duration at 498.
    m_playbackButton->setGeometry(16, 8, 32, 32);
    m_playbackButton->setIconSize(QSize(16, 16));
    m_playbackButton->setCursor(Qt::PointingHandCursor);
    QIcon playIcon;
    playIcon.addPixmap(Asset::icon_detail_play().image().pixmap(QSize(16, 16)), QIcon::Normal, QIcon::Off);
    playIcon.addPixmap(Asset::icon_detail_pause().image().pixmap(QSize(16, 16)), QIcon::Normal, QIcon::On);
    m_playbackButton->setIcon(playIcon);
    m_playbackButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 16px; }")
                                        .arg(Asset::Greytone_NormalD4().color().name(QColor::HexArgb)));
    // The state follows the player, never the click itself.
    connect(m_playbackButton, &QToolButton::clicked, this, [this] {
        // The click has already toggled the checkable button; this puts it back to the player's
        // state before the click, and audioPlayerOnState sets it once the player reacts.
        m_playbackButton->setChecked(m_player && m_player->state() == EPAudioPlayer::playing);
        playbackButtonClick();
    });

    m_playerCurTimeLabel = makeLabel(m_baseView, 12, Asset::Greytone_NormalD6().color());
    m_playerCurTimeLabel->setGeometry(56, 14, 48, 20);
    m_playerCurTimeLabel->setText(QStringLiteral("00:00"));
    m_recordDurationLabel = makeLabel(m_baseView, 12, Asset::Greytone_NormalD6().color());
    // record.duration is in milliseconds here: 3,725,000 ms reads 62:05 until the player reports
    // its own duration.
    m_recordDurationLabel->setGeometry(498, 14, 64, 20);
    // Whole minutes and the remaining seconds, minutes uncapped.
    m_recordDurationLabel->setText(QString::asprintf("%02d:%02d", static_cast<int>(record.duration / 60000),
                                                     static_cast<int>(record.duration / 1000 % 60)));

    m_waveView = new KitWaveView(QRect(108, 6, 382, 36), m_baseView);
    QPointer<KitRecordDetailViewController> self(this);
    // A tap gives the fraction of the waveform's width, and it seeks only once the player has
    // opened its files.
    m_waveView->tapBlock = [self](double fraction) {
        if (!self || !self->m_recordModel)
            return;
        // A record with orginType 1 shows the download box and is not played: the tap only raises
        // a toast asking to download first.
        if (self->m_recordModel->orginType == 1) {
            ToastView::makeToast(self, QStringLiteral("请先下载音频"), ToastDisplayStyle::error);
            return;
        }
        self->whenPlayerLoaded([fraction](EPAudioPlayer& player) { player.playAtProgess(static_cast<float>(fraction)); });
    };

    // Covers the time labels and the waveform, is visible only while orginType is 1, and is raised
    // above them.
    m_downloadBox = new QFrame(m_baseView);
    m_downloadBox->setObjectName("downloadBox");
    m_downloadBox->setGeometry(56, 6, 506, 36);
    m_downloadBox->setStyleSheet(QStringLiteral("#downloadBox { background: %1; border-radius: 4px; }")
                                     .arg(Asset::Greytone_BG().color().name(QColor::HexArgb)));
    m_downloadIcon = new QLabel(m_downloadBox);
    m_downloadIcon->setPixmap(Asset::icon_detail_download().image().pixmap(QSize(16, 16)));
    m_downloadIcon->setGeometry(12, 10, 16, 16);
    m_downloadLabel = makeLabel(m_downloadBox, 13, Asset::Greytone_NormalD6().color());
    m_downloadLabel->setGeometry(36, 8, 330, 20);
    m_downloadButton = new QPushButton(QStringLiteral("下载"), m_downloadBox);
    m_downloadButton->setGeometry(420, 4, 76, 28);
    m_downloadButton->setCursor(Qt::PointingHandCursor);
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { clickDownloadButton(); });
    m_downloadBox->setVisible(record.orginType == 1);
    m_downloadBox->raise();

    // The list view must exist before the model, which parents itself to m_listView.
    m_listView = new ParagraphListView(this, m_page);
    m_listModel = new ParagraphModel(this);
    m_listView->setModel(m_listModel);
    m_listView->setItemDelegate(new ParagraphDelegate(this, m_listView));

    m_noContentLabel = makeLabel(m_page, 12, Asset::Greytone_NormalD6().color());
    m_noContentLabel->setText(QStringLiteral("转写无文本"));
    m_noContentLabel->setAlignment(Qt::AlignCenter);
    m_loadingImageView = new DetailLoadingImageView(Asset::icon_detail_loading().image(), QSize(32, 32), m_page);
    m_loadingImageView->hide();

    layoutPage();
    // The waveform is read here only when the audio is on disk; otherwise downloadStateChanged
    // loads it after the download.
    if (record.orginType != 1)
        loadWaveform(true);
}

void KitRecordDetailViewController::layoutPage()
{
    // The empty label and the selection spinner cover the screen whether or not a page exists.
    m_emptyLabel->setGeometry(rect());
    m_selectionLoadingView->setGeometry(rect());
    if (!m_page)
        return;
    m_page->setGeometry(rect());
    // Export and delete sit at the right edge: two 32-pixel buttons with an 8-pixel gap make 72.
    const int actionsX = width() - kLeading - 72;
    m_recordTitleLabel->setGeometry(kLeading, 20, std::max(100, actionsX - kLeading - 40), 28);
    // The cloud mark follows the title's drawn text, capped at the label width, so a short title
    // keeps the mark beside it.
    const int titleWidth = std::min(m_recordTitleLabel->width(),
                                    m_recordTitleLabel->fontMetrics().horizontalAdvance(m_recordTitleLabel->text()));
    m_cloudStateImageView->setGeometry(kLeading + titleWidth + 8, 24, 20, 20);
    m_recordCreateTimeLabel->setGeometry(kLeading, 52, 300, 18);
    m_exportButton->setGeometry(actionsX, 20, 32, 32);
    m_deleteButton->setGeometry(actionsX + 40, 20, 32, 32);
    m_baseView->setGeometry(kLeading, 80, kListWidth, 48);
    // The list fills the height below kListTop less a 20-pixel bottom margin, and is never
    // negative.
    m_listView->setGeometry(kLeading, kListTop, kListWidth, std::max(0, height() - kListTop - 20));
    m_noContentLabel->setGeometry(m_listView->geometry());
    m_loadingImageView->setGeometry(rect());
}

void KitRecordDetailViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPage();
}

void KitRecordDetailViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only a hide made by the application pauses playback; a spontaneous hide, such as the window
    // being minimized, leaves it playing.
    if (m_player && !event->spontaneous())
        m_player->pause();
}

void KitRecordDetailViewController::loadWaveform(bool withSecondChannel)
{
    EPRecordModel& record = *m_recordModel;
    // A mic recording draws its mic file, and any other recording draws the other-side file.
    const std::string main = record.recordType == EPRecordTypeMic ? record.absoluteMicAudioPath()
                                                                  : record.absoluteOtherAudioPath();
    // The mic file is drawn as a second channel only when the caller asks for it and the record is
    // a two-channel call record.
    const std::string second =
        withSecondChannel && record.recordType == EPRecordTypeCall && !record.isSingleChannelRecord()
            ? record.absoluteMicAudioPath()
            : std::string();
    KITLOG("path", main, "absoluteMicAudioPath", record.absoluteMicAudioPath(), "absoluteOtherAudioPath",
           record.absoluteOtherAudioPath());
    m_waveView->setAudioPath(main, second);
}

// ---------------------------------------------------------------------------------------
// Paragraphs

std::vector<EPSentenceModelPtr> KitRecordDetailViewController::paragraphs(const std::vector<EPSentenceModelPtr>& sentences)
{
    // Merges runs of consecutive sentences that share a paragraphIndex into one paragraph. Each
    // paragraph is built on a copy of the run's first sentence, so the input sentences stay
    // unchanged.
    std::vector<EPSentenceModelPtr> result;
    EPSentenceModelPtr current;
    std::vector<EPSentenceModelPtr> members;
    std::optional<uint64_t> number;
    // A paragraph of two or more sentences keeps them as originals and spans from the first's
    // start to the last's end. A single sentence keeps its own offsets and no originals. For
    // example, indices 3, 3, 4 with offsets 0–900, 900–2000 and 2000–2500 give a 0–2000 paragraph
    // with two originals, then a 2000–2500 one.
    auto close = [&] {
        if (!current)
            return;
        if (members.size() >= 2) {
            current->originalsSentenceModelArray = members;
            current->audioStartOffset = members.front()->audioStartOffset;
            current->audioEndOffset = members.back()->audioEndOffset;
        }
        result.push_back(current);
    };
    for (const auto& sentence : sentences) {
        // Only a sentence directly after one with the same index joins it; the same index
        // appearing later, after another, starts a new paragraph.
        if (current && number && sentence->paragraphIndex == *number) {
            // Content and translation are concatenated without a separator.
            current->content = current->content.value_or("") + sentence->content.value_or("");
            current->translatedContent = current->translatedContent.value_or("") + sentence->translatedContent.value_or("");
            members.push_back(sentence);
            continue;
        }
        close();
        // The copy starts unselected and with no originals, so highlight state from the source
        // does not carry over.
        current = sentence->copy();
        current->originalsSentenceModelArray.clear();
        current->isSelected = false;
        current->selectedIndex = 0;
        members = {sentence};
        number = sentence->paragraphIndex;
    }
    close();
    return result;
}

void KitRecordDetailViewController::setParagraphs(LoadedRecord& loaded)
{
    m_dataSource = std::move(loaded.paragraphs);
    // Shows the no-transcript text when no paragraphs came back.
    m_noContentLabel->setVisible(m_dataSource.empty());
}

bool KitRecordDetailViewController::shouldShowName(const EPRecordModel& record,
                                                   const std::vector<EPSentenceModelPtr>& list, size_t i)
{
    // Names show only in call records: on the first paragraph, and wherever the speaker's name
    // differs from the previous paragraph's.
    if (record.recordType != EPRecordTypeCall)
        return false;
    if (i == 0)
        return true;
    return list[i]->getName() != list[i - 1]->getName();
}

QSize KitRecordDetailViewController::itemSize(size_t index) const
{
    // .at throws std::out_of_range for a row past the paragraphs.
    const auto& paragraph = *m_dataSource.at(index);
    // The prefix is measured with the text: a name that pushes the text onto one more
    // line must not cut its last line off.
    const QString prefix = shouldShowName(*m_recordModel, m_dataSource, index)
                               ? QString::fromStdString(paragraph.getName()) + QStringLiteral("：")
                               : QString();
    return QSize(KitDetailCell::kTextWidth, KitDetailCell::itemHeight(paragraph, prefix));
}

void KitRecordDetailViewController::reloadData(const std::vector<KitDetailCell::EstimateTexts>& rowTexts)
{
    // The old cells go, and the new slots stay empty until cellAt fills them as rows are drawn.
    m_cells.clear();
    m_cells.resize(m_dataSource.size());
    m_rowHeights.assign(m_dataSource.size(), -1);
    // Precomputed texts are used only when there is one per paragraph; otherwise heights stay -1
    // and rowHeight estimates each row on first request.
    if (rowTexts.size() == m_dataSource.size()) {
        for (size_t row = 0; row < rowTexts.size(); ++row)
            m_rowHeights[row] = KitDetailCell::estimatedItemHeight(rowTexts[row]);
    }
    m_rowOfParagraph.clear();
    // Maps paragraph ids to rows for highlight redraws; with duplicate ids, emplace keeps the
    // first row.
    for (size_t i = 0; i < m_dataSource.size(); ++i)
        m_rowOfParagraph.emplace(m_dataSource[i]->sentenceId.value_or(""), i);
    m_listModel->reload();
}

KitDetailCell* KitRecordDetailViewController::cellAt(size_t row)
{
    // Rows past the end give null, which paint and the click handler skip.
    if (row >= m_cells.size())
        return nullptr;
    auto& cell = m_cells[row];
    if (!cell) {
        cell = std::make_unique<KitDetailCell>();
        cell->refresh(m_dataSource[row], shouldShowName(*m_recordModel, m_dataSource, row));
        cell->delegate = this;
        const int exact = cell->height();
        // A measured height that differs from the estimate replaces it and queues a relayout.
        if (m_rowHeights[row] != exact) {
            m_rowHeights[row] = exact;
            rowHeightsChanged();
        }
    }
    return cell.get();
}

// The row's height as the list lays it out: exact once the row has been drawn; before, an
// estimate from the text's width in the row's font (exact for text without word breaks),
// so that a long transcript is listed without laying out every paragraph first.
int KitRecordDetailViewController::rowHeight(size_t row)
{
    // Out-of-range rows are zero high.
    if (row >= m_rowHeights.size())
        return 0;
    int& height = m_rowHeights[row];
    if (height < 0)
        height = KitDetailCell::estimatedItemHeight(estimateTexts(*m_recordModel, m_dataSource, row));
    return height;
}

KitDetailCell::EstimateTexts KitRecordDetailViewController::estimateTexts(const EPRecordModel& record,
                                                                         const std::vector<EPSentenceModelPtr>& list,
                                                                         size_t row)
{
    const auto& paragraph = *list[row];
    // Uses the same name-prefix rule as itemSize, but works from its arguments alone, so it can
    // run on the read worker.
    const QString prefix =
        shouldShowName(record, list, row) ? QString::fromStdString(paragraph.getName()) + QStringLiteral("：") : QString();
    return KitDetailCell::EstimateTexts::of(paragraph, prefix);
}

void KitRecordDetailViewController::rowHeightsChanged()
{
    // Relayouts are coalesced: many cells measured in one pass queue a single layout.
    if (m_relayoutQueued || !m_listView)
        return;
    m_relayoutQueued = true;
    // With m_listView as the context, the task is dropped if the page is deleted first.
    QTimer::singleShot(0, m_listView, [this] {
        m_relayoutQueued = false;
        static_cast<ParagraphListView*>(m_listView)->relayout();
        // A scroll just made was placed with estimates: placed again with the rows now known.
        if (m_rescrollPasses > 0 && m_pendingScroll < 0 && m_lastScroll >= 0) {
            --m_rescrollPasses;
            QTimer::singleShot(0, m_listView, [this] {
                // Checked again, because the paragraphs may have been replaced meanwhile.
                if (m_lastScroll >= 0 && m_lastScroll < static_cast<int>(m_dataSource.size()))
                    m_listView->scrollTo(m_listModel->index(m_lastScroll), m_pendingScrollCentred
                                                                               ? QAbstractItemView::PositionAtCenter
                                                                               : QAbstractItemView::EnsureVisible);
            });
        }
    });
}

std::vector<KitDetailCell*> KitRecordDetailViewController::cells()
{
    // Makes every cell that does not exist yet, which measures each row and may queue a relayout.
    std::vector<KitDetailCell*> all;
    for (size_t i = 0; i < m_cells.size(); ++i)
        all.push_back(cellAt(i));
    return all;
}

void KitRecordDetailViewController::scrollToItem(int index, bool centred)
{
    // Out-of-range rows and a missing list are ignored.
    if (!m_listView || index < 0 || index >= static_cast<int>(m_dataSource.size()))
        return;
    // A later call replaces an earlier pending target; with 800 paragraphs it gets 800 / 8 + 50 =
    // 150 tries.
    m_pendingScroll = index;
    m_pendingScrollCentred = centred;
    // The list measures its rows a batch at a time: a row it has not reached yet has no
    // place, so the scroll waits (a bounded number of passes) for the layout to get there.
    m_pendingScrollPasses = static_cast<int>(m_dataSource.size()) / 8 + 50;
    scrollWhenLaidOut();
}

void KitRecordDetailViewController::scrollWhenLaidOut()
{
    if (!m_listView || m_pendingScroll < 0 || m_pendingScroll >= static_cast<int>(m_dataSource.size()))
        return;
    const QModelIndex target = m_listModel->index(m_pendingScroll);
    // An empty visual rect means the row has no place yet. One retry per event-loop turn is
    // queued, and once the tries run out the scroll is dropped.
    if (m_listView->visualRect(target).isEmpty()) {
        if (--m_pendingScrollPasses <= 0 || m_scrollRetryQueued)
            return;
        m_scrollRetryQueued = true;
        QTimer::singleShot(0, m_listView, [this] {
            m_scrollRetryQueued = false;
            scrollWhenLaidOut();
        });
        return;
    }
    m_listView->scrollTo(target, m_pendingScrollCentred ? QAbstractItemView::PositionAtCenter
                                                        : QAbstractItemView::EnsureVisible);
    // Remembered so that rowHeightsChanged can place it again, up to three times, as estimated
    // rows get exact heights.
    m_lastScroll = m_pendingScroll;
    m_rescrollPasses = 3;
    m_pendingScroll = -1;
}

void KitRecordDetailViewController::refreshCloudTranscript()
{
    EPRecordModel& record = *m_recordModel;
    // Nothing is fetched for an orginType 0 record, or when the local update time equals the
    // cloud's.
    if (record.orginType == 0 || record.lastUpdateTime == record.cloudLastUpdateTime)
        return;
    QPointer<KitRecordDetailViewController> self(this);
    // With lastUpdateTime 0, the spinner replaces the no-content text, and its animation starts
    // after 200 ms only if it is still shown.
    if (record.lastUpdateTime == 0) {
        m_loadingImageView->show();
        m_loadingImageView->raise();
        QTimer::singleShot(200, m_loadingImageView, [view = m_loadingImageView] {
            if (view->isVisible())
                view->startLoadingAnimation();
        });
        m_noContentLabel->hide();
    }
    const std::string shownId = m_recordId;
    // The callback and its delayed step do nothing once another record is chosen.
    EPDownloadhelper::shared().downloadDetail(m_recordModel, [self, shownId](bool success) {
        if (!self || self->m_recordId != shownId)
            return;
        const bool spinning = self->m_loadingImageView->isVisible();
        // A visible spinner stays at least a second; otherwise the wait is 100 ms.
        base::MainQueue::asyncAfter(std::chrono::milliseconds(spinning ? 1000 : 100), [self, shownId, success] {
            if (!self || self->m_recordId != shownId)
                return;
            self->m_loadingImageView->hide();
            self->m_loadingImageView->removeAllAnimations();
            if (!success)
                return;
            // The fetched transcript is read as the selection was: off the main thread.
            self->readRecord(shownId, [self](LoadedRecord loaded) {
                // Unlike a selection read, this keeps the page and the player and only swaps the
                // record and the rows; retitling reapplies the search marks.
                if (!self || !self->m_page)
                    return;
                if (loaded.record) {
                    self->m_recordModel = std::move(loaded.record);
                    self->markTitle();
                }
                self->setParagraphs(loaded);
                self->reloadData(loaded.rowTexts);
            });
        });
    });
}

// ---------------------------------------------------------------------------------------
// Playback

EPAudioPlayer& KitRecordDetailViewController::player()
{
    // Made on first use for the shown record, so m_recordModel must be set; a test backend is used
    // when the hook is set. A single-channel record plays one file (mic for a mic record, the
    // other side otherwise), and a two-channel record opens both.
    if (!m_player) {
        EPRecordModel& record = *m_recordModel;
        EPAudioPlayer::Backend backend;
        if (playerBackendForTesting())
            backend = playerBackendForTesting()();
        if (record.isSingleChannelRecord()) {
            const std::string path = record.recordType == EPRecordTypeMic ? record.absoluteMicAudioPath()
                                                                          : record.absoluteOtherAudioPath();
            m_player = std::make_unique<EPAudioPlayer>(path, std::move(backend));
        } else {
            m_player = std::make_unique<EPAudioPlayer>(record.absoluteMicAudioPath(), record.absoluteOtherAudioPath(),
                                                       std::move(backend));
        }
        m_player->setTitle(record.title.value_or(""));
        // Player callbacks reach the screen through the forwarder.
        m_player->setDelegate(m_forwarder);
    }
    return *m_player;
}

void KitRecordDetailViewController::whenPlayerLoaded(std::function<void(EPAudioPlayer&)> work)
{
    // Work runs at once on a loaded player; otherwise a timer polls every 20 ms.
    EPAudioPlayer& current = player();
    if (current.isLoaded()) {
        work(current);
        return;
    }
    // The player opens its files in the background; a seek before that would be lost, so
    // the first click waits for it (at most 10 s).
    QPointer<KitRecordDetailViewController> self(this);
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    EPAudioPlayer* expected = &current;
    connect(timer, &QTimer::timeout, this, [self, timer, work, expected, started] {
        // Gives up silently if the screen went, the player was replaced (another record, a
        // finished download or a delete), or 10 s passed; the timer deletes itself on every
        // ending.
        if (!self || self->m_player.get() != expected || started->elapsed() > 10000) {
            timer->deleteLater();
            return;
        }
        if (!expected->isLoaded())
            return;
        timer->stop();
        timer->deleteLater();
        work(*expected);
    });
    timer->start();
}

void KitRecordDetailViewController::playAtTime(float seconds)
{
    // Reached from a cell through KitDetailCellDelegate, with the same download check as a tap on
    // the waveform.
    if (!m_recordModel)
        return;
    if (m_recordModel->orginType == 1) {
        ToastView::makeToast(this, QStringLiteral("请先下载音频"), ToastDisplayStyle::error);
        return;
    }
    whenPlayerLoaded([seconds](EPAudioPlayer& player) { player.playAtTime(seconds); });
}

void KitRecordDetailViewController::playbackButtonClick()
{
    if (!m_recordModel)
        return;
    if (m_recordModel->orginType == 1) {
        ToastView::makeToast(this, QStringLiteral("请先下载音频"), ToastDisplayStyle::error);
        return;
    }
    // player() makes the player on the first click, so that click plays.
    if (player().state() == EPAudioPlayer::playing)
        player().pause();
    else
        player().play();
}

QString KitRecordDetailViewController::timeText(double seconds)
{
    // NaN, infinity and negatives show 00:00, and fractions are cut: 125.7 s reads 02:05 and 3725
    // s reads 62:05.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const auto whole = static_cast<long long>(seconds);
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

void KitRecordDetailViewController::audioPlayerOnCurrentTime(float current, float duration)
{
    // Callbacks that arrive while no page exists are ignored.
    if (!m_page)
        return;
    m_playerCurTimeLabel->setText(timeText(current));
    m_recordDurationLabel->setText(timeText(duration));
    // Progress and highlighting need a finite, non-zero duration; for example, 30 s of 120 s puts
    // the wave at 0.25 and highlights at 30,000 ms.
    if (duration != 0 && std::isfinite(duration) && std::isfinite(current)) {
        m_waveView->setProgress(std::clamp(static_cast<double>(current) / duration, 0.0, 1.0));
        highlightPlayingSentence(static_cast<int64_t>(static_cast<double>(current) * 1000.0));
    }
}

void KitRecordDetailViewController::audioPlayerOnState(uint64_t state)
{
    if (!m_page)
        return;
    // The button and the wave follow the state the player reports.
    m_playbackButton->setChecked(state == EPAudioPlayer::playing);
    m_waveView->setPlaying(state == EPAudioPlayer::playing);
}

void KitRecordDetailViewController::highlightPlayingSentence(int64_t t)
{
    std::string micSid, micPid, speakerSid, speakerPid;
    int firstPlaying = -1;
    // The bounds are strict, so at a time exactly on a boundary between two sentences neither
    // counts as playing.
    auto plays = [t](const EPSentenceModel& s) {
        return static_cast<int64_t>(s.audioStartOffset) < t && t < static_cast<int64_t>(s.audioEndOffset);
    };
    // Each paragraph's isSelected and selectedIndex are rewritten on every tick. For each channel,
    // mic or other, the last playing paragraph in list order sets the highlighted sentence id and
    // its paragraph id.
    for (size_t i = 0; i < m_dataSource.size(); ++i) {
        EPSentenceModel& paragraph = *m_dataSource[i];
        if (!plays(paragraph)) {
            paragraph.isSelected = false;
            continue;
        }
        paragraph.isSelected = true;
        if (firstPlaying < 0)
            firstPlaying = static_cast<int>(i);
        const bool mic = paragraph.source == EPSentenceSourceCallMic;
        std::string& sid = mic ? micSid : speakerSid;
        std::string& pid = mic ? micPid : speakerPid;
        const std::string paragraphId = paragraph.sentenceId.value_or("");
        // In a merged paragraph, the playing member's index is selected, or -1 when t falls in a
        // gap between members. For example, t 5000 in members 2000–4000 and 4000–8000 selects 1.
        if (!paragraph.originalsSentenceModelArray.empty()) {
            paragraph.selectedIndex = -1;
            for (size_t k = 0; k < paragraph.originalsSentenceModelArray.size(); ++k) {
                const auto& member = *paragraph.originalsSentenceModelArray[k];
                if (plays(member)) {
                    paragraph.selectedIndex = static_cast<int64_t>(k);
                    sid = member.sentenceId.value_or("");
                    pid = paragraphId;
                    break;
                }
            }
        } else {
            // A single-sentence paragraph is its own highlighted sentence.
            paragraph.selectedIndex = 0;
            sid = paragraphId;
            pid = paragraphId;
        }
    }
    // Both the new and the previous paragraph of a changed channel are named, so the old mark is
    // cleared and the new one drawn. The stored ids are updated only when some channel changed.
    std::vector<std::string> changed;
    if (micSid != m_highlightMicSid) {
        changed.push_back(micPid);
        changed.push_back(m_preParagrapMicId);
    }
    if (speakerSid != m_highlightSpeakerSid) {
        changed.push_back(speakerPid);
        changed.push_back(m_preParagrapSpeakerId);
    }
    if (!changed.empty()) {
        base::NotificationCenter::defaultCenter().post(KitDetailCellHighlightChangeNotification, changed);
        m_highlightMicSid = micSid;
        m_preParagrapMicId = micPid;
        m_highlightSpeakerSid = speakerSid;
        m_preParagrapSpeakerId = speakerPid;
    }
    // Scrolls, centred, only when the first playing row changes, not on every tick.
    if (firstPlaying >= 0 && firstPlaying != m_lastIndex) {
        m_lastIndex = firstPlaying;
        scrollToItem(firstPlaying, true);
    }
}

// ---------------------------------------------------------------------------------------
// Search

void KitRecordDetailViewController::searchTextChanged(const std::string& text)
{
    // An empty search drops any deferred scroll and, when a page exists, restores the plain title
    // and remakes the cells without marks.
    if (text.empty()) {
        // Marks asked for while the record was read are void now.
        m_searchScrollPending = false;
        if (!m_page)
            return;
        markTitle();
        remakeCells();
        return;
    }
    // While the rows are still loading there are no cells to remake, and the scroll below is
    // deferred instead.
    if (m_page && !m_loading)
        remakeCells();
    scrollToSearchMatchedRowIfNeeded();
}

// The rows are drawn again from new cells, which take the search text committed now. The
// marks do not change a row's height, so the list keeps its layout and its place.
void KitRecordDetailViewController::remakeCells()
{
    // cellAt makes the cells again on the next paint; heights already known stay in m_rowHeights.
    for (auto& cell : m_cells)
        cell.reset();
    if (m_listView)
        m_listView->viewport()->update();
}

void KitRecordDetailViewController::scrollToSearchMatchedRowIfNeeded()
{
    // During loading only a flag is set, and showLoadedRows runs this once the rows are in.
    if (m_loading) {
        m_searchScrollPending = true;
        return;
    }
    if (!m_recordModel)
        return;
    const QString text = QString::fromStdString(searchTextRelay().value());
    if (text.isEmpty())
        return;
    markTitle();
    int found = -1;
    // The target is the first paragraph containing the text as plain text, case-sensitive, unlike
    // the title, which treats the text as a regular expression.
    for (size_t i = 0; i < m_dataSource.size(); ++i) {
        if (contentOf(*m_dataSource[i]).contains(text, Qt::CaseSensitive)) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found < 0)
        return;
    QPointer<KitRecordDetailViewController> self(this);
    const std::string shownId = m_recordId;
    // Posted a turn later and tied to the record id, so a record changed meanwhile is not
    // scrolled; the row is only brought into view, not centred.
    base::MainQueue::async([self, shownId, found] {
        if (self && self->m_recordId == shownId)
            self->scrollToItem(found, false);
    });
}

void KitRecordDetailViewController::markTitle()
{
    const QString title = QString::fromStdString(m_recordModel->title.value_or(""));
    // The marks of a search committed before this one go.
    m_recordTitleLabel->setTextFormat(Qt::PlainText);
    m_recordTitleLabel->setText(title);
    const QString text = QString::fromStdString(searchTextRelay().value());
    if (text.isEmpty())
        return;
    // The search text is used as a regular expression; an invalid one is logged and the title
    // stays plain.
    const QRegularExpression expression(text);
    if (!expression.isValid()) {
        KITLOG(expression.errorString().toStdString());
    } else {
        QString marked;
        qsizetype last = 0;
        bool any = false;
        auto it = expression.globalMatch(title);
        while (it.hasNext()) {
            const auto match = it.next();
            // Zero-length matches are skipped, so a pattern that can match nothing marks no empty
            // spans.
            if (match.capturedLength() == 0)
                continue;
            any = true;
            // The text between matches and the matches themselves are HTML-escaped, so a title
            // containing < or & shows as written. For example, title a&b with search b gives
            // a&amp; followed by a marked b.
            marked += title.mid(last, match.capturedStart() - last).toHtmlEscaped();
            marked += QStringLiteral("<span style=\"background-color:%1; color:%2\">%3</span>")
                          .arg(Asset::Emphtone_Normal().color().name(), Asset::Alwaystone_F4().color().name(),
                               match.captured().toHtmlEscaped());
            last = match.capturedEnd();
        }
        // Rich text is set only when something matched; otherwise the plain title set above stays.
        if (any) {
            marked += title.mid(last).toHtmlEscaped();
            m_recordTitleLabel->setTextFormat(Qt::RichText);
            m_recordTitleLabel->setText(marked);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Cloud state, download

void KitRecordDetailViewController::uploadStateChanged(uint64_t state, const std::string& recordId)
{
    // Upload states of other records are ignored.
    if (recordId != m_recordId)
        return;
    showCloudState(state);
}

void KitRecordDetailViewController::showCloudState(uint64_t state)
{
    if (!m_page)
        return;
    if (state == EPRecordUploadStateUploading) {
        m_cloudStateImageView->setPixmap(Asset::icon_cloud_uploading().image().pixmap(QSize(20, 20)));
        m_cloudStateImageView->setToolTip(QStringLiteral("正在备份"));
        m_cloudStateImageView->show();
        return;
    }
    // A finished backup made the record local-and-cloud with a cloud id; read it back
    // so that the page (and a delete from it) knows the record is in the cloud now.
    if (state == EPRecordUploadStateSynced) {
        // If the store no longer has the record, the old model stays.
        if (auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(m_recordId))
            m_recordModel = record;
    }
    showStoredCloudMark();
}

void KitRecordDetailViewController::showStoredCloudMark()
{
    m_cloudStateImageView->setPixmap(Asset::icon_cloud_small().image().pixmap(QSize(20, 20)));
    m_cloudStateImageView->setToolTip(QStringLiteral("已备份到云端"));
    // Shown only for a record whose orginType is not 0.
    m_cloudStateImageView->setVisible(m_recordModel && m_recordModel->orginType != 0);
}

void KitRecordDetailViewController::clickDownloadButton()
{
    if (!m_recordModel)
        return;
    QPointer<KitRecordDetailViewController> self(this);
    // Progress and completion come later through the helper's subjects; this callback only reports
    // whether the task was submitted.
    EPDownloadhelper::shared().submitDownloadTask(m_recordModel, [self](int result) {
        if (self)
            self->downloadSubmitted(result);
    });
}

void KitRecordDetailViewController::downloadSubmitted(int result)
{
    // A non-zero result is a failure, and it also drops an export that was waiting for this
    // download.
    if (result != 0) {
        m_exportShouldDonwloadFirst = false;
        ToastView::makeToast(this, QStringLiteral("下载失败"), ToastDisplayStyle::error);
    }
}

void KitRecordDetailViewController::downloadProgress(double progress, const std::string& recordId)
{
    KITLOG("tuple", std::to_string(progress) + " " + recordId, "recordId", m_recordId);
    if (recordId != m_recordId || !m_page)
        return;
    KITLOG("捕获到匹配音频下载进度", std::to_string(progress));
    // progress is a fraction shown as a truncated percent: 0.456 reads 45 %.
    m_downloadLabel->setText(QStringLiteral("已下载 %1 %").arg(static_cast<int>(progress * 100)));
}

void KitRecordDetailViewController::downloadStateChanged(uint64_t state)
{
    if (!m_page)
        return;
    // On success the record is read again, a waiting export runs with the stored path and type,
    // and the download box goes. The player is dropped, so the next play opens the downloaded
    // files.
    if (state == EPRecordFetchStateDownloaded) {
        // The helper points the record at the downloaded audio; read it back as stored.
        if (auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(m_recordId))
            m_recordModel = record;
        if (m_exportShouldDonwloadFirst) {
            m_exportShouldDonwloadFirst = false;
            runExport(m_exportPath, m_exportType);
        }
        m_downloadBox->hide();
        if (m_player) {
            m_player->stop();
            m_player.reset();
        }
        // Loaded here because setup skipped the waveform while the audio was not on disk; only the
        // main file is drawn.
        loadWaveform(false);
        showStoredCloudMark();
    } else if (state == EPRecordFetchStateFailed) {
        // A failure cancels a waiting export and leaves the box shown with a retry hint.
        m_exportShouldDonwloadFirst = false;
        m_downloadLabel->setText(QStringLiteral("下载失败，请检查网络重试"));
    }
}

// ---------------------------------------------------------------------------------------
// Export, delete

void KitRecordDetailViewController::exportButtonClick()
{
    if (!m_recordModel)
        return;
    // A test choice replaces the sheet, and an empty choice counts as cancelled.
    if (exportChoiceForTesting()) {
        if (const auto choice = exportChoiceForTesting()())
            exportRecord(choice->first, choice->second);
        return;
    }
    // The sheet deletes itself on close and calls back only while the screen exists.
    auto* sheet = new RecordExportAlertController(false, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<KitRecordDetailViewController> self(this);
    sheet->closure = [self](const std::string& path, ExportSelectType type) {
        if (self)
            self->exportRecord(path, type);
    };
    sheet->open();
}

void KitRecordDetailViewController::exportRecord(const std::string& path, ExportSelectType type)
{
    // Kept so that a download started for this export can run it when downloadStateChanged reports
    // success.
    m_exportPath = path;
    m_exportType = type;
    // An orginType 1 record is downloaded first, and the export waits for the download.
    if (m_recordModel->orginType != 1) {
        runExport(path, type);
        return;
    }
    m_exportShouldDonwloadFirst = true;
    clickDownloadButton();
}

void KitRecordDetailViewController::runExport(const std::string& path, ExportSelectType type)
{
    QPointer<KitRecordDetailViewController> self(this);
    ExportManager::shared().handleExportMissionFrom(m_recordModel, type, path, [self](const ExportManager::Result& result) {
        if (!self)
            return;
        // Any error, or nothing written, counts as failure, and the first error is shown if there
        // is one.
        if (!result.errors.empty() || result.written.empty()) {
            // Files that did get written stay listed for the next success sheet.
            RecordExportAlertController::presentFailure(
                self, QStringLiteral("导出失败"), result.errors.empty() ? std::string() : result.errors.front());
            return;
        }
        // Tests get a toast in place of the success sheet.
        if (exportChoiceForTesting()) {
            ToastView::makeToast(self, QStringLiteral("导出成功"), ToastDisplayStyle::success);
            return;
        }
        auto* sheet = new ExportSuccessAlertController(false, self->window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
}

void KitRecordDetailViewController::deleteButtonClick()
{
    // The record is read from the store rather than taken from m_recordModel, so its backup state
    // is the current one; a record already gone from the store ends here.
    auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(m_recordId);
    if (!record)
        return;
    QPointer<KitRecordDetailViewController> self(this);
    auto confirmed = [self, record] {
        if (!self)
            return;
        // A record with orginType 0 has no cloud copy and is deleted locally at once.
        if (record->orginType == 0) {
            self->localDelete(record);
            return;
        }
        // Backed up: the cloud copy goes first, so that a failure keeps both.
        requestTransferDelete(record->cloud_id.value_or(""))
            .subscribe(
                [self, record](const ApiVoid&) {
                    if (self)
                        self->localDelete(record);
                },
                [self](base::rx::Error error) {
                    kitLog({errorMessage(error)}, true, __FILE__, "deleteButtonClick(_:)", __LINE__);
                    if (self)
                        ToastView::makeToast(self, QStringLiteral("删除失败，请检查网络后重试"), ToastDisplayStyle::error);
                })
            .disposed(self->m_pageBag);
    };
    // A test answer replaces the sheet, and only true deletes.
    if (deleteConfirmationForTesting()) {
        if (deleteConfirmationForTesting()())
            confirmed();
        return;
    }
    auto* sheet = new KitRecordDeleteAlertController(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet calls confirmed only on a confirming click.
    sheet->clickDeleteButtonClosure = confirmed;
    sheet->open();
}

void KitRecordDetailViewController::localDelete(const EPRecordModelPtr& record)
{
    // If the player plays this record's files, it is stopped and dropped first; then the store
    // entry and the files are removed.
    const std::string id = record->recordId.value_or("");
    if (m_recordId == id && m_player) {
        m_player->stop();
        m_player.reset();
    }
    EPPhoneCallPersistenceManager::sharedManager().deleteRecord(id);
    EPRecordFileHelper::shared().deleteFiles(*record);
    // Announced only after the store entry and the files are gone.
    DongleKitManager::shared().deleteDetailRecordSubject.onNext(id);
}
