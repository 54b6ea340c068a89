/*
 * Checks shown menus through their widgets: where and how large the window opens, how it follows
 * and closes with its parent, and scrolling under a maximum height. It also covers the delayed
 * pick, disabled and selected rows, borrowed custom views, teardown at any stage and clipping to
 * rounded corners. Each test gets a fresh ParentWindow from the fixture and waits at teardown
 * until no menu window is visible, so a fading window cannot leak into the next test. Expected
 * heights follow the default layout of 16 above and below the content and 40 per row.
 */
#include "PlenfoldTestSupport.h"

#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QPointer>

using namespace Plenfold;
using namespace plenfoldtest;

namespace {

// Each row gets a do-nothing action unless one is given.
MenuItem row(const QString& title, std::function<void()> action = [] {})
{
    return MenuItem(title, QIcon(), nullptr, true, std::move(action));
}

QList<QWidget*> rowsOf(QWidget* window)
{
    // findChildren gives no screen order, so rows are sorted by their global top edge to index
    // them from top to bottom.
    QList<QWidget*> rows = widgetsOfClass(window, "Plenfold::MenuElement");
    std::sort(rows.begin(), rows.end(),
              [](QWidget* a, QWidget* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    return rows;
}

QPoint middleOf(QWidget* widget)
{
    // Returns a point in the widget's own coordinates, as the click helpers expect.
    return widget->rect().center();
}

class MenuWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Leave no menu window behind for the next test.
        waitUntil([] { return shownMenuWindow() == nullptr; }, 1000);
    }
    // A fixture member, so it is built anew for each test and destroyed after TearDown.
    ParentWindow parent;
};

} // namespace

TEST_F(MenuWindow, OpensFlushUnderTheSenderAtItsWidth)
{
    Menu menu(std::nullopt, {row("a"), row("b"), row("c"), MenuItem::separator()}, nullptr);
    menu.show(parent.button, false);
    QWidget* window = shownMenuWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(menu.isShown());
    // The window starts at the sender's left edge, 30 below its top, which is just under the
    // 30-high button, and takes the button's width of 200. The height is three rows, a 9-high
    // separator and the two 16 insets.
    const QPoint senderTopLeft = parent.button->mapToGlobal(QPoint(0, 0));
    // 16 + 3 x 40 + (4 + 1 + 4) + 16
    EXPECT_EQ(window->geometry(), QRect(senderTopLeft.x(), senderTopLeft.y() + 30, 200, 161));
    // With the second argument false there is no fade-in, so the window is at full opacity at
    // once.
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // The window is parented to the sender's top-level window, so destroying that window takes the
    // menu window down too, as the custom-view test relies on.
    EXPECT_EQ(window->parentWidget(), parent.window.get());

    // A second show while open does nothing.
    menu.show(parent.button, false);
    EXPECT_EQ(shownMenuWindow(), window);
    menu.dismiss(false);
    EXPECT_FALSE(menu.isShown());
    EXPECT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));
}

TEST_F(MenuWindow, FollowsItsParentWindow)
{
    Menu menu(std::nullopt, {row("a")}, nullptr);
    menu.show(parent.button, false);
    QWidget* window = shownMenuWindow();
    ASSERT_TRUE(window);
    const QPoint before = window->pos();
    parent.window->move(parent.window->pos() + QPoint(30, 20));
    // The menu window shifts by the same (30, 20) as the parent. The wait allows for the move to
    // arrive through events.
    EXPECT_TRUE(waitUntil([&] { return window->pos() == before + QPoint(30, 20); })) << window->pos().x();
    menu.dismiss(false);
}

TEST_F(MenuWindow, ContentHeightFollowsTitleAndMaximumHeight)
{
    auto configuration = std::make_shared<TestConfiguration>();
    {
        Menu menu(QStringLiteral("标题"), {row("a")}, configuration);
        menu.show(parent.button, false);
        ASSERT_TRUE(shownMenuWindow());
        const int titleHeight = QFontMetrics(*configuration->titleFont()).height();
        // 16 inset, one title line in the configured font, 8 below the title, one 40-high row, 16
        // inset.
        EXPECT_EQ(shownMenuWindow()->height(), 16 + titleHeight + 8 + 40 + 16);
    }
    ASSERT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));
    {
        Menu menu(std::nullopt, {}, configuration);
        menu.show(parent.button, false);
        ASSERT_TRUE(shownMenuWindow());
        EXPECT_EQ(shownMenuWindow()->height(), 32); // no items: an empty list
    }
    ASSERT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));
    configuration->maximumHeight = std::optional<qreal>(-100); // taken as 100
    {
        Menu menu(std::nullopt, {row("a")}, configuration);
        menu.show(parent.button, false);
        ASSERT_TRUE(shownMenuWindow());
        EXPECT_EQ(shownMenuWindow()->height(), 16 + 100 + 16);
        // The first row starts right under the 16 top inset, since there is no title to add space.
        EXPECT_EQ(rowsOf(shownMenuWindow()).first()->mapTo(shownMenuWindow(), QPoint()).y(), 16);
    }
}

TEST_F(MenuWindow, ScrollsOnlyWithAMaximumHeight)
{
    QList<MenuItem> items;
    for (int i = 0; i < 10; ++i)
        items << row(QString::number(i));
    auto configuration = std::make_shared<TestConfiguration>();

    // Without a maximum height the whole list shows, nothing scrolls, and the wheel
    // does not get past the list either.
    {
        Menu menu(std::nullopt, items, configuration);
        menu.show(parent.button, false);
        QWidget* window = shownMenuWindow();
        ASSERT_TRUE(window);
        // Ten rows of 40 plus both insets, so nothing is cut off.
        EXPECT_EQ(window->height(), 16 + 400 + 16);
        EXPECT_TRUE(widgetsOfClass(window, "Plenfold::MenuScroller").isEmpty());
        auto* list = window->findChild<QAbstractScrollArea*>();
        ASSERT_TRUE(list);
        // Taken and dropped, so that it reaches nothing behind the list.
        EXPECT_TRUE(wheel(list->viewport(), QPoint(10, 10), -120));
        EXPECT_EQ(list->verticalScrollBar()->value(), 0);
        // The list exposes its scrolling state as a property, and without a maximum height it is
        // off.
        EXPECT_FALSE(list->property("isScrollingEnabled").toBool());
    }
    ASSERT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));

    configuration->maximumHeight = std::optional<qreal>(100);
    Menu menu(std::nullopt, items, configuration);
    menu.show(parent.button, false);
    QWidget* window = shownMenuWindow();
    ASSERT_TRUE(window);
    // 100 of content plus the two 16 insets.
    EXPECT_EQ(window->height(), 132);
    auto* list = window->findChild<QAbstractScrollArea*>();
    ASSERT_TRUE(list);
    // 400 of rows less the 100 shown.
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 300);
    EXPECT_EQ(widgetsOfClass(window, "Plenfold::MenuScroller").size(), 1);
    // A delta of -120 is one notch downward, and with scrolling on it moves the list.
    wheel(list->viewport(), QPoint(10, 10), -120);
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
}

TEST_F(MenuWindow, PickRunsTheActionAfterTheDelayThenSelectsAndFadesOut)
{
    Menu* menuPointer = nullptr;
    QElapsedTimer sinceClick;
    qint64 actionAfter = -1;
    bool selectedAtAction = true;
    int runs = 0;
    Menu menu(std::nullopt, {row("a"), row("b", [&] {
                                 ++runs;
                                 actionAfter = sinceClick.elapsed();
                                 selectedAtAction = menuPointer->selectedItem().has_value();
                             })},
              nullptr);
    menuPointer = &menu;
    menu.show(parent.button, false);
    QWidget* window = shownMenuWindow();
    ASSERT_TRUE(window);
    const QList<QWidget*> rows = rowsOf(window);
    ASSERT_EQ(rows.size(), 2);

    sinceClick.start();
    // A double click sends press, release, double-click and release. With the click on row a that
    // follows, several picks arrive while the first is still pending, yet only b's action runs,
    // and only once.
    doubleClick(rows[1], middleOf(rows[1]));
    click(rows[0], middleOf(rows[0])); // a second pick while the first is pending
    // Nothing runs synchronously, because the action waits for the pick delay.
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(waitUntil([&] { return runs > 0; }));
    // At least 140 ms pass between the first press and the action.
    EXPECT_GE(actionAfter, 140);
    EXPECT_FALSE(selectedAtAction); // the action runs before the selection changes
    ASSERT_TRUE(menu.selectedItem());
    EXPECT_EQ(menu.selectedItem()->id(), menu.items()[1].id());
    EXPECT_TRUE(menu.isShown()); // fading out
    EXPECT_TRUE(waitUntil([&] { return !menu.isShown(); }));
    wait(200);
    // Two hundred more milliseconds bring no second run from the later presses.
    EXPECT_EQ(runs, 1);

    // Shown again, the new window marks the picked row.
    menu.show(parent.button, false);
    const QList<QWidget*> again = rowsOf(shownMenuWindow());
    // The rows of the new window show the selection stored by the pick.
    EXPECT_FALSE(again[0]->property("isSelected").toBool());
    EXPECT_TRUE(again[1]->property("isSelected").toBool());
    menu.dismiss(false);
}

TEST_F(MenuWindow, ClickInTheParentClosesTheMenuAndStillReachesThePress)
{
    Menu menu(std::nullopt, {row("a")}, nullptr);
    menu.show(parent.button, true);
    QWidget* window = shownMenuWindow();
    ASSERT_TRUE(window);
    // With the second argument true, the window starts below full opacity and fades in.
    EXPECT_LT(window->windowOpacity(), 1.0); // fading in
    ASSERT_TRUE(waitUntil([&] { return window->windowOpacity() == 1.0; }));

    // A click inside the menu, away from any row, leaves it open.
    click(window, QPoint(5, 5));
    wait(50);
    EXPECT_TRUE(menu.isShown());

    int clicks = 0;
    QObject::connect(parent.button, &QPushButton::clicked, [&] { ++clicks; });
    // The press on the parent's button closes the menu and still reaches the button, which counts
    // the click. The menu is then fading out, so it still reports itself shown.
    click(parent.button, middleOf(parent.button));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(menu.isShown());
    menu.show(parent.button, false); // ignored while fading out
    EXPECT_TRUE(waitUntil([&] { return !menu.isShown(); }));
    EXPECT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));
}

TEST_F(MenuWindow, ParentLosingActivationClosesAtOnce)
{
    Menu menu(std::nullopt, {row("a")}, nullptr);
    menu.show(parent.button, true);
    ASSERT_TRUE(menu.isShown());
    QEvent deactivate(QEvent::WindowDeactivate);
    // Deactivation closes the menu synchronously, with no fade, even though it was shown animated.
    QApplication::sendEvent(parent.window.get(), &deactivate);
    EXPECT_FALSE(menu.isShown());
}

TEST_F(MenuWindow, DisabledRowIsDimmedAndInert)
{
    int runs = 0;
    MenuItem off = row("off", [&] { ++runs; });
    off.isEnabled = false;
    Menu menu(std::nullopt, {row("on"), off}, nullptr);
    menu.show(parent.button, false);
    const QList<QWidget*> rows = rowsOf(shownMenuWindow());
    // Disabled rows draw at half opacity and enabled rows at full.
    EXPECT_DOUBLE_EQ(rows[0]->property("alphaValue").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(rows[1]->property("alphaValue").toDouble(), 0.5);

    moveMouse(rows[1], middleOf(rows[1]));
    wait(200);
    QWidget* control = widgetsOfClass(rows[1], "Plenfold::Control").value(0);
    ASSERT_TRUE(control);
    // After hover, the disabled row's control has a fully transparent fill, so there is no
    // highlight.
    EXPECT_EQ(control->property("fillColor").value<QColor>().alpha(), 0);
    click(rows[1], middleOf(rows[1]));
    wait(250);
    // A click on the disabled row runs nothing even after the pick delay, and it leaves the menu
    // open.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(menu.isShown());

    // The enabled row does highlight.
    moveMouse(rows[0], middleOf(rows[0]));
    QWidget* enabledControl = widgetsOfClass(rows[0], "Plenfold::Control").value(0);
    // The hover colour may be reached through an animation, so the check waits for it. The default
    // configuration's colour is used because this menu sets none.
    EXPECT_TRUE(waitUntil([&] {
        return enabledControl->property("fillColor").value<QColor>() == MenuConfiguration().menuItemHoverBackgroundColor();
    }));
    menu.dismiss(false);
}

TEST_F(MenuWindow, PaintsTheCheckMarkOnTheSelectedRowOnly)
{
    auto configuration = std::make_shared<TestConfiguration>();
    configuration->checkmarkColor = QColor(255, 0, 0);
    Menu menu(std::nullopt, {row("a"), row("b")}, configuration);
    menu.selectItem(1);
    menu.show(parent.button, false);
    QWidget* window = shownMenuWindow();
    const QImage image = window->grab().toImage();
    const QList<QWidget*> rows = rowsOf(window);
    auto redPixels = [&](QWidget* row) {
        const QRect area(row->mapTo(window, QPoint()), row->size());
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                // The grab may be at a device pixel ratio above 1, so logical coordinates are
                // scaled to image pixels.
                const QColor c = image.pixelColor(x * image.width() / window->width(), y * image.height() / window->height());
                // Counts only strongly red pixels, the configured checkmark colour.
                if (c.red() > 200 && c.green() < 120 && c.blue() < 120)
                    ++count;
            }
        return count;
    };
    // More than 40 red pixels mark the selected row's checkmark, and the other row has none.
    EXPECT_GT(redPixels(rows[1]), 40);
    EXPECT_EQ(redPixels(rows[0]), 0);
    // The unselected row still reports hasCheckmark although nothing red is drawn there, so the
    // property alone does not mean a mark is painted.
    EXPECT_TRUE(rows[0]->property("hasCheckmark").toBool());
    menu.dismiss(false);
    ASSERT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));

    configuration->remembersSelection = false;
    // With remembering turned off, no row on the next showing reports hasCheckmark.
    menu.show(parent.button, false);
    for (QWidget* r : rowsOf(shownMenuWindow()))
        EXPECT_FALSE(r->property("hasCheckmark").toBool());
    menu.dismiss(false);
}

TEST_F(MenuWindow, ShowFromAWidgetInNoWindowDoesNothing)
{
    Menu menu(std::nullopt, {row("a")}, nullptr);
    menu.selectItem(0);
    QPushButton loose(QStringLiteral("not shown"));
    // The loose button has never been shown and sits in no shown window. show returns without
    // opening a window and leaves the items and the selection as they were.
    menu.show(&loose, true);
    EXPECT_FALSE(menu.isShown());
    EXPECT_FALSE(shownMenuWindow());
    EXPECT_EQ(menu.numberOfItems(), 1);
    EXPECT_TRUE(menu.selectedItem());
}

TEST_F(MenuWindow, ChangesWhileShownAppearOnTheNextShowing)
{
    Menu menu(std::nullopt, {row("a"), row("b")}, nullptr);
    menu.show(parent.button, false);
    // Disabling while shown leaves the shown rows at full opacity. The change appears only in the
    // window built by the next show.
    menu.disableAllItems();
    for (QWidget* r : rowsOf(shownMenuWindow()))
        EXPECT_DOUBLE_EQ(r->property("alphaValue").toDouble(), 1.0);
    menu.dismiss(false);
    menu.show(parent.button, false);
    for (QWidget* r : rowsOf(shownMenuWindow()))
        EXPECT_DOUBLE_EQ(r->property("alphaValue").toDouble(), 0.5);
    menu.dismiss(false);
}

TEST_F(MenuWindow, CustomViewIsBorrowedNeverOwned)
{
    // The QPointer turns null if the label is deleted, which is what the checks below watch for.
    QPointer<QLabel> custom = new QLabel(QStringLiteral("自定义"));
    custom->setFixedSize(120, 50);
    Menu menu(std::nullopt, {MenuItem(custom.data()), row("a")}, nullptr);
    for (int showing = 0; showing < 2; ++showing) {
        menu.show(parent.button, false);
        QWidget* window = shownMenuWindow();
        ASSERT_TRUE(window);
        EXPECT_EQ(custom->window(), window);
        // The custom view's fixed height of 50 takes one row's place: 16 + 50 + 40 + 16.
        EXPECT_EQ(window->height(), 16 + 50 + 40 + 16);
        menu.dismiss(false);
        ASSERT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; }));
        // Gives deferred deletions a moment, so a view deleted along with the window would already
        // be gone by the check.
        wait(20);
        ASSERT_TRUE(custom); // the window went, the widget stays
        // The view is detached from the vanished window, so the next showing can take it again.
        EXPECT_EQ(custom->parentWidget(), nullptr);
    }
    // Even when the parent window takes the menu window down with it.
    menu.show(parent.button, false);
    // Destroying the parent window takes the menu window with it. The menu then reports itself not
    // shown, and the view survives.
    parent.window.reset();
    ASSERT_TRUE(custom);
    EXPECT_FALSE(menu.isShown());
    // Nothing else owns the label, so the test frees it.
    delete custom.data();
}

TEST_F(MenuWindow, DestroyedWhileShownOrFadingLeavesNothingBehind)
{
    // Stages: 0 is shown without a fade, 1 is deleted mid fade-in, 2 is deleted mid fade-out, and
    // 3 is deleted from inside its own row's action.
    for (int stage = 0; stage < 4; ++stage) {
        auto* menu = new Menu(std::nullopt, {row("a")}, nullptr);
        menu->show(parent.button, stage != 0);
        ASSERT_TRUE(menu->isShown());
        if (stage == 1)
            wait(50); // mid fade-in
        if (stage == 2) {
            menu->dismiss(true);
            wait(50); // mid fade-out
        }
        if (stage == 3) {
            // The row's own action destroys the menu.
            delete menu;
            menu = new Menu(std::nullopt, {}, nullptr);
            Menu* doomed = menu;
            // The action captures the pointer variable by reference to null it, so the delete
            // after this stage gets nullptr and does nothing.
            menu->addItem(row("bye", [&menu, doomed] {
                delete doomed;
                menu = nullptr;
            }));
            menu->show(parent.button, false);
            QWidget* window = shownMenuWindow();
            ASSERT_TRUE(window);
            click(rowsOf(window)[0], QPoint(20, 20));
            ASSERT_TRUE(waitUntil([&] { return menu == nullptr; }));
        }
        delete menu;
        EXPECT_TRUE(waitUntil([] { return shownMenuWindow() == nullptr; })) << stage;
        // The event filter went with the menu: clicks still work and touch nothing freed.
        click(parent.button, middleOf(parent.button));
        wait(250);
    }
}

namespace {

// The application's kind of menu: no inset above or below the list, so the first and
// the last row reach into the rounded corners.
class FlushConfiguration : public MenuConfiguration {
public:
    // 12 matches the probe point (12, 12) used below, inside the corner's curve.
    qreal cornerRadius() const override { return 12; }
    QColor backgroundColor() const override { return QColor(0, 160, 0); }
    QColor menuItemHoverBackgroundColor() const override { return QColor(230, 0, 0); }
    EdgeInsets contentEdgeInsets() const override { return {0, 8, 0, 8}; }
};

} // namespace

// Everything in the menu keeps to its rounded corners: the hover highlight of a row in
// a corner is cut round like the background, not square.
TEST_F(MenuWindow, ContentIsClippedToTheRoundedCorners)
{
    Menu menu(std::nullopt, {row("first"), row("middle"), row("last")}, std::make_shared<FlushConfiguration>());
    menu.show(parent.button, false);
    QWidget* window = shownMenuWindow();
    ASSERT_TRUE(window);
    const QList<QWidget*> rows = rowsOf(window);
    ASSERT_EQ(rows.size(), 3);
    for (QWidget* hovered : {rows.front(), rows.back()}) {
        // In from the middle row, as a pointer comes.
        moveMouse(rows[1], middleOf(rows[1]));
        moveMouse(hovered, middleOf(hovered));
        QWidget* control = widgetsOfClass(hovered, "Plenfold::Control").value(0);
        // The highlight may animate in, so the test waits until the fill is the configured red.
        ASSERT_TRUE(waitUntil([&] { return control->property("fillColor").value<QColor>() == QColor(230, 0, 0); }))
            << control->property("fillColor").value<QColor>().name(QColor::HexArgb).toStdString();
        const QImage image = window->grab().toImage();
        // Image pixels per logical pixel, for a grab at a device pixel ratio above 1.
        const double ratio = double(image.width()) / window->width();
        auto at = [&](double x, double y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
        const bool top = hovered == rows.front();
        // One pixel inside the top or bottom edge, in the row that reaches into the rounded
        // corners.
        const double y = top ? 1 : window->height() - 2;
        // Out in the corners: nothing at all.
        EXPECT_LT(at(1, y).alpha(), 30) << at(1, y).name(QColor::HexArgb).toStdString();
        EXPECT_LT(at(window->width() - 2, y).alpha(), 30);
        // Along the edge between the corners: the highlight.
        EXPECT_EQ(at(window->width() / 2.0, y), QColor(230, 0, 0));
        // Inside the corner's curve, the highlight too.
        EXPECT_EQ(at(12, top ? 12 : window->height() - 13), QColor(230, 0, 0));
    }
    menu.dismiss(false);
}
