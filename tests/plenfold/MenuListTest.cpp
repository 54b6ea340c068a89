/*
 * Exercises Menu as a plain list with no window shown: where inserts land, lookup by index and by
 * a Unicode-normalized title, and selection with its action. It also covers how removal clears the
 * selection, switching every item on or off, and the frame that MenuPlacement computes. Items are
 * compared through the title part of their debug text, so ids that differ on each run drop out.
 */
#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

#include <QStringList>

using namespace Plenfold;

namespace {

// Builds a titled, enabled item with no icon and, unless one is given, an empty action.
MenuItem titled(const QString& title, std::function<void()> action = {})
{
    return MenuItem(title, QIcon(), nullptr, true, std::move(action));
}

QStringList titles(const Menu& menu)
{
    QStringList out;
    for (const MenuItem& item : menu.items())
        out << item.debugDescription().section(QStringLiteral(", id:"), 0, 0);
    return out;
}

} // namespace

// Trace: the list starts as [b, d]. Inserting a at 0 gives [a, b, d], c at 2 gives [a, b, c, d],
// and e at the count appends. Indexes -1 and count + 1 leave the list as it is.
TEST(MenuList, InsertsWithinRangeAndIgnoresOtherIndexes)
{
    Menu menu;
    menu.addItems({titled("b"), titled("d")});
    menu.insertItem(titled("a"), 0);
    menu.insertItem(titled("c"), 2);
    menu.insertItem(titled("e"), menu.numberOfItems());
    menu.insertItem(titled("x"), -1);
    menu.insertItem(titled("y"), menu.numberOfItems() + 1);
    EXPECT_EQ(titles(menu), QStringList({"title: a", "title: b", "title: c", "title: d", "title: e"}));
}

TEST(MenuList, LooksItemsUpByIndexAndCanonicalTitle)
{
    Menu menu(std::nullopt, {titled("one"), titled(QString::fromUtf8("caf\xc3\xa9"))}, nullptr);
    // Index lookups outside 0 to count - 1 give an empty result rather than failing.
    EXPECT_FALSE(menu.item(-1));
    EXPECT_FALSE(menu.item(2));
    ASSERT_TRUE(menu.item(0));
    // "e" followed by a combining acute accent is the same title as the precomposed one.
    const QString decomposed = QString::fromUtf8("cafe\xcc\x81");
    ASSERT_TRUE(menu.item(decomposed));
    EXPECT_EQ(menu.item(decomposed)->id(), menu.items()[1].id());
    EXPECT_FALSE(menu.item(QStringLiteral("two")));
}

TEST(MenuList, SelectingSetsTheSelectionBeforeRunningTheAction)
{
    Menu* menuPointer = nullptr;
    std::optional<QUuid> seenSelection;
    int runs = 0;
    Menu menu(std::nullopt,
              {titled("a", [&] {
                   ++runs;
                   seenSelection = menuPointer->selectedItem() ? std::optional(menuPointer->selectedItem()->id())
                                                                : std::nullopt;
               }),
               titled("b")},
              nullptr);
    menuPointer = &menu;

    // Out-of-range indexes and an unknown title neither select anything nor run an action.
    for (int index : {-1, 2}) {
        menu.selectItem(index);
        EXPECT_FALSE(menu.selectedItem());
    }
    menu.selectItem(QStringLiteral("nothing"));
    EXPECT_EQ(runs, 0);

    // The action already sees the new selection, so the selection is stored before the action is
    // called.
    menu.selectItem(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenSelection, menu.items()[0].id());
    menu.selectItem(QStringLiteral("b")); // no action: only the selection moves
    EXPECT_EQ(menu.selectedItem()->id(), menu.items()[1].id());
    EXPECT_EQ(runs, 1);
}

TEST(MenuList, RemovingTheSelectedItemClearsTheSelection)
{
    Menu menu(std::nullopt, {titled("a"), titled("b"), titled("c")}, nullptr);
    menu.selectItem(1);
    // Trace: [a, b, c] with b selected. Removing index 0 leaves [b, c] and b stays selected. Index
    // 5 is ignored. Index 0 then removes b, and the selection goes with it.
    menu.removeItem(0);
    ASSERT_TRUE(menu.selectedItem());
    menu.removeItem(5);
    menu.removeItem(0); // "b", by index
    EXPECT_FALSE(menu.selectedItem());

    const MenuItem b = titled("b");
    menu.addItems({b, b, titled("d")}); // two entries with one id
    menu.selectItem(1);
    const MenuItem copy = menu.items()[1];
    // Removing by item matches by id, so the copy takes out both entries that share b's id. That
    // leaves [c, d] and drops the selection.
    menu.removeItem(copy);
    EXPECT_FALSE(menu.selectedItem());
    EXPECT_EQ(titles(menu), QStringList({"title: c", "title: d"}));

    menu.selectItem(0);
    menu.removeItem(titled("not in the menu"));
    EXPECT_TRUE(menu.selectedItem());
    menu.removeAllItems();
    EXPECT_EQ(menu.numberOfItems(), 0);
    EXPECT_FALSE(menu.selectedItem());
}

TEST(MenuList, DisablesAndEnablesEveryItem)
{
    // The separator is switched as well, so these calls reach every entry and not only titled
    // ones.
    Menu menu(std::nullopt, {titled("a"), MenuItem::separator()}, nullptr);
    menu.disableAllItems();
    for (const MenuItem& item : menu.items())
        EXPECT_FALSE(item.isEnabled);
    menu.enableAllItems();
    for (const MenuItem& item : menu.items())
        EXPECT_TRUE(item.isEnabled);
}

TEST(MenuPlacement, WorkedExamplesInUpwardCoordinates)
{
    struct Placed : MenuConfiguration {
        Position position;
        bool below;
        qreal offset;
        Placed(Position p, bool b, qreal o) : position(p), below(b), offset(o) {}
        Position appearancePosition() const override { return position; }
        bool appearsBelowSender() const override { return below; }
        qreal presentingOffset() const override { return offset; }
    };
    struct Case {
        Position position;
        bool below;
        qreal offset;
        QRectF frame;
    } const cases[] = {
        {Position::rightBottom, true, 0, {100, 80, 80, 90}},
        {Position::leftTop, false, -10, {60, 190, 80, 90}},
        {Position::leftBottom, true, 5, {60, 75, 80, 90}},
        {Position::rightTop, true, -5, {100, 235, 80, 90}},
    };
    // Trace of the first case: x is the anchor's 100, and y = 200 - 30 - 90 = 80, which puts the
    // menu below the sender. The frame takes the sender's width of 80 and the menu's height of 90.
    // The left cases start at 60 = 100 + 80 - 120, and an offset of 5 lowers that y to 75.
    for (const Case& c : cases) {
        const Placed configuration(c.position, c.below, c.offset);
        // A sender at (100, 200, 80, 30) whose anchor is (100, 200); the menu is 120 x 90.
        const QRectF frame = MenuPlacement::frame(QPointF(100, 200), QSizeF(80, 30), QSizeF(120, 90), configuration);
        EXPECT_EQ(frame, c.frame) << int(c.position);
    }
}
