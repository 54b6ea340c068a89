#pragma once

#include "base/rx/Disposable.h"
#include "foundation/account/UserAccounStatus.h"
#include "uikit/controls/KitMenuView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class EPRecordModel;
using EPRecordModelPtr = std::shared_ptr<EPRecordModel>;
class KitCloudListSync;
class KitRecordListModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

// The left pane of the record page: the signed-in user's records, filtered by a
// category and by a search committed with Return; it keeps the table in step with the
// cloud list and tells the detail pane which record to show through
// DongleKitManager's reloadDetailRecordSubject.
class KitRecordListViewController : public QWidget {
    Q_OBJECT
public:
    explicit KitRecordListViewController(QWidget* parent = nullptr);
    ~KitRecordListViewController() override;

    // Called with the number of shown rows whenever the list counts them.
    std::function<void(int)> emptyDataClosure;
    // Shows the cloud-space introduction; by default a sheet on the window. Tests replace it.
    std::function<void()> presentCloudSpaceIntroHook;

    // The shown list: the search matches while a search is committed, else every record
    // of the category.
    const std::vector<EPRecordModelPtr>& shownRecords() const;
    KitRecordListModel* model() const { return m_model; }
    QListView* listView() const { return m_listView; }
    QLineEdit* searchField() const { return m_searchField; }
    QLabel* categoryCountLabel() const { return m_categoryCountLabel; }
    QWidget* cloudSpaceDisableBanner() const { return m_cloudSpaceDisableBanner; }
    KitCloudListSync& cloudSync() { return *m_sync; }
    // True while a sync runs, until the list it merged is shown.
    bool isSyncing() const { return m_syncRotating || m_settledLoad < m_endSyncLoad; }
    // The picture of a sync started by the button: playing while that sync runs.
    class QMovie* syncImageView() const { return m_syncImageView; }
    QToolButton* syncButton() const { return m_syncButton; }
    // The wait before the first sync after loading.
    static constexpr int kFirstSyncDelayMs = 100;
    // The wait, once the whole list is shown, before the sentences' texts are read for
    // the searches to come (out of the way of the showing).
    static constexpr int kSearchPrepareDelayMs = 1000;
    // The wait after a search answered before the texts were read (by the store's query):
    // its rows are painted first.
    static constexpr int kSearchPrepareAfterSearchMs = 100;

    // Reads the records (and, with a committed search, filters them) on a worker; the
    // shown list changes on the main thread when the read ends, then `then` runs. A newer
    // load or search supersedes one under way: only the newest one is shown.
    void reloadRecords(bool selectFirst, std::function<void()> then = {});
    // Runs on the worker before a search looks through the records' sentences, with the
    // text searched for (tests hold the search there).
    static std::function<void(const std::string&)>& beforeSearchForTesting();
    // While true, the sentences' texts are not read for searching (tests keep the searches
    // on the store's query).
    static bool& holdSearchPrepareForTesting();
    // True from the start of a load or search until its result is shown.
    bool isLoading() const { return m_settledLoad != m_latestLoad; }
    // The number of loads and searches started so far.
    uint64_t loadsStarted() const { return m_latestLoad; }
    // True once the first load has been shown.
    bool hasLoaded() const { return m_settledLoad != 0; }
    // True once the sentences' texts have been read for searching. A search that comes
    // first is answered by a query over the store, and the reading follows it.
    bool isSearchPrepared() const { return m_searchPrepared; }
    using RecordList = std::vector<EPRecordModelPtr>;
    void selectFirstRecord();
    void selectNextRecord(const std::string& recordId);
    void selectCategory(int index);
    void toggleCategoryMenu();
    void hideCategoryMenu();
    void loadCategoryData();
    void startSync();
    void clickSyncButton();
    void endSync();
    void clearSearch();
    void enableCloudBackup();
    void showCloudSpaceRefuseAlert();
    void presentCloudSpaceIntro();
    KitMenuView* categoryMenu() const { return m_categoryMenu; }
    QToolButton* categoryButton() const { return m_categoryButton; }
    QLabel* categoryNameLabel() const { return m_categoryNameLabel; }

protected:
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupViews();
    // The shown list from the records (read again from the store when `fetch`) and the
    // search text committed when the load starts: its matches, or every record for "".
    void loadShownList(bool fetch, std::function<void()> then);
    void paintCategoryButton(bool open);
    void applySearchText(const std::string& text);
    // keptRows > 0: the model already shows the first rows of the list (a first page).
    // The rows the model showed before go into `retired` when given.
    void shownListChanged(const std::string& searchText, size_t keptRows = 0,
                          std::vector<EPRecordModelPtr>* retired = nullptr);
    void selectRow(int row, bool userPick, bool keepScroll = false);
    void announceRecord(const std::string& recordId, bool userPick);
    bool selectRecord(const std::string& recordId);
    void userInfoDidChange(UserAccounStatus reason);
    void updateSyncRotation();
    // Reads the sentences' texts on the load thread; a load or search started meanwhile
    // stops it, and the next load or search shown starts it again.
    void prepareSearch();

    KitRecordListModel* m_model = nullptr;
    QListView* m_listView = nullptr;
    QLineEdit* m_searchField = nullptr;
    QLabel* m_categoryCountLabel = nullptr;
    QToolButton* m_categoryButton = nullptr;
    QLabel* m_categoryNameLabel = nullptr;
    QLabel* m_categoryArrow = nullptr;
    QToolButton* m_syncButton = nullptr;
    QWidget* m_cloudSpaceDisableBanner = nullptr;
    QWidget* m_horizontalLine = nullptr;
    QPointer<KitMenuView> m_categoryMenu;

    std::vector<EPRecordModelPtr> m_dataSource;
    std::vector<EPRecordModelPtr> m_filterDataSource;
    // The records of m_dataSource as their read left them, for the searches over them on
    // a worker: a search reads their ids and titles, which nothing changes once read.
    std::shared_ptr<const RecordList> m_searchableRecords;
    bool m_isSearchFilter = false;
    std::string m_selectedCategoryId;
    bool m_firstAppear = true;
    bool m_shouldFilterCloudRecord = false;
    // What the last value of the cloud-space switch was, as this screen saw it.
    bool m_autoBackupEnabled = false;
    // The record the user chose (a row click, or the neighbour of a record they deleted);
    // "" once the list chose for them. The end of a sync keeps it selected.
    std::string m_userSelectedRecordId;
    bool m_syncRotating = false;
    bool m_syncImageAnimates = false;
    int m_syncAngle = 0;
    class QTimer* m_rotationTimer = nullptr;
    class QTimer* m_prepareSearchTimer = nullptr;
    bool m_searchPrepared = false;
    class QMovie* m_syncImageView = nullptr;
    std::unique_ptr<KitCloudListSync> m_sync;
    // Loads and searches: numbered as they start; the worker of a superseded one stops
    // early and its result is dropped. The destructor waits for the workers under way.
    uint64_t m_latestLoad = 0;
    uint64_t m_settledLoad = 0;
    uint64_t m_endSyncLoad = 0;
    uint64_t m_latestFetch = 0;
    // The load whose first page is shown while the rest is read; 0 for none.
    uint64_t m_pageShownFor = 0;
    static constexpr size_t kFirstPageRows = 40;
    struct LoadWorkers;
    std::shared_ptr<LoadWorkers> m_workers;
    base::rx::DisposeBag m_bag;
};
