#include "ControlsTestSupport.h"

#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitCustomDropButton.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/RoundedButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/TintColorButton.h"
#include "uikit/fields/CustomTextFieldCell.h"
#include "uikit/fields/KitTextView.h"
#include "uikit/fields/ScrollableSlider.h"
#include "uikit/fields/SearchCustomTextFiledCell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace controlstest;

namespace {

struct Control {
    const char* name;
    std::function<QWidget*()> make;
    // Text fields take the focus on a click, as everywhere; buttons and sliders do not.
    bool clickFocuses = false;
};

int distance(const QColor& a, const QColor& b)
{
    // Premultiplied, so that a transparent pixel counts as far from any colour.
    const auto channel = [](const QColor& c, int v) { return v * c.alpha() / 255; };
    return std::abs(channel(a, a.red()) - channel(b, b.red())) + std::abs(channel(a, a.green()) - channel(b, b.green()))
        + std::abs(channel(a, a.blue()) - channel(b, b.blue())) + std::abs(a.alpha() - b.alpha());
}

} // namespace

// Every focusable control of the toolkit shows where the keyboard is: Tab reaches it and
// a ring in the accent colour appears, which goes again with the focus. A click on a
// button or slider does not take the focus (nor show the ring).
TEST(FocusRing, EveryFocusableControlShowsTheKeyboardFocus)
{
    const Control controls[] = {
        {"TintColorButton", [] { return new TintColorButton(QStringLiteral("确定")); }},
        {"KitCustomButton", [] {
             auto* b = new KitCustomButton;
             b->setCustomText(QStringLiteral("开始录音"));
             return b;
         }},
        {"KitCustomDropButton", [] {
             auto* b = new KitCustomDropButton;
             b->setCustomText(QStringLiteral("中文"));
             return b;
         }},
        {"KitSimpleDropButton", [] {
             auto* b = new KitSimpleDropButton;
             b->setCustomText(QStringLiteral("普通话"));
             return b;
         }},
        {"RoundedButton", [] { return new RoundedButton(QStringLiteral("导出")); }},
        {"SimpleBackImageButton", [] {
             auto* b = new SimpleBackImageButton(QStringLiteral("取消"));
             b->setCustomType(SimpleBackImageType::ant_sec);
             return b;
         }},
        {"MouseEffectCloseButton", [] { return new MouseEffectCloseButton; }},
        {"ScrollableSlider", [] { return new ScrollableSlider; }},
        {"ScrollableSlider circular", [] {
             auto* s = new ScrollableSlider;
             s->setCircular(true);
             return s;
         }},
        {"CustomTextFieldCell", [] { return new CustomTextFieldCell; }, true},
        {"SearchCustomTextFiledCell", [] { return new SearchCustomTextFiledCell; }, true},
        {"KitTextView", [] {
             auto* t = new KitTextView;
             t->setFixedSize(160, 60);
             return t;
         }, true},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* before = new QLineEdit(&window);
        QWidget* control = c.make();
        control->setMinimumSize(control->sizeHint().expandedTo(QSize(40, 32)));
        layout->addWidget(before);
        layout->addWidget(control);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        // A click leaves the focus where it was.
        before->setFocus();
        ASSERT_TRUE(waitUntil([&] { return before->hasFocus(); }));
        if (!c.clickFocuses) {
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, control->height() / 2));
            EXPECT_FALSE(control->hasFocus());
        }
        const QImage unfocused = render(*control);

        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); })) << "Tab reaches it";
        const QImage focused = render(*control);
        // What changed is the ring: accent-coloured pixels, all round the control.
        const QColor accent = ControlPainting::focusRingColor();
        int ring = 0;
        int other = 0;
        QRect changed;
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x) {
                if (focused.pixel(x, y) == unfocused.pixel(x, y))
                    continue;
                changed |= QRect(x, y, 1, 1);
                // Drawn over by the ring: nearer the accent colour than before (the
                // ring's antialiased edges are blends of the two).
                (distance(focused.pixelColor(x, y), accent) < distance(unfocused.pixelColor(x, y), accent) ? ring : other) += 1;
            }
        EXPECT_GT(ring, focused.width()) << "a ring in the accent colour";
        EXPECT_GT(ring, other) << "and a thinner light line inside it";
        // All round the control (a circular knob: all round the knob).
        const int side = std::min(focused.width(), focused.height());
        EXPECT_GT(changed.width(), side / 2);
        EXPECT_GT(changed.height(), side / 2);

        before->setFocus();
        ASSERT_TRUE(waitUntil([&] { return !control->hasFocus(); }));
        EXPECT_EQ(render(*control), unfocused) << "the ring goes with the focus";
    }
}

// A window that appears hands the focus to its first control; someone using the mouse
// sees no ring there. A key (Tab) brings the ring, on whichever control has the focus;
// a click takes it away again without moving the focus.
TEST(FocusRing, ShowsOnlyWhileTheKeyboardIsInUse)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* first = new TintColorButton(QStringLiteral("配对管理"));
    auto* second = new SimpleBackImageButton(QStringLiteral("使用指南"));
    second->setCustomType(SimpleBackImageType::ant_sec);
    for (QWidget* button : std::initializer_list<QWidget*>{first, second}) {
        button->setMinimumSize(button->sizeHint().expandedTo(QSize(80, 32)));
        layout->addWidget(button);
    }
    const auto ringOn = [](QWidget* control) {
        const QImage image = render(*control);
        return distance(image.pixelColor(image.width() / 2, 1), ControlPainting::focusRingColor()) < 40;
    };
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); })) << "the window gave its first control the focus";
    // The person uses the mouse (a click beside the buttons).
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_TRUE(first->hasFocus());
    EXPECT_FALSE(ringOn(first));

    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return second->hasFocus(); }));
    EXPECT_TRUE(ringOn(second));
    EXPECT_FALSE(ringOn(first));

    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_TRUE(second->hasFocus());
    EXPECT_FALSE(ringOn(second));
    // Shortcuts with Ctrl are no moving around; a plain key is.
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(ringOn(second));
    QTest::keyClick(&window, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); }));
    EXPECT_TRUE(ringOn(first));
}
