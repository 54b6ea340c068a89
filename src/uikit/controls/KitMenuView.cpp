/*
 * A popup list built on first use: setupUI makes a frameless, transparent scroll area holding a
 * column of rows, and reloadData replaces every row from dataSource. Each row's click reaches
 * didSelect with that row's index, which calls clickBlock and then removes and deletes the view.
 * paintEvent draws the rounded fill and border that show through.
 */
#include "uikit/controls/KitMenuView.h"

#include "uikit/Asset.h"
#include "uikit/controls/KitMenuItem.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

KitMenuView::KitMenuView(QWidget* parent) : QWidget(parent)
{
    // Leaves the corners outside the rounded box clear.
    setAttribute(Qt::WA_TranslucentBackground);
}

void KitMenuView::setupUI()
{
    // Builds only once; reloadData calls it every time.
    if (m_scrollView)
        return;
    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setWidgetResizable(true);
    m_scrollView->viewport()->setAutoFillBackground(false);
    m_scrollView->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_list = new QWidget;
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    auto* rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(kSpacing, kSpacing, kSpacing, 0);
    rows->setSpacing(kSpacing);
    // The trailing stretch keeps the rows packed at the top; insertWidget at index i puts each new
    // row before it.
    rows->addStretch(1);
    m_scrollView->setWidget(m_list);
    // The scroll area makes its widget paint the window colour over everything; the
    // list is transparent, so the view's own rounded box, background and border show.
    m_list->setAutoFillBackground(false);
    m_scrollView->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollView);
}

void KitMenuView::reloadData()
{
    setupUI();
    auto* rows = static_cast<QVBoxLayout*>(m_list->layout());
    qDeleteAll(m_items);
    m_items.clear();
    for (int i = 0; i < dataSource.size(); ++i) {
        auto* item = new KitMenuItem(dataSource[i], m_list);
        item->setFixedSize(kRowWidth, kRowHeight);
        rows->insertWidget(i, item, 0, Qt::AlignLeft);
        // i is captured by value, so each row reports its own position.
        connect(item, &KitMenuItem::clicked, this, [this, i] { didSelect(i); });
        m_items.append(item);
    }
    updateGeometry();
}

void KitMenuView::didSelect(int index)
{
    // Ignores an index past the end of a dataSource that shrank since the last reloadData.
    if (index < 0 || index >= dataSource.size())
        return;
    // Copies: the closure may change the list, and the view is going away.
    const auto block = clickBlock;
    const QString title = dataSource[index];
    if (block)
        block(index, title);
    hide();
    // Detached now and deleted later, because this runs inside the row's clicked signal.
    setParent(nullptr);
    deleteLater();
}

QSize KitMenuView::sizeHint() const
{
    const int rows = int(dataSource.size());
    // Three rows give a height of 4 + 96 + 8 + 4 = 112 and a width of 208; no rows give a height
    // of 8.
    const int height = kSpacing + rows * kRowHeight + std::max(0, rows - 1) * kSpacing + kSpacing;
    return QSize(kRowWidth + 2 * kSpacing, height);
}

void KitMenuView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by a quarter pixel so the half-pixel border stays inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    painter.fillPath(path, Asset::Greytone_NormalD1().color());
    painter.setPen(QPen(Asset::Lighttrans_Alpha_8().color(), 0.5));
    painter.drawPath(path);
}
