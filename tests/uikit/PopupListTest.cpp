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
    waitUntil([&] { return list->items().size() == 3 && list->items()[2]->y() > 0; }, 500);
    const QList<KitMenuItem*> rows = list->items();
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]->size(), QSize(200, 32)) << i;
        EXPECT_EQ(rows[i]->mapTo(list, QPoint()), QPoint(4, 4 + i * 36)) << i;
        EXPECT_EQ(rows[i]->nameLabel()->text(), list->dataSource[i]);
    }
}

TEST(KitMenuView, PickReportsIndexAndTitleAndRemovesTheList)
{
    QWidget screen;
    screen.resize(400, 400);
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
    EXPECT_TRUE(row->containerView()->isVisible());
    sendLeave(row);
    EXPECT_FALSE(row->containerView()->isVisible());

    clickThroughWindow(row, QPoint(100, 16));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(title, QStringLiteral("工作"));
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
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // rounded corner
}

TEST(CustomMenuConfiguration, OverridesSeventeenValues)
{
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
