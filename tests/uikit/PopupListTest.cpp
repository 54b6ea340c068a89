/*
 * Tests KitMenuView's row layout, picking, hover and drawing, plus the values
 * CustomMenuConfiguration overrides. The view is filled by setting dataSource after setupUI and
 * then calling reloadData; items() then returns the row widgets. A pick goes through clickBlock
 * and removes the view, which the tests watch through a QPointer.
 */
#include "ControlsTestSupport.h"

#include "uikit/Asset.h"
#include "uikit/controls/CustomMenuConfiguration.h"
#include "uikit/controls/KitMenuItem.h"
#include "uikit/controls/KitMenuView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

using namespace controlstest;

TEST(KitMenuView, RowsAre200By32FourApart)
{
    QWidget screen;
    auto* list = new KitMenuView(&screen);
    list->setupUI();
    list->dataSource = {QStringLiteral("全部"), QStringLiteral("一个很长很长很长很长很长很长很长的分类名称"),
                        QStringLiteral("生活")};
    list->reloadData();
    list->resize(list->sizeHint());
    screen.resize(400, 400);
    screen.show();
    // Rows are laid out only after the view is shown and events run, so the test waits up to 500
    // ms for the third row to get a position.
    waitUntil([&] { return list->items().size() == 3 && list->items()[2]->y() > 0; }, 500);
    const QList<KitMenuItem*> rows = list->items();
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]->size(), QSize(200, 32)) << i;
        // Each row sits 4 pixels in and 36 pixels below the one before (4 spacing plus 32 height),
        // so row 2 is at y = 76. The long title does not widen its row past 200.
        EXPECT_EQ(rows[i]->mapTo(list, QPoint()), QPoint(4, 4 + i * 36)) << i;
        EXPECT_EQ(rows[i]->nameLabel()->text(), list->dataSource[i]);
    }
}

TEST(KitMenuView, PickReportsIndexAndTitleAndRemovesTheList)
{
    QWidget screen;
    screen.resize(400, 400);
    // QPointer is used because a pick deletes the list; a plain pointer would be left dangling.
    QPointer<KitMenuView> list = new KitMenuView(&screen);
    list->setupUI();
    list->dataSource = {QStringLiteral("全部"), QStringLiteral("工作"), QStringLiteral("生活")};
    int index = -1;
    QString title;
    list->clickBlock = [&](int i, const QString& t) {
        index = i;
        title = t;
    };
    list->reloadData();
    list->resize(list->sizeHint());
    screen.show();
    KitMenuItem* row = list->items()[1];

    sendEnter(row);
    // The row's container view is shown only while the pointer is over the row.
    EXPECT_TRUE(row->containerView()->isVisible());
    sendLeave(row);
    EXPECT_FALSE(row->containerView()->isVisible());

    // The click lands at (100, 16), the centre of the 200 × 32 row.
    clickThroughWindow(row, QPoint(100, 16));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(title, QStringLiteral("工作"));
    // The list leaves its parent's children at once, even though it is only destroyed later, as
    // the wait below shows.
    EXPECT_TRUE(screen.findChildren<KitMenuView*>().isEmpty()); // gone at once
    EXPECT_TRUE(waitUntil([&] { return list.isNull(); }));
}

TEST(KitMenuView, EmptyListIsABorderedBox)
{
    KitMenuView list;
    list.setupUI();
    list.reloadData();
    list.resize(208, 40);
    const QImage image = render(list);
    EXPECT_TRUE(near(image.pixelColor(100, 20), Asset::Greytone_NormalD1().color()));
    // The top-left pixel stays transparent because the box's corner is rounded.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // rounded corner
}

TEST(CustomMenuConfiguration, OverridesSeventeenValues)
{
    // Seventeen values are checked against fixed expectations. The last three are compared with a
    // default MenuConfiguration to show they are not overridden.
    const CustomMenuConfiguration c;
    const Plenfold::MenuConfiguration base;
    EXPECT_EQ(c.titleBottomSpace(), 0);
    EXPECT_EQ(c.titleFont()->pixelSize(), 14);
    EXPECT_EQ(c.titleColor(), Asset::Greytone_NormalD7().color());
    EXPECT_EQ(c.backgroundColor(), Asset::Greytone_NormalD1().color());
    EXPECT_EQ(c.cornerRadius(), 8);
    EXPECT_TRUE(c.hasShadow());
    EXPECT_TRUE(c.appearsBelowSender());
    EXPECT_EQ(c.appearancePosition(), Plenfold::Position::rightTop);
    EXPECT_EQ(c.contentEdgeInsets(), (Plenfold::EdgeInsets{0, 8, 0, 8}));
    EXPECT_FALSE(c.maximumContentHeight());
    EXPECT_EQ(c.separatorColor(), Asset::Lighttrans_Alpha_8().color());
    EXPECT_EQ(c.separatorHorizontalPadding(), Plenfold::Padding::Horizontal(8, 8));
    EXPECT_TRUE(c.rememberSelection());
    EXPECT_EQ(c.menuItemHeight(), 24);
    EXPECT_EQ(c.menuItemHoverBackgroundColor(), Asset::Greytone_NormalD3().color());
    EXPECT_EQ(c.menuItemHoverEdgeInsets(), (Plenfold::EdgeInsets{0, 4, 0, 4}));
    EXPECT_EQ(c.menuItemHoverCornerRadius(), 6);
    // Everything else is the library's.
    EXPECT_EQ(c.menuItemFont(), base.menuItemFont());
    EXPECT_EQ(c.separatorVerticlaPadding(), base.separatorVerticlaPadding());
    EXPECT_EQ(c.menuItemCheckmarkHeight(), base.menuItemCheckmarkHeight());
}

// With rows in it, the list still shows its box: the background between the rows, the
// border along its edge, the rounded corners; a title too long for its row ends in "…".
TEST(KitMenuView, RowsSitInTheBorderedBoxAndLongTitlesEndInAnEllipsis)
{
    KitMenuView list;
    list.setupUI();
    const QString longTitle = QStringLiteral("一个很长很长很长很长很长很长很长很长的分类名称");
    list.dataSource = {QStringLiteral("全部记录"), longTitle};
    list.reloadData();
    list.resize(list.sizeHint());
    const QImage image = render(list);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
    // Between the two rows, and in the margin beside them: the list's background.
    const int between = KitMenuView::kSpacing + KitMenuView::kRowHeight + KitMenuView::kSpacing / 2;
    EXPECT_TRUE(near(image.pixelColor(100, between), Asset::Greytone_NormalD1().color()));
    EXPECT_TRUE(near(image.pixelColor(2, image.height() / 2), Asset::Greytone_NormalD1().color()));
    // The border: the outermost column differs from the background.
    EXPECT_FALSE(near(image.pixelColor(0, image.height() / 2), Asset::Greytone_NormalD1().color(), 1));
    EXPECT_GT(image.pixelColor(0, image.height() / 2).alpha(), 0);

    const QList<KitMenuItem*> rows = list.items();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1]->nameLabel()->text(), longTitle) << "the title itself stays whole";
    // The drawn text stops inside the row and ends with the ellipsis: its last ink is
    // followed by the three dots' gaps, and the right part of the row is empty.
    const QImage row = render(*rows[1]);
    const QFontMetrics metrics(rows[1]->nameLabel()->font());
    const QRect label = rows[1]->nameLabel()->geometry();
    // This computes the same elided text the label shows at its width, and it must end in the "…"
    // character.
    const QString shown = metrics.elidedText(longTitle, Qt::ElideRight, label.width());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    int rightmostInk = -1;
    // Columns are scanned for ink, meaning visible pixels more than 10 away from the row's
    // background as sampled at (1, 1). The rightmost such column is kept.
    for (int x = 0; x < row.width(); ++x)
        for (int y = 0; y < row.height(); ++y)
            if (row.pixelColor(x, y).alpha() > 0 && !near(row.pixelColor(x, y), row.pixelColor(1, 1), 10))
                rightmostInk = std::max(rightmostInk, x);
    EXPECT_LE(rightmostInk, label.right());
    // The ink must end within 4 pixels of where the elided text's advance ends, so the drawn text
    // is the shortened one.
    EXPECT_NEAR(rightmostInk, label.left() + metrics.horizontalAdvance(shown), 4);
}
