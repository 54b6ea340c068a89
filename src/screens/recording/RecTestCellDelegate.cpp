/*
 * Draws each row of the live transcript by refilling one shared RecTestCell from the data source's
 * bubble and asking it to paint into the row's rectangle. Row heights come from the data source's
 * item size, not from the cell.
 */
#include "screens/recording/RecTestCellDelegate.h"

#include "screens/recording/RecTestCell.h"
#include "speech/datasource/KitTranscriptDataSource.h"

#include <QPainter>

#include <cmath>

RecTestCellDelegate::RecTestCellDelegate(KitTranscriptDataSource* dataSource, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_dataSource(dataSource)
    , m_cell(std::make_unique<RecTestCell>())
{
}

RecTestCellDelegate::~RecTestCellDelegate() = default;

const RecTestCell& RecTestCellDelegate::cellForRow(int row) const
{
    const auto bubble = m_dataSource ? m_dataSource->bubbleAt(row) : nullptr;
    // A missing data source or bubble draws an empty default model, and the prefix shows only when
    // a source exists and says so for the row; the returned cell is shared and holds this row
    // until the next call.
    m_cell->refresh(bubble ? *bubble : KitRecordingDisplayModel(), m_dataSource && m_dataSource->showsSpeakerLabel(row));
    return *m_cell;
}

void RecTestCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    cellForRow(index.row()).paintContent(*painter, QRectF(option.rect));
}

QSize RecTestCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Without a data source every row gets an empty size.
    if (!m_dataSource)
        return {};
    const QSizeF size = m_dataSource->itemSize(index.row());
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}
