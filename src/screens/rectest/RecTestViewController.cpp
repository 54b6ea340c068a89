/*
 * Shows streamed recognition results side by side. One side is a list drawn by RecTestItemDelegate
 * from a standard item model; the other is a table of simpleCell widgets. Notifications reach
 * newStringWithN on the main thread, which unwraps the result. apply then updates m_data, the
 * paragraph list, and sets a dirty flag. A timer calls refresh, which copies every paragraph into
 * both views only when that flag is set and then scrolls both to the last row.
 */
#include "screens/rectest/RecTestViewController.h"

#include "screens/rectest/RecTestItemDelegate.h"
#include "screens/rectest/simpleCell.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "speech/EPRecResultModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QTableWidget>
#include <QTimer>

RecTestViewController::RecTestViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("RecTestViewController"));
    setWindowTitle(QStringLiteral("实时文字测试"));
    resize(900, 600);
    // Builds the views and starts the observation and timer right away.
    viewDidLoad();
}

RecTestViewController::~RecTestViewController()
{
    // Stops the notification center from calling the closure. A call already posted to the main
    // queue is still guarded by the QPointer inside it.
    m_observation.dispose();
}

void RecTestViewController::viewDidLoad()
{
    auto* layout = new QHBoxLayout(this);
    m_collectionView = new QListView(this);
    m_collectionView->setObjectName(QStringLiteral("collectionView"));
    m_collectionView->setItemDelegate(new RecTestItemDelegate(m_collectionView));
    m_items.setColumnCount(1);
    m_collectionView->setModel(&m_items);
    // Adjust lays the items out again when the view resizes, so rows rewrap to the new viewport
    // width that sizeHint measures with.
    m_collectionView->setResizeMode(QListView::Adjust);
    m_collectionView->setSpacing(0);
    m_collectionView->setSelectionMode(QAbstractItemView::NoSelection);
    m_collectionView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_collectionView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // No horizontal scrolling: rows wrap to the viewport width instead.
    m_collectionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_collectionView, 1);

    m_tableView = new QTableWidget(0, 1, this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_tableView, 1);

    // The closure holds a guarded pointer, so a call that arrives after the screen is gone does
    // nothing.
    QPointer<RecTestViewController> self(this);
    m_observation = base::NotificationCenter::defaultCenter().addObserver(
        kNotificationName, [self](const base::Notification& notification) {
            // On the main thread the result is applied at once; otherwise the notification is
            // captured by value and posted to the main queue.
            if (base::MainQueue::isMainThread()) {
                if (self)
                    self->newStringWithN(notification);
                return;
            }
            base::MainQueue::async([self, notification] {
                if (self)
                    self->newStringWithN(notification);
            });
        });

    // The timer belongs to the screen and stops with it.
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &RecTestViewController::refresh);
    m_timer->start();
}

void RecTestViewController::newStringWithN(const base::Notification& notification)
{
    if (notification.name != kNotificationName)
        return;
    // The pointer form of any_cast answers null on a type mismatch instead of throwing. Two object
    // types are accepted, and a null shared pointer is ignored.
    if (const auto* result = std::any_cast<EPRecResultModel>(&notification.object)) {
        apply(*result);
    } else if (const auto* shared = std::any_cast<std::shared_ptr<EPRecResultModel>>(&notification.object)) {
        if (*shared)
            apply(**shared);
    }
}

void RecTestViewController::apply(const EPRecResultModel& result)
{
    // The first result ever creates the first paragraph.
    if (m_data.empty())
        m_data.push_back(std::make_shared<DisplayModel>());
    // A split drops the old paragraph's partial tail, keeping only its settled text; this result
    // then goes into the new paragraph.
    if (result.shouldSplitParagraph) {
        m_data.back()->unFinalContent.clear();
        m_data.push_back(std::make_shared<DisplayModel>());
    }
    DisplayModel& paragraph = *m_data.back();
    const QString content = QString::fromStdString(result.content);
    // Finals append and partials replace. E.g. settled "ab" with partial "c", then partial "cd",
    // leaves tail "cd". A final "cde" then gives settled "abcde" and an empty tail.
    if (result.isFinish) {
        paragraph.unFinalContent.clear();
        paragraph.fixContent += content;
    } else {
        paragraph.unFinalContent = content;
    }
    // Only flags the change; the views stay as they are until the next timer tick.
    m_needRefresh = true;
}

void RecTestViewController::refresh()
{
    if (!m_needRefresh)
        return;
    // Both views take exactly as many rows as there are paragraphs.
    const int rows = int(m_data.size());
    m_items.setRowCount(rows);
    m_tableView->setRowCount(rows);
    const QFont font = RecTestItemDelegate::textFont();
    for (int row = 0; row < rows; ++row) {
        const DisplayModel& paragraph = *m_data[size_t(row)];
        const QModelIndex index = m_items.index(row, 0);
        m_items.setData(index, paragraph.wholeText(), Qt::DisplayRole);
        // The length of the settled text, in the same UTF-16 units as the display text, tells the
        // delegate where black ends and red begins.
        m_items.setData(index, int(paragraph.fixContent.size()), RecTestItemDelegate::FixLengthRole);

        // Cells from earlier refreshes are reused; only rows without one get a new cell, which the
        // table then owns.
        auto* cell = qobject_cast<simpleCell*>(m_tableView->cellWidget(row, 0));
        if (cell == nullptr) {
            cell = new simpleCell();
            m_tableView->setCellWidget(row, 0, cell);
        }
        cell->label->setFont(font);
        cell->label->setStyleSheet(QStringLiteral("color: red;"));
        cell->label->setText(paragraph.wholeText());
    }
    // Lets each row grow to its wrapped label's height.
    m_tableView->resizeRowsToContents();
    if (rows > 0) {
        m_collectionView->scrollTo(m_items.index(rows - 1, 0), QAbstractItemView::PositionAtBottom);
        m_tableView->scrollToBottom();
    }
    // Counts only real redraws, not ticks skipped for lack of change.
    ++m_reloadCount;
    m_needRefresh = false;
}
