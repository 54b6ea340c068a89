#include "screens/rectest/RecTestItemDelegate.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

QFont RecTestItemDelegate::textFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(kFontPixelSize);
    return font;
}

namespace {

// Lays the text out in lines of the width; answers the height of the lines. Measuring
// and drawing share it, so a row is always as high as what it draws.
double layoutText(QTextLayout& layout, double width)
{
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

QSize RecTestItemDelegate::itemSize(const QString& text, int listWidth)
{
    QTextLayout layout(text, textFont());
    const double height = layoutText(layout, std::max(1, listWidth - 8));
    return QSize(listWidth, int(std::ceil(height)) + 9);
}

void RecTestItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->fillRect(option.rect, Qt::yellow);
    const QString text = index.data(Qt::DisplayRole).toString();
    const int fixLength = std::clamp(index.data(FixLengthRole).toInt(), 0, int(text.size()));
    // Two runs over one flowing text, so the tail continues the settled line.
    QTextLayout layout(text, textFont());
    QTextCharFormat settled;
    settled.setForeground(Qt::black);
    QTextCharFormat tail;
    tail.setForeground(Qt::red);
    layout.setFormats({{0, fixLength, settled}, {fixLength, int(text.size()) - fixLength, tail}});
    layoutText(layout, std::max(1, option.rect.width() - 8));
    layout.draw(painter, QPointF(option.rect.left() + 4, option.rect.top() + 4.5));
    painter->restore();
}

QSize RecTestItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view != nullptr ? view->viewport()->width() : option.rect.width();
    return itemSize(index.data(Qt::DisplayRole).toString(), width);
}
