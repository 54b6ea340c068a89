/*
 * Checks the text fields and related views: the integer formatter's rules and its use as a
 * QLineEdit validator, the insets of the field cells, the search field clearing its surrounding
 * box while focused, a label passing clicks through to its button, a text view handing wheel
 * events to its parent, and the slider's wheel arithmetic and signal. Events are sent with
 * QApplication::sendEvent, so each reaches its widget synchronously without a running event loop.
 */
#include "uikit/Asset.h"
#include "uikit/fields/CustomTextFieldCell.h"
#include "uikit/fields/CustomView.h"
#include "uikit/fields/KitTextView.h"
#include "uikit/fields/OnlyIntegerValueFormatter.h"
#include "uikit/fields/ScrollableSlider.h"
#include "uikit/fields/SearchCustomTextFiledCell.h"
#include "uikit/fields/myTextField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The view alone, over nothing, so that what it leaves unpainted stays transparent.
QImage paintOf(QWidget& widget)
{
    // Unlike render() in the shared support, this uses a premultiplied format. The transparent
    // fill still makes unpainted areas read alpha 0.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void sendFocus(QWidget* widget, QEvent::Type type)
{
    // Sending the event directly runs only the widget's focus handlers; the application's focus
    // widget does not change.
    QFocusEvent event(type, Qt::MouseFocusReason);
    QApplication::sendEvent(widget, &event);
}

QWheelEvent wheel(QPointF at, QPoint angleDelta, bool inverted = false)
{
    // The global position equals the local one, there is no pixel delta, and inverted marks a
    // device that reports the reversed direction.
    return QWheelEvent(at, at, QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, inverted);
}

// A parent that counts and accepts each wheel event it receives, so a child's handing on of wheel
// events can be counted.
class WheelCounter : public QWidget {
public:
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        ++wheels;
        event->accept();
    }
};

} // namespace

TEST(OnlyIntegerValueFormatter, AcceptsOnlyWholeNumbersWithinTheLimit)
{
    // The default limit is 6 characters; the table below runs with 11.
    OnlyIntegerValueFormatter formatter;
    EXPECT_EQ(formatter.limitCount, 6);
    formatter.limitCount = 11;
    // The limit counts every character, sign included. The empty string is accepted, while a lone
    // sign, a sign anywhere but first, spaces, decimal points and digits of other scripts are
    // refused.
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"", true},
        {"13800138000", true},
        {"138001380001", false}, // twelve digits
        {"1380a", false},
        {"+1380", true},
        {"-1380", true},
        {"-13800138000", false}, // the sign counts: twelve characters
        {"+-1380", false},
        {"1380-", false},
        {"+", false},
        {"-", false},
        {"12 3", false},
        {"\u0663\u0664", false}, // digits of another script
        {"1.5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatter.isPartialStringValid(QString::fromUtf8(c.text)), c.accepted) << c.text;

    // Once the limit is 25, length no longer decides, so the signed 64-bit range does.
    // 9223372036854775807 is the largest value accepted and -9223372036854775808 the smallest.
    formatter.limitCount = 25;
    EXPECT_TRUE(formatter.isPartialStringValid("9223372036854775807"));
    EXPECT_FALSE(formatter.isPartialStringValid("9223372036854775808")); // past a signed 64-bit number
    EXPECT_TRUE(formatter.isPartialStringValid("-9223372036854775808"));
    EXPECT_FALSE(formatter.isPartialStringValid("-9223372036854775809"));

    // On a field, a refused key leaves the text as it was.
    QLineEdit field;
    formatter.limitCount = 6;
    // Qt's setValidator does not take ownership. The formatter is declared before the field, so it
    // outlives it.
    field.setValidator(&formatter);
    // The '-' after digits and the 'a' are refused, and '7' would make seven characters, past the
    // limit of 6, so the text ends as 123456.
    for (const char* key : {"1", "2", "-", "a", "3", "4", "5", "6", "7"}) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
        QApplication::sendEvent(&field, &event);
    }
    EXPECT_EQ(field.text(), "123456");
}

TEST(CustomTextFieldCell, InsetsTheTextAndGrowsByTwentyFour)
{
    CustomTextFieldCell cell;
    // The margins are 36 left and right and 12 top and bottom. The height grows by 24, the sum of
    // the top and bottom margins, over a plain QLineEdit.
    EXPECT_EQ(cell.textMargins(), QMargins(36, 12, 36, 12));
    QLineEdit plain;
    EXPECT_EQ(cell.sizeHint().height(), plain.sizeHint().height() + 24);
}

TEST(SearchCustomTextFiledCell, BoxIsClearWhileEditingAndInsetUsesLogicalWidths)
{
    CustomView box;
    box.setBackgroundColor(Asset::Greytone_BG().color());
    QWidget holder(&box);
    // The field sits two levels below the box, inside holder, and still changes the box's
    // background when focused.
    SearchCustomTextFiledCell field(&holder);
    field.move(12, 4);
    // The catalogue's search image is 16 logical pixels wide.
    EXPECT_EQ(field.editingInset(), 12 + 16 + 20);

    // Focus in clears the box to alpha 0 and sets the left and right text margins to the editing
    // inset, 48. Focus out restores the catalogue colour.
    sendFocus(&field, QEvent::FocusIn);
    EXPECT_EQ(box.backgroundColor()->alpha(), 0);
    EXPECT_EQ(field.textMargins(), QMargins(48, 0, 48, 0));
    sendFocus(&field, QEvent::FocusOut);
    EXPECT_EQ(box.backgroundColor(), Asset::Greytone_BG().color());

    // A bitmap drawn at twice the pixels still counts its logical width.
    QPixmap doubled(32, 32);
    doubled.setDevicePixelRatio(2);
    doubled.fill(Qt::black);
    // A 32×32 pixmap at ratio 2, shown at 16×16, gives 12 + 16 + 20 = 48, not 12 + 32 + 20.
    field.setSearchButtonImage(QIcon(doubled), QSize(16, 16));
    EXPECT_EQ(field.editingInset(), 48);
    field.setSearchButtonImage(QIcon());
    // Without an image, only 12 + 20 = 32 remains.
    EXPECT_EQ(field.editingInset(), 12 + 20);

    // Without a box above it, editing still works.
    SearchCustomTextFiledCell lone;
    sendFocus(&lone, QEvent::FocusIn);
    sendFocus(&lone, QEvent::FocusOut);
}

TEST(myTextField, ClickOnTheLabelReachesTheButton)
{
    QPushButton button;
    button.resize(200, 40);
    myTextField label(QStringLiteral("开始录音"), &button);
    label.setGeometry(0, 0, 200, 40);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.show();
    // The button has a window handle only once it is shown, and the mouse events below are sent to
    // that handle.
    ASSERT_TRUE(button.windowHandle());

    // childAt returns null, so the label is skipped when Qt looks for the widget under the mouse.
    // That lets the press and release sent to the window reach the button and produce exactly one
    // click.
    EXPECT_EQ(button.childAt(100, 20), nullptr);
    const QPointF at(100, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, button.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button.windowHandle(), &press);
    QApplication::sendEvent(button.windowHandle(), &release);
    EXPECT_EQ(clicks, 1);
}

TEST(KitTextView, WheelGoesToTheHolderAndNeverScrollsTheText)
{
    WheelCounter holder;
    KitTextView view(&holder);
    view.resize(200, 60);
    view.setPlainText(QString("第一行\n").repeated(50));
    holder.show();
    auto event = wheel({10, 10}, {0, -120});
    // The wheel event goes to the viewport. The holder counts it once, and the scroll bar stays at
    // 0 even though 50 lines overflow 60 pixels.
    QApplication::sendEvent(view.viewport(), &event);
    EXPECT_EQ(holder.wheels, 1);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);

    // With no parent to take the wheel event, the text still does not scroll.
    KitTextView lone;
    lone.resize(200, 60);
    lone.setPlainText(QString("line\n").repeated(50));
    auto dropped = wheel({10, 10}, {0, -120});
    QApplication::sendEvent(lone.viewport(), &dropped);
    EXPECT_EQ(lone.verticalScrollBar()->value(), 0);
}

TEST(ScrollableSlider, WheelDeltaDirectionAndWrap)
{
    // One notch is a delta of 1 and moves by 1% of the range: over a range of 200, 50 becomes 52.
    // Horizontal deltas subtract dx unless the layout is right-to-left, and inverted devices flip
    // the sign.
    struct Case {
        const char* what;
        float value, minimum, maximum, dx, dy;
        bool vertical, rtl, inverted, circular;
        float expected;
    } cases[] = {
        {"up one notch, 1% of the range", 50, 0, 200, 0, 1, false, false, false, false, 52},
        {"horizontal left-to-right subtracts dx", 50, 0, 100, 2, 0, false, false, false, false, 48},
        {"horizontal right-to-left adds dx", 50, 0, 100, 2, 0, false, true, false, false, 52},
        {"vertical ignores dx", 50, 0, 100, 5, 1, true, false, false, false, 51},
        {"inverted device", 50, 0, 100, 0, 1, false, false, true, false, 49},
        {"linear stops at the maximum", 99, 0, 100, 0, 3, false, false, false, false, 100},
        {"linear stops at the minimum", 1, 0, 100, 0, -3, false, false, false, false, 0},
        // A circular slider at its maximum, scrolled up, wraps to just above its minimum.
        {"circular wraps past the maximum", 360, 0, 360, 0, 1, false, false, false, true, 3.6f},
        // Below the minimum it wraps by what went past, not by the whole step.
        {"circular wraps past the minimum", 1, 0, 100, 0, -3, false, false, false, true, 98},
        {"circular within the range", 10, 0, 100, 0, 1, false, false, false, true, 11},
    };
    // For the wraps, 360 + 3.6 goes 3.6 past the maximum and lands at 0 + 3.6, while 1 − 3 goes 2
    // below the minimum and lands at 100 − 2 = 98.
    for (const Case& c : cases)
        EXPECT_NEAR(ScrollableSlider::scrolledValue(c.value, c.minimum, c.maximum, c.dx, c.dy, c.vertical, c.rtl,
                                                    c.inverted, c.circular),
                    c.expected, 1e-4)
            << c.what;
}

TEST(ScrollableSlider, WheelMovesTheSliderWhenEnabledAndSendsItsAction)
{
    ScrollableSlider slider;
    slider.setRange(0, 100);
    slider.setValue(100);
    slider.setCircular(true);
    std::vector<float> actions;
    QObject::connect(&slider, &ScrollableSlider::scrollAction, [&](float v) { actions.push_back(v); });

    // An angle delta of 240 is two notches of 120. From 100 on a circular slider, 100 + 2 passes
    // the maximum and wraps to 2, and scrollAction carries that new value.
    auto up = wheel({5, 5}, {0, 240});
    QApplication::sendEvent(&slider, &up);
    EXPECT_EQ(slider.value(), 2);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_FLOAT_EQ(actions[0], 2);

    // Half notches add up.
    auto half = wheel({5, 5}, {0, 60});
    QApplication::sendEvent(&slider, &half);
    // The two deltas of 60 make one notch together, moving 2 to 3.
    QApplication::sendEvent(&slider, &half);
    EXPECT_EQ(slider.value(), 3);

    slider.setEnabled(false);
    auto more = wheel({5, 5}, {0, 120});
    QApplication::sendEvent(&slider, &more);
    // While the slider is disabled, the wheel changes nothing. actions holds 3: one from the first
    // wheel and one from each half notch.
    EXPECT_EQ(slider.value(), 3);
    EXPECT_EQ(actions.size(), 3u);
}

TEST(CustomView, PaintsBackgroundBorderAndCorners)
{
    // This is a 60×40 view with a 4-pixel blue border and radius 10. The centre is red, the pixel
    // 1 row down in the middle lies in the border, and the outside corner stays clear.
    CustomView view;
    view.resize(60, 40);
    view.setBackgroundColor(QColor(Qt::red));
    view.setBorderColor(QColor(Qt::blue));
    view.setBorderWidth(4);
    view.setCornerRadius(10);
    const QImage image = paintOf(view);
    EXPECT_EQ(image.pixelColor(30, 20).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixelColor(30, 1).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

    // Clearing both optional colours leaves the centre unpainted.
    view.setBackgroundColor(std::nullopt);
    view.setBorderColor(std::nullopt);
    const QImage clear = paintOf(view);
    EXPECT_EQ(clear.pixelColor(30, 20).alpha(), 0);
}
