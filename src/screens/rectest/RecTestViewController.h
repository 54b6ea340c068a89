#pragma once

#include "screens/rectest/DisplayModel.h"

#include "base/rx/Disposable.h"

#include <QPointer>
#include <QStandardItemModel>
#include <QWidget>

#include <memory>
#include <vector>

class QListView;
class QTableWidget;
class QTimer;
struct EPRecResultModel;

namespace base {
struct Notification;
}

// A developer screen that shows recognition results as they stream in: each paragraph
// is one row, its settled text black and its still-changing tail red, once in a list and
// once in a table. Results arrive as "testAAA" notifications whose object is an
// EPRecResultModel (or a shared pointer to one); any other notification or object is
// ignored. The rows are redrawn at most every 0.2 s. The timer and the observation end
// with the screen. Main thread; results posted from another thread are moved to it.
class RecTestViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kNotificationName = "testAAA";
    static constexpr int kRefreshIntervalMs = 200;

    explicit RecTestViewController(QWidget* parent = nullptr);
    ~RecTestViewController() override;

    void newStringWithN(const base::Notification& notification);
    // A button may be wired to it; it does nothing.
    void stopG() {}

    const std::vector<std::shared_ptr<DisplayModel>>& data() const { return m_data; }
    bool needRefresh() const { return m_needRefresh; }
    // How often the rows were redrawn.
    int reloadCount() const { return m_reloadCount; }
    QListView* collectionView() const { return m_collectionView; }
    QTableWidget* tableView() const { return m_tableView; }
    QTimer* refreshTimer() const { return m_timer; }

private:
    void viewDidLoad();
    void apply(const EPRecResultModel& result);
    void refresh();

    QListView* m_collectionView = nullptr;
    QTableWidget* m_tableView = nullptr;
    QTimer* m_timer = nullptr;
    QStandardItemModel m_items;
    std::vector<std::shared_ptr<DisplayModel>> m_data;
    bool m_needRefresh = false;
    int m_reloadCount = 0;
    base::rx::Disposable m_observation;
};
