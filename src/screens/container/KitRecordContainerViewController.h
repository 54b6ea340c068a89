#pragma once

#include "base/rx/Disposable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class KitRecordListViewController;
class QLabel;
class QStackedLayout;

// The record page: the record list on the left, fixed at 264 points, and the detail of
// the chosen record on the right, or an empty state while none is chosen. It follows
// the record ids the list announces on DongleKitManager's reloadDetailRecordSubject.
class KitRecordContainerViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListWidth = 264;

    // Makes the detail of a record id; the container owns what it returns. Without one
    // the right pane keeps its empty state.
    using DetailFactory = std::function<QWidget*(const std::string& recordId)>;

    explicit KitRecordContainerViewController(QWidget* parent = nullptr);
    ~KitRecordContainerViewController() override;

    void setDetailFactory(DetailFactory factory) { m_detailFactory = std::move(factory); }
    void showDetail(const std::string& recordId);

    KitRecordListViewController* listVC() const { return m_listVC; }
    QWidget* detail() const { return m_detail; }
    const std::string& shownRecordId() const { return m_shownRecordId; }
    QWidget* emptyImage() const { return m_emptyImage; }
    QLabel* emptyLabel() const { return m_emptyLabel; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    KitRecordListViewController* m_listVC = nullptr;
    QWidget* m_rightPane = nullptr;
    QWidget* m_emptyImage = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QPointer<QWidget> m_detail;
    std::string m_shownRecordId;
    DetailFactory m_detailFactory;
    base::rx::DisposeBag m_bag;
};
