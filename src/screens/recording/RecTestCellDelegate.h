#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>

class KitTranscriptDataSource;
class RecTestCell;

// Hands the live transcript list its items: each row is drawn by a RecTestCell filled
// from the transcript source's bubble (with the speaker prefix where the source says
// so) and sized by the source's own item size.
class RecTestCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RecTestCellDelegate(KitTranscriptDataSource* dataSource, QObject* parent = nullptr);
    ~RecTestCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The cell as filled for a row, for checks of what a row shows.
    const RecTestCell& cellForRow(int row) const;

private:
    QPointer<KitTranscriptDataSource> m_dataSource;
    std::unique_ptr<RecTestCell> m_cell;
};
