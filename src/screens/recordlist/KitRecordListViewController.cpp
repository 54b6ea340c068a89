#include "screens/recordlist/KitRecordListViewController.h"

#include "base/DispatchQueue.h"
#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "device/DongleKitManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/CodableSaver.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/APIRequest.h"
#include "network/backup/KitRecordUploader.h"
#include "foundation/records/EPRecordModel.h"
#include "screens/recordlist/KitCloudListSync.h"
#include "screens/recordlist/KitRecordListCell.h"
#include "screens/recordlist/KitRecordListModel.h"
#include "foundation/SharedSignals.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/KitMenuView.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/PhraseWrapLabel.h"
#include "uikit/controls/ToastView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <unordered_set>

// What the main thread shares with the load workers: the newest load's number, which a
// worker compares with its own to stop early, and the number of workers under way.
struct KitRecordListViewController::LoadWorkers {
    std::atomic<uint64_t> latest{0};
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

namespace {

// The lists' reads and searches run one at a time on a thread of their own (the store
// reads one list at a time anyway). Fifty thousand records are some 35 MB: read on the
// same thread every time, a list takes the memory that the list before it let go,
// instead of a fresh arena's pages, each of which costs a page fault.
base::DispatchQueue& loadQueue()
{
    static base::DispatchQueue queue("KitRecordList.load");
    return queue;
}

} // namespace

KitRecordListViewController::KitRecordListViewController(QWidget* parent)
    : QWidget(parent)
    , m_sync(std::make_unique<KitCloudListSync>())
    , m_workers(std::make_shared<LoadWorkers>())
{
    setupViews();
    QPointer<KitRecordListViewController> self(this);
    // The first load takes the search committed now, so the search relay's replay of it
    // is skipped below: a second load would only supersede this one.
    loadShownList(true, [self] {
        if (self)
            self->selectFirstRecord();
    });

    m_sync->onEnded = [self] {
        if (self)
            self->endSync();
    };
    m_sync->onPageFailed = [self](const std::string& message) {
        if (self)
            ToastView::makeToast(self, QString::fromStdString(message), ToastDisplayStyle::error);
    };
    // The list is made with the main screen at launch, maybe before anyone has signed in;
    // a sign-in starts the sync itself, so only the records of a user already signed in
    // are synced now.
    QTimer::singleShot(kFirstSyncDelayMs, this, [this] {
        if (!EPPhoneCallPersistenceManager::currentUserId().empty())
            startSync();
    });

    UserAccountManager::shared()
        .userInfoChangedSubject.asObservable()
        .skip(1)
        .subscribe([self](const UserAccountManager::UserInfoChange& change) {
            const UserAccounStatus reason = change.reson;
            base::MainQueue::async([self, reason] {
                if (self)
                    self->userInfoDidChange(reason);
            });
        })
        .disposed(m_bag);
    searchTextRelay()
        .asObservable()
        .skip(1)
        .observeOnMain()
        .subscribe([self](const std::string& text) {
            if (self)
                self->applySearchText(text);
        })
        .disposed(m_bag);
    DongleKitManager::shared()
        .newRecordGenerateSubject.asObservable()
        .observeOnMain()
        .subscribe([self](const std::monostate&) {
            if (self)
                self->reloadRecords(true);
        })
        .disposed(m_bag);
    DongleKitManager::shared()
        .deleteDetailRecordSubject.asObservable()
        .observeOnMain()
        .subscribe([self](const std::string& recordId) {
            if (self)
                self->selectNextRecord(recordId);
        })
        .disposed(m_bag);
}

KitRecordListViewController::~KitRecordListViewController()
{
    qApp->removeEventFilter(this);
    m_bag.dispose();
    // A worker still reading stops at its next check; none outlives the screen, so none
    // reads a store that is closed after it.
    m_workers->latest = 0;
    std::unique_lock lock(m_workers->mutex);
    m_workers->idle.wait(lock, [this] { return m_workers->running == 0; });
}

std::function<void(const std::string&)>& KitRecordListViewController::beforeSearchForTesting()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool& KitRecordListViewController::holdSearchPrepareForTesting()
{
    static bool hold = false;
    return hold;
}

const std::vector<EPRecordModelPtr>& KitRecordListViewController::shownRecords() const
{
    return m_isSearchFilter ? m_filterDataSource : m_dataSource;
}

void KitRecordListViewController::setupViews()
{
    setObjectName(QStringLiteral("KitRecordListViewController"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#KitRecordListViewController { background: %1; }")
                      .arg(Asset::Greytone_BG().color().name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 10);
    layout->setSpacing(8);

    m_searchField = new QLineEdit(this);
    m_searchField->setPlaceholderText(QStringLiteral("搜索"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFixedHeight(32);
    if (auto icon = ImageAsset::optionalImage(QStringLiteral("icon_record_list_search")))
        m_searchField->addAction(*icon, QLineEdit::LeadingPosition);
    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->addWidget(m_searchField);
    layout->addLayout(searchRow);
    // Typing does not search; Return commits the text.
    connect(m_searchField, &QLineEdit::returnPressed, this,
            [this] { searchTextRelay().accept(m_searchField->text().toStdString()); });
    // The clear button empties the field: that clears the committed search too.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty() && !searchTextRelay().value().empty())
            clearSearch();
    });

    auto* categoryRow = new QHBoxLayout();
    categoryRow->setContentsMargins(12, 0, 12, 0);
    m_categoryButton = new QToolButton(this);
    m_categoryButton->setCheckable(true);
    m_categoryButton->setChecked(true);
    m_categoryButton->setAutoRaise(true);
    m_categoryButton->setCursor(Qt::PointingHandCursor);
    auto* buttonLayout = new QHBoxLayout(m_categoryButton);
    buttonLayout->setContentsMargins(4, 0, 4, 0);
    buttonLayout->setSpacing(4);
    m_categoryNameLabel = new QLabel(QStringLiteral("全部记录"), m_categoryButton);
    m_categoryNameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_categoryArrow = new QLabel(m_categoryButton);
    m_categoryArrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonLayout->addWidget(m_categoryNameLabel);
    buttonLayout->addWidget(m_categoryArrow);
    m_categoryButton->setFixedHeight(28);
    paintCategoryButton(false);
    m_categoryButton->setMinimumWidth(96);
    connect(m_categoryButton, &QToolButton::clicked, this, [this] { toggleCategoryMenu(); });
    categoryRow->addWidget(m_categoryButton);
    m_categoryCountLabel = new QLabel(QStringLiteral("0"), this);
    m_categoryCountLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD4().color().name()));
    categoryRow->addWidget(m_categoryCountLabel);
    categoryRow->addStretch();
    m_syncButton = new QToolButton(this);
    m_syncButton->setAutoRaise(true);
    m_syncButton->setToolTip(QStringLiteral("同步云端记录"));
    if (auto icon = ImageAsset::optionalImage(QStringLiteral("icon_record_list_sync")))
        m_syncButton->setIcon(*icon);
    m_syncButton->setIconSize(QSize(18, 18));
    connect(m_syncButton, &QToolButton::clicked, this, [this] { clickSyncButton(); });
    categoryRow->addWidget(m_syncButton);
    layout->addLayout(categoryRow);

    m_cloudSpaceDisableBanner = new QWidget(this);
    m_cloudSpaceDisableBanner->setObjectName(QStringLiteral("cloudSpaceDisableBanner"));
    m_cloudSpaceDisableBanner->setAttribute(Qt::WA_StyledBackground, true);
    m_cloudSpaceDisableBanner->setStyleSheet(QStringLiteral("#cloudSpaceDisableBanner { background: %1; border-radius: 6px; }")
                                                 .arg(Asset::Hightone_NormalL2().color().name()));
    auto* banner = new QHBoxLayout(m_cloudSpaceDisableBanner);
    banner->setContentsMargins(10, 6, 6, 6);
    auto* bannerText = new PhraseWrapLabel({QStringLiteral("云空间未开启，"), QStringLiteral("录音仅保存在本机")},
                                           m_cloudSpaceDisableBanner);
    auto* enableButton = new QPushButton(QStringLiteral("开启"), m_cloudSpaceDisableBanner);
    enableButton->setCursor(Qt::PointingHandCursor);
    connect(enableButton, &QPushButton::clicked, this, [this] { presentCloudSpaceIntro(); });
    banner->addWidget(bannerText, 1);
    banner->addWidget(enableButton);
    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(12, 0, 12, 0);
    bannerRow->addWidget(m_cloudSpaceDisableBanner);
    layout->addLayout(bannerRow);
    m_autoBackupEnabled = UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable;
    m_cloudSpaceDisableBanner->setHidden(m_autoBackupEnabled);

    m_horizontalLine = new QWidget(this);
    m_horizontalLine->setFixedHeight(1);
    m_horizontalLine->setAttribute(Qt::WA_StyledBackground, true);
    m_horizontalLine->setStyleSheet(QStringLiteral("background: %1;").arg(Asset::Greytone_Normal().color().name()));
    layout->addWidget(m_horizontalLine);

    m_model = new KitRecordListModel(this);
    m_listView = new QListView(this);
    m_listView->setModel(m_model);
    m_listView->setItemDelegate(new KitRecordListCell(m_listView));
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setUniformItemSizes(true);
    m_listView->setMouseTracking(true);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->viewport()->setAutoFillBackground(false);
    m_listView->setStyleSheet(QStringLiteral("QListView { background: transparent; }")
                              + ControlPainting::thinScrollBarStyle(Asset::Greytone_NormalD2().color()));
    layout->addWidget(m_listView, 1);
    // The view lays its rows out as wide as its viewport is then; the scroll bar that a
    // longer list brings narrows the viewport without a new layout, and the rows would
    // run under the bar.
    m_listView->viewport()->installEventFilter(this);
    // A click on a row (not a selection made in code) shows that record.
    connect(m_listView, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (auto record = m_model->recordAt(index.row()))
            announceRecord(record->recordId.value_or(""), true);
    });

    // A sync started by the button shows the reload animation in the button instead of
    // the turning icon of the other syncs.
    m_syncImageView = new QMovie(QStringLiteral(":/catalogue/list_reload.gif"), QByteArray(), this);
    m_syncImageView->setCacheMode(QMovie::CacheAll);
    connect(m_syncImageView, &QMovie::frameChanged, this, [this] {
        if (m_syncImageAnimates)
            m_syncButton->setIcon(QIcon(m_syncImageView->currentPixmap()));
    });

    m_prepareSearchTimer = new QTimer(this);
    m_prepareSearchTimer->setSingleShot(true);
    m_prepareSearchTimer->setInterval(kSearchPrepareDelayMs);
    connect(m_prepareSearchTimer, &QTimer::timeout, this, &KitRecordListViewController::prepareSearch);

    m_rotationTimer = new QTimer(this);
    m_rotationTimer->setInterval(33);
    connect(m_rotationTimer, &QTimer::timeout, this, &KitRecordListViewController::updateSyncRotation);

    QPointer<KitRecordListViewController> self(this);
    autoBackupEnableRelay()
        .asObservable()
        .skip(1)
        .observeOnMain()
        .subscribe([self](bool) {
            if (!self)
                return;
            const bool enabled = UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable;
            const bool switchedOn = enabled && !self->m_autoBackupEnabled;
            self->m_autoBackupEnabled = enabled;
            self->m_cloudSpaceDisableBanner->setHidden(enabled);
            self->m_shouldFilterCloudRecord = !enabled;
            self->reloadRecords(true);
            // The records made while the cloud space was off wait for backup; they go as
            // soon as it is on (wherever it was switched on), not at the next showing of
            // this list. A repeated "on" queues nothing again.
            if (switchedOn)
                KitRecordUploader::shared().checkUnUploadRecords();
        })
        .disposed(m_bag);
}

namespace {

// The records whose title contains the text, or else whose sentences joined in speech
// order contain it: a literal, case-sensitive test. Indices into `records`, in order;
// none when `stop` answered true. Before the sentences' texts are read, the store's query
// answers (reading them first would cost the first search several times as much); the
// reading follows the answer.
std::vector<size_t> matchingRecords(const KitRecordListViewController::RecordList& records, const std::string& text,
                                    const std::function<bool()>& stop)
{
    const auto sentenceHits = EPPhoneCallPersistenceManager::sharedManager().recordIdsWithJoinedSentenceTextNow(text, stop);
    std::vector<size_t> matches;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto title = records[i]->title.view();
        if ((title && title->find(text) != std::string_view::npos)
            || (!sentenceHits.empty() && sentenceHits.count(records[i]->recordId.value_or("")) != 0))
            matches.push_back(i);
    }
    return matches;
}

// Fifty thousand records are as many blocks to free: a list no longer shown is let go on
// a worker, so that a reload does not hold up the main thread with it. The records the
// searches shared go with it: whichever lets a record go last frees it.
void releaseOffMainThread(std::vector<EPRecordModelPtr>&& rows,
                          std::shared_ptr<const KitRecordListViewController::RecordList>&& searchable = nullptr)
{
    if (rows.size() < 1000 && (!searchable || searchable->size() < 1000))
        return;
    auto held = std::make_shared<std::vector<EPRecordModelPtr>>(std::move(rows));
    base::GlobalQueue::async([held, searchable = std::move(searchable)]() mutable {
        held->clear();
        searchable.reset();
    });
}

} // namespace

void KitRecordListViewController::reloadRecords(bool selectFirst, std::function<void()> then)
{
    QPointer<KitRecordListViewController> self(this);
    loadShownList(true, [self, selectFirst, then = std::move(then)] {
        if (self && selectFirst)
            self->selectFirstRecord();
        if (self && then)
            then();
    });
}

void KitRecordListViewController::loadShownList(bool fetch, std::function<void()> then)
{
    const uint64_t number = ++m_latestLoad;
    // A read of the records still under way is superseded by this one, which then reads
    // them itself.
    if (m_latestFetch > m_settledLoad || !m_searchableRecords)
        fetch = true;
    if (fetch)
        m_latestFetch = number;
    auto workers = m_workers;
    workers->latest = number;
    {
        std::lock_guard lock(workers->mutex);
        ++workers->running;
    }
    const std::string text = searchTextRelay().value();
    const std::string categoryId = m_selectedCategoryId;
    const bool hideCloud = m_shouldFilterCloudRecord;
    // A search of the records already read looks through the records as that read
    // shared them.
    auto searchable = m_searchableRecords;
    const bool firstPage = fetch && text.empty() && !m_isSearchFilter && m_model->rowCount() == 0;
    QPointer<KitRecordListViewController> self(this);
    loadQueue().async([=, then = std::move(then)]() mutable {
        const std::function<bool()> superseded = [workers, number] { return workers->latest != number; };
        std::vector<EPRecordModelPtr> records;
        std::vector<size_t> matches;
        if (!superseded()) {
            auto& store = EPPhoneCallPersistenceManager::sharedManager();
            if (firstPage) {
                // A list shown empty gets its first rows at once, the rest when read.
                auto page = categoryId.empty() ? store.fetchAllRecord(hideCloud, kFirstPageRows)
                                               : store.fetchAllRecordWithCategoryId(categoryId, hideCloud, kFirstPageRows);
                base::MainQueue::async([self, number, page = std::move(page)]() mutable {
                    if (!self || self->m_latestLoad != number || self->m_model->rowCount() != 0)
                        return;
                    self->m_pageShownFor = number;
                    self->m_dataSource = std::move(page);
                    self->shownListChanged(std::string());
                    // The count is the whole list's, told when it is read.
                    self->m_categoryCountLabel->setText(QString());
                });
            }
            if (fetch) {
                records = categoryId.empty() ? store.fetchAllRecord(hideCloud)
                                             : store.fetchAllRecordWithCategoryId(categoryId, hideCloud);
                searchable = std::make_shared<const RecordList>(records);
            }
            if (!text.empty() && !superseded() && searchable) {
                if (beforeSearchForTesting())
                    beforeSearchForTesting()(text);
                matches = matchingRecords(*searchable, text, superseded);
            }
        }
        if (!superseded()) {
            base::MainQueue::async([=, records = std::move(records), matches = std::move(matches),
                                    then = std::move(then)]() mutable {
                if (!self || self->m_latestLoad != number)
                    return;
                self->m_settledLoad = number;
                size_t keptRows = 0;
                std::vector<EPRecordModelPtr> retired;
                std::shared_ptr<const RecordList> retiredSearchable;
                if (fetch) {
                    // The first page shown stays in place when the whole list begins with it.
                    if (self->m_pageShownFor == number && !self->m_isSearchFilter && text.empty()) {
                        const auto& page = self->m_dataSource;
                        keptRows = page.size() <= records.size() ? page.size() : 0;
                        for (size_t i = 0; i < keptRows; ++i) {
                            if (page[i]->recordId != records[i]->recordId) {
                                keptRows = 0;
                                break;
                            }
                        }
                    }
                    self->m_pageShownFor = 0;
                    retired = std::exchange(self->m_dataSource, std::move(records));
                    retiredSearchable = std::exchange(self->m_searchableRecords, searchable);
                }
                // The texts are read out of the way of a list being shown, and soon after
                // a search the store's query answered, for the searches to come.
                if (!self->m_searchPrepared)
                    self->m_prepareSearchTimer->start(fetch ? kSearchPrepareDelayMs : kSearchPrepareAfterSearchMs);
                // Whichever load ends last, it shows what the search committed when it
                // started asks for: a reload that replaced a search under way filters as
                // that search would have, and one that replaced a clearing lists every record.
                self->m_filterDataSource.clear();
                if (!text.empty()) {
                    self->m_filterDataSource.reserve(matches.size());
                    for (size_t i : matches)
                        self->m_filterDataSource.push_back(self->m_dataSource[i]);
                }
                self->m_isSearchFilter = !text.empty();
                self->shownListChanged(text, keptRows, &retired);
                releaseOffMainThread(std::move(retired), std::move(retiredSearchable));
                if (then)
                    then();
            });
        }
        // A search that comes before the sentences' texts are read finds the store's query
        // ready (once, after the list read is on its way to the screen).
        if (fetch && !superseded())
            EPPhoneCallPersistenceManager::sharedManager().openJoinedSentenceTextSearch();
        std::lock_guard lock(workers->mutex);
        if (--workers->running == 0)
            workers->idle.notify_all();
    });
}

void KitRecordListViewController::prepareSearch()
{
    if (m_searchPrepared || holdSearchPrepareForTesting())
        return;
    const uint64_t number = m_latestLoad;
    auto workers = m_workers;
    {
        std::lock_guard lock(workers->mutex);
        ++workers->running;
    }
    QPointer<KitRecordListViewController> self(this);
    loadQueue().async([self, workers, number] {
        const std::function<bool()> superseded = [workers, number] { return workers->latest != number; };
        // Ten thousand records of fifty sentences are read in a few tenths of a second;
        // a search then looks through them in milliseconds. A load or search started
        // meanwhile stops the reading (what was read is kept) and runs once it has
        // stopped: the two never run at once.
        if (!superseded() && EPPhoneCallPersistenceManager::sharedManager().prepareJoinedSentenceText(superseded)) {
            base::MainQueue::async([self] {
                if (self)
                    self->m_searchPrepared = true;
            });
        }
        std::lock_guard lock(workers->mutex);
        if (--workers->running == 0)
            workers->idle.notify_all();
    });
}

void KitRecordListViewController::applySearchText(const std::string& text)
{
    // The shown list turns to the text's matches (or back to every record) when the load
    // ends, so that it never shows rows of one list as another's.
    if (text.empty()) {
        reloadRecords(true);
        return;
    }
    QPointer<KitRecordListViewController> self(this);
    loadShownList(false, [self] {
        if (self)
            self->selectFirstRecord();
    });
}

void KitRecordListViewController::clearSearch()
{
    m_searchField->setText(QString());
    searchTextRelay().accept(std::string());
}

void KitRecordListViewController::shownListChanged(const std::string& searchText, size_t keptRows,
                                                   std::vector<EPRecordModelPtr>* retired)
{
    const auto& shown = shownRecords();
    m_model->setSearchText(QString::fromStdString(searchText));
    auto before = keptRows > 0 ? m_model->extendRecords(shown, keptRows) : m_model->setRecords(shown);
    if (retired)
        retired->insert(retired->end(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
    const int n = int(shown.size());
    m_categoryCountLabel->setText(QString::number(n));
    if (n == 0)
        announceRecord(std::string(), false);
    if (emptyDataClosure)
        emptyDataClosure(n);
}

void KitRecordListViewController::announceRecord(const std::string& recordId, bool userPick)
{
    m_userSelectedRecordId = userPick ? recordId : std::string();
    DongleKitManager::shared().reloadDetailRecordSubject.onNext(recordId);
}

void KitRecordListViewController::selectRow(int row, bool userPick, bool keepScroll)
{
    auto record = m_model->recordAt(row);
    if (!record)
        return;
    const QModelIndex index = m_model->index(row);
    m_listView->setCurrentIndex(index);
    m_listView->scrollTo(index, keepScroll ? QAbstractItemView::EnsureVisible : QAbstractItemView::PositionAtTop);
    announceRecord(record->recordId.value_or(""), userPick);
}

bool KitRecordListViewController::selectRecord(const std::string& recordId)
{
    if (recordId.empty())
        return false;
    const auto& shown = shownRecords();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i]->recordId == recordId) {
            selectRow(int(i), true, true);
            return true;
        }
    }
    return false;
}

void KitRecordListViewController::selectFirstRecord()
{
    if (shownRecords().empty())
        return;
    selectRow(0, false);
}

void KitRecordListViewController::selectNextRecord(const std::string& recordId)
{
    const auto& shown = shownRecords();
    if (shown.size() <= 1) {
        reloadRecords(false);
        return;
    }
    int i = -1;
    for (size_t k = 0; k < shown.size(); ++k) {
        if (shown[k]->recordId == recordId) {
            i = int(k);
            break;
        }
    }
    if (i < 0) {
        KITLOG(recordId, "not found");
        return;
    }
    if (size_t(i) == shown.size() - 1)
        i -= 1;
    // The neighbour stands for the record the user chose to delete. It takes that row's
    // place, in sight already: the list stays where the user left it. Put at the top, it
    // would move the list, and on a list a little longer than its view, only by that
    // little, cutting the title of the row left at the top.
    QPointer<KitRecordListViewController> self(this);
    reloadRecords(false, [self, i] {
        if (self && i >= 0 && size_t(i) < self->shownRecords().size())
            self->selectRow(i, true, true);
    });
}

void KitRecordListViewController::toggleCategoryMenu()
{
    // The button is checked while the menu is closed; a click has just flipped it.
    if (m_categoryMenu) {
        hideCategoryMenu();
        return;
    }
    paintCategoryButton(true);
    auto* menu = new KitMenuView(this);
    menu->setupUI();
    for (const auto& category : EPRecordCategoryHelper::shared().saver.categoryList)
        menu->dataSource.append(QString::fromStdString(category.cName));
    QPointer<KitRecordListViewController> self(this);
    menu->clickBlock = [self](int index, const QString&) {
        if (self)
            self->selectCategory(index);
    };
    menu->reloadData();
    const QPoint below = m_categoryButton->mapTo(this, QPoint(0, m_categoryButton->height() + 10));
    menu->setGeometry(below.x(), below.y(), 208, 273);
    menu->show();
    menu->raise();
    m_categoryMenu = menu;
    m_categoryButton->setChecked(false);
    qApp->installEventFilter(this);
}

// Closed, the button is a caption with an arrow on the page. Open, the caption and arrow
// turn Alwaystone_F4, which only reads on a dark box: the button gets the deep accent
// behind them (about 5.9:1), never the page's light grey.
void KitRecordListViewController::paintCategoryButton(bool open)
{
    const QColor text = open ? Asset::Alwaystone_F4().color() : Asset::Greytone_NormalD7().color();
    m_categoryNameLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(text.name()));
    m_categoryButton->setStyleSheet(
        open ? QStringLiteral("QToolButton { border: none; border-radius: 6px; background: %1; }")
                   .arg(Asset::Emphtone_NormalD1().color().name())
             : QStringLiteral("QToolButton { border: none; background: transparent; }"));
    if (auto icon = ImageAsset::optionalImage(QStringLiteral("icon_record_list_arrow"))) {
        QPixmap arrow = icon->pixmap(12, 12);
        QPainter tint(&arrow);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(arrow.rect(), text);
        tint.end();
        m_categoryArrow->setPixmap(arrow);
    }
}

void KitRecordListViewController::hideCategoryMenu()
{
    qApp->removeEventFilter(this);
    paintCategoryButton(false);
    if (m_categoryMenu) {
        // Gone from the page at once; the object goes when the event loop comes back.
        m_categoryMenu->hide();
        m_categoryMenu->deleteLater();
    }
    m_categoryMenu = nullptr;
    m_categoryButton->setChecked(true);
}

bool KitRecordListViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_listView->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width())
            QMetaObject::invokeMethod(m_listView, &QListView::doItemsLayout, Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress && m_categoryMenu) {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const bool inMenu = m_categoryMenu->rect().contains(m_categoryMenu->mapFromGlobal(global));
        const bool inButton = m_categoryButton->rect().contains(m_categoryButton->mapFromGlobal(global));
        if (!inMenu && !inButton) {
            KITLOG("close menu!!!");
            hideCategoryMenu();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KitRecordListViewController::selectCategory(int index)
{
    const auto& categories = EPRecordCategoryHelper::shared().saver.categoryList;
    if (index < 0 || size_t(index) >= categories.size())
        return;
    const auto& category = categories[size_t(index)];
    if (category.cid == m_selectedCategoryId)
        return;
    m_selectedCategoryId = category.cid;
    m_categoryNameLabel->setText(QString::fromStdString(category.cName));
    m_categoryButton->setChecked(true);
    reloadRecords(true);
}

void KitRecordListViewController::loadCategoryData()
{
    QPointer<KitRecordListViewController> self(this);
    Endpoint<nlohmann::json>("POST", "transfer/record/category", "", std::nullopt)
        .modelRequest()
        .subscribe(
            [self](const nlohmann::json& result) {
                std::vector<EPRecordCategoryModel> categories;
                if (result.is_object() && result.contains("data_list") && result["data_list"].is_array()) {
                    for (const auto& element : result["data_list"]) {
                        if (auto category = EPRecordCategoryModel::decodeStrict(element))
                            categories.push_back(*category);
                        else
                            KITLOG("category decode failed", element.dump());
                    }
                }
                auto& helper = EPRecordCategoryHelper::shared();
                helper.saver.categoryList = std::move(categories);
                CodableSaver::saveItem(helper.saver);
                if (self && self->m_categoryMenu) {
                    self->m_categoryMenu->dataSource.clear();
                    for (const auto& category : helper.saver.categoryList)
                        self->m_categoryMenu->dataSource.append(QString::fromStdString(category.cName));
                    self->m_categoryMenu->reloadData();
                }
            },
            [](base::rx::Error) {})
        .disposed(m_bag);
}

void KitRecordListViewController::clickSyncButton()
{
    if (m_syncImageAnimates)
        return;
    m_syncImageAnimates = true;
    m_syncImageView->start();
    startSync();
}

void KitRecordListViewController::startSync()
{
    m_syncRotating = true;
    m_rotationTimer->start();
    loadCategoryData();
    m_sync->requestCloutUpdateTime();
}

void KitRecordListViewController::endSync()
{
    m_syncImageAnimates = false;
    m_syncImageView->stop();
    m_syncRotating = false;
    m_rotationTimer->stop();
    m_syncAngle = 0;
    if (auto icon = ImageAsset::optionalImage(QStringLiteral("icon_record_list_sync")))
        m_syncButton->setIcon(*icon);
    // A record the user opened while the sync ran stays open if the sync kept it; the
    // newest record is shown only when the user has chosen none.
    QPointer<KitRecordListViewController> self(this);
    reloadRecords(false, [self, kept = m_userSelectedRecordId] {
        if (self && !self->selectRecord(kept))
            self->selectFirstRecord();
    });
    m_endSyncLoad = m_latestLoad;
}

void KitRecordListViewController::updateSyncRotation()
{
    if (m_syncImageAnimates)
        return;
    auto icon = ImageAsset::optionalImage(QStringLiteral("icon_record_list_sync"));
    if (!icon)
        return;
    // One turn a second, against the clock.
    m_syncAngle = (m_syncAngle - 12) % 360;
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = icon->pixmap(QSize(18, 18), ratio);
    QTransform turn;
    turn.rotate(m_syncAngle);
    QPixmap turned = pixmap.transformed(turn, Qt::SmoothTransformation);
    const QSize size = pixmap.size();
    turned = turned.copy((turned.width() - size.width()) / 2, (turned.height() - size.height()) / 2, size.width(),
                         size.height());
    m_syncButton->setIcon(QIcon(turned));
}

void KitRecordListViewController::userInfoDidChange(UserAccounStatus reason)
{
    if (reason == UserAccounStatus::loginedSuccess)
        startSync();
}

void KitRecordListViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    KitRecordUploader::shared().checkUnUploadRecords();
    if (!m_firstAppear)
        return;
    m_firstAppear = false;
    const auto& cloud = UserAccountManager::shared().appSetting().cloudSetting.wrappedValue;
    if (!cloud.autoBackupAlertFinished && !cloud.autoBackupEnable) {
        // Offered once per settings, whatever the answer.
        UserAccountManager::shared().updateAppSetting(
            [](AppSetting& setting) { setting.cloudSetting->autoBackupAlertFinished = true; });
        QTimer::singleShot(0, this, [this] { presentCloudSpaceIntro(); });
    }
}

void KitRecordListViewController::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_searchField->geometry().contains(event->position().toPoint()) && m_searchField->hasFocus())
        m_searchField->clearFocus();
    QWidget::mouseReleaseEvent(event);
}

void KitRecordListViewController::presentCloudSpaceIntro()
{
    if (presentCloudSpaceIntroHook) {
        presentCloudSpaceIntroHook();
        return;
    }
    QWidget* host = window();
    if (!host || !host->isVisible())
        return;
    auto* intro = new KitCloudSpaceIntroViewController(host);
    intro->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<KitRecordListViewController> self(this);
    intro->clickBlock = [self](bool open) {
        if (!self)
            return;
        if (open)
            self->enableCloudBackup();
        else
            self->showCloudSpaceRefuseAlert();
    };
    intro->open();
}

void KitRecordListViewController::enableCloudBackup()
{
    QPointer<KitRecordListViewController> self(this);
    requestOtherConfig(true)
        .subscribe(
            [self](const ApiVoid&) {
                UserAccountManager::shared().updateAppSetting(
                    [](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = true; });
                autoBackupEnableRelay().accept(true);
                if (self)
                    ToastView::makeToast(self, QStringLiteral("云空间已开启"), ToastDisplayStyle::success);
            },
            [self](base::rx::Error) {
                if (self)
                    ToastView::makeToast(self, QStringLiteral("操作失败"), ToastDisplayStyle::error);
            })
        .disposed(m_bag);
}

void KitRecordListViewController::showCloudSpaceRefuseAlert()
{
    QPointer<KitRecordListViewController> self(this);
    QTimer::singleShot(400, this, [self] {
        if (!self)
            return;
        QWidget* host = self->window();
        auto* alert = new KitPlainAlertController(host && host->isVisible() ? host : nullptr);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->content = QStringLiteral("云空间严格管控数据传输和存储的每个环节，数据层层加密，保护您的隐私安全 。\n"
                                        "若不启用云空间，软件卸载后，您的录音数据将全部丢失。");
        alert->okButtonTitle = QStringLiteral("启用云空间");
        alert->cancelButtonTitle = QStringLiteral("拒绝启用");
        alert->okButtonBackType = SimpleBackImageType::ant_main;
        alert->cancelButtonBackType = SimpleBackImageType::ant_error;
        alert->cancelButtonTitleColor = Asset::Alwaystone_F4().color();
        alert->clickBlock = [self](bool ok) {
            if (ok && self)
                self->enableCloudBackup();
        };
        alert->setObjectName(QStringLiteral("cloudSpaceRefuseAlert"));
        alert->open();
    });
}
