/*
 * Gives the main screen's splitter a handle that paints one flat divider-coloured strip and
 * swallows every mouse event, so the panes keep the widths their layout gives them. Qt asks
 * createHandle for each handle it adds, and each handle asks dividerColor for its fill at every
 * paint.
 */
#include "app/KitSplitView.h"

#include "uikit/Asset.h"

#include <QPainter>

namespace {

class DividerHandle : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, QSplitter* parent)
        : QSplitterHandle(orientation, parent)
    {
        // An arrow rather than the splitter's resize cursor, since the handle cannot be dragged.
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), KitSplitView::dividerColor());
    }
    // The sidebar keeps its width: the divider does not move.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
};

} // namespace

KitSplitView::KitSplitView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
{
    // One pixel wide; children cannot collapse, so no pane can be squeezed out of view.
    setHandleWidth(1);
    setChildrenCollapsible(false);
}

QColor KitSplitView::dividerColor()
{
    return Asset::Lighttrans_Alpha_8().color();
}

QSplitterHandle* KitSplitView::createHandle()
{
    return new DividerHandle(orientation(), this);
}
