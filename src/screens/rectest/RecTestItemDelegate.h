#pragma once

#include <QStyledItemDelegate>

// Draws a paragraph of the test screen's list: the settled text black and the still
// changing tail red, in the 17 px system font on a yellow background. A row is as wide
// as the list and as high as its text measured 8 narrower, plus 9.
class RecTestItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The list model's role that holds the length of the settled text.
    static constexpr int FixLengthRole = Qt::UserRole + 1;
    static constexpr int kFontPixelSize = 17;

    using QStyledItemDelegate::QStyledItemDelegate;

    static QFont textFont();
    static QSize itemSize(const QString& text, int listWidth);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
