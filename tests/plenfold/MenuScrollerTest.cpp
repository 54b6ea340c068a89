#include "PlenfoldTestSupport.h"

#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QScrollBar>

using namespace Plenfold;
using namespace plenfoldtest;

namespace {

struct ScrollingMenu {
    ScrollingMenu()
    {
        auto configuration = std::make_shared<TestConfiguration>();
        configuration->maximumHeight = std::optional<qreal>(120);
        QList<MenuItem> items;
        for (int i = 0; i < 12; ++i)
            items << MenuItem(QString::number(i), QIcon(), nullptr, true, {});
        menu = std::make_unique<Menu>(std::nullopt, items, configuration);
        menu->show(parent.button, false);
        window = shownMenuWindow();
        scroller = widgetsOfClass(window, "Plenfold::MenuScroller").value(0);
        list = window ? window->findChild<QAbstractScrollArea*>() : nullptr;
    }
    ~ScrollingMenu() { menu->dismiss(false); }

    qreal alpha() const { return scroller->property("alpha").toReal(); }
    qreal knob() const { return scroller->property("knobOpacity").toReal(); }
    bool pending() const { return scroller->property("fadeOutPending").toBool(); }
    int remaining() const { return scroller->property("fadeOutRemainingTime").toInt(); }

    ParentWindow parent;
    std::unique_ptr<Menu> menu;
    QWidget* window = nullptr;
    QWidget* scroller = nullptr;
    QAbstractScrollArea* list = nullptr;
};

} // namespace

TEST(MenuScroller, KnobShowsWhileScrollingAndFadesHalfASecondAfter)
{
    ScrollingMenu m;
    ASSERT_TRUE(m.scroller && m.list);
    // A new scroller draws its knob although nothing asked for it; hiding it before
    // it was ever shown does nothing.
    EXPECT_EQ(m.alpha(), 0);
    EXPECT_EQ(m.knob(), 1);
    QMetaObject::invokeMethod(m.scroller, "fadeOut");
    EXPECT_EQ(m.knob(), 1);
    EXPECT_FALSE(m.pending());

    m.list->verticalScrollBar()->setValue(20);
    EXPECT_EQ(m.alpha(), 1);
    EXPECT_TRUE(m.pending());
    EXPECT_GT(m.remaining(), 400);
    wait(250);
    m.list->verticalScrollBar()->setValue(40); // pushes the fade-out back
    QElapsedTimer sinceLastScroll;
    sinceLastScroll.start();
    EXPECT_GT(m.remaining(), 400);
    wait(250);
    // A busy machine may run this thread again only after the half second is over.
    if (sinceLastScroll.elapsed() < 450) {
        EXPECT_EQ(m.alpha(), 1);
        EXPECT_EQ(m.knob(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return m.alpha() == 0; }, 1000));
    // A timer may fire a little early, never a tenth early.
    EXPECT_GE(sinceLastScroll.elapsed(), 450) << "faded out before half a second after the last scroll";
    // The knob fades over a quarter of a second from then, if this thread saw it start.
    const qreal knobAtFadeOut = m.knob();
    if (sinceLastScroll.elapsed() < 700) {
        EXPECT_GT(knobAtFadeOut, 0);
    }
    EXPECT_TRUE(waitUntil([&] { return m.knob() == 0; }, 1000));
}

TEST(MenuScroller, PointerOverTheScrollerKeepsTheKnobAndMovementBringsItBack)
{
    ScrollingMenu m;
    ASSERT_TRUE(m.scroller);
    m.list->verticalScrollBar()->setValue(20);
    ASSERT_TRUE(m.pending());

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), m.scroller->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(m.scroller, &enter);
    EXPECT_FALSE(m.pending());
    wait(700);
    EXPECT_EQ(m.knob(), 1);

    // A fade-out that fires while the pointer rests there hides the knob; the next
    // movement shows it at once.
    QMetaObject::invokeMethod(m.scroller, "fadeOut");
    ASSERT_TRUE(waitUntil([&] { return m.knob() == 0; }, 1000));
    moveMouse(m.scroller, QPoint(5, 20));
    EXPECT_EQ(m.alpha(), 1);
    EXPECT_EQ(m.knob(), 1);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m.scroller, &leave);
    EXPECT_EQ(m.alpha(), 0);
    EXPECT_TRUE(waitUntil([&] { return m.knob() == 0; }, 1000));
}
