/*
 * Tests the rich-text label end to end: asynchronous drawing and where it is installed, pixel
 * ratio, replacing text mid-draw, empty text, tap highlighting and clicks, auto-sizing,
 * accessories, and hard line breaks. Most cases use a FakeMeasurer that makes every character 10
 * by 20, so positions and sizes can be worked out by hand. The usual order is: set the text, then
 * spin a real event loop until the count of installed drawings grows, because drawing is deferred
 * until the loop is about to wait. laidOutText reads the lines back from the layout to check what
 * was actually placed.
 */
#include "support/TimeScale.h"
#include "uikit/richtext/FakeMeasurer.h"
#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_AttributeKeys.h"
#include "uikit/richtext/MK_Label.h"
#include "uikit/richtext/MK_RunTimeRuntimeObserver.h"
#include "uikit/richtext/MK_TapStringAttr.h"
#include "uikit/richtext/MK_Text_SenTence_String.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Runs a real event loop, which waits for events between turns, so that the kit's
// before-wait flush runs as it does in the application.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    // Returning early avoids starting a loop, and waiting on a poll tick, when the condition
    // already holds.
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    // The condition is checked every 5 ms. Each check lets the loop go idle in between, which
    // gives the before-wait flush a chance to run.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(5);
    // The deadline goes through testsupport::scaledMs so slow builds get more time. The loop quits
    // either on success or on the deadline.
    QTimer::singleShot(testsupport::scaledMs(timeoutMs), &loop, &QEventLoop::quit);
    loop.exec();
    // Checking again here makes a timeout report false rather than true.
    return condition();
}

void spinFor(int ms)
{
    // A fixed-length real loop gives queued work time to land, such as a posted click or a late
    // second drawing, so the test can then check that nothing extra happened.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString laidOutText(const MK_Label& label)
{
    QString text;
    // With no line array, as after a null text, the result is empty.
    if (!label.layout().lineArray)
        return text;
    // Joins the strings of all non-accessory items across every line, so "ab", an accessory and
    // "c" read back as "abc". The cast relies on any non-accessory item being a string item.
    for (const auto& line : *label.layout().lineArray)
        for (const auto& item : line->sentenceArr)
            if (!item->isAccessory())
                text += static_cast<const MK_Text_SenTence_String&>(*item).str.string();
    return text;
}

void click(QWidget& widget, QPointF press, QPointF release)
{
    // The press reports the left button held. The release reports no buttons, since that is the
    // button state once it is up.
    QMouseEvent down(QEvent::MouseButtonPress, press, widget.mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, release, widget.mapToGlobal(release), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&widget, &up);
}

struct LabelFixture {
    // The measurer is shared, so the test can still read its call count and thread set while the
    // label uses it.
    std::shared_ptr<FakeMeasurer> measurer = std::make_shared<FakeMeasurer>();
    MK_Label label;

    LabelFixture(bool async = false)
    {
        label.setMeasurer(measurer);
        label.setIsAsync(async);
        // At 10 by 20 per character, 200 by 100 fits 20 characters on a line and 5 lines.
        label.resize(200, 100);
    }
    void show(const AttributedString& text)
    {
        // Recording the count first makes the wait look for a new installation, not one left over
        // from earlier.
        const int before = label.installedDrawings();
        label.setAttributeStr(text);
        // This also requires non-empty laid-out text, so show cannot be used for empty text: it
        // would time out.
        ASSERT_TRUE(spinUntil([&] { return label.installedDrawings() > before && laidOutText(label) != ""; }));
        spinFor(20);
    }
};

// Ignores the tapped text and gives a red foreground.
std::optional<TextAttributes> redHighlight(const AttributedString&)
{
    TextAttributes a;
    a.foregroundColor = QColor(Qt::red);
    return a;
}

} // namespace

TEST(MK_Label, AsyncDrawingRunsOffTheMainThreadAndInstallsOnIt)
{
    LabelFixture f(true);
    QThread* installedOn = nullptr;
    QObject::connect(&f.label, &MK_AsyncView::drawingInstalled, [&] { installedOn = QThread::currentThread(); });
    f.label.setAttributeStr(AttributedString::matt("异步绘制 async"));
    // Nothing is drawn until the main loop waits.
    EXPECT_EQ(MK_RunTimeRuntimeObserver::shared().pendingCount(), 1u);
    ASSERT_TRUE(spinUntil([&] { return f.label.ishasDraw(); }));
    EXPECT_EQ(installedOn, QThread::currentThread());
    // The worker writes the thread set under this mutex. The checks require exactly one measuring
    // thread, and that it is not the main thread.
    std::lock_guard lock(f.measurer->mutex);
    EXPECT_EQ(f.measurer->threads.count(QThread::currentThread()), 0u);
    EXPECT_EQ(f.measurer->threads.size(), 1u);
    EXPECT_FALSE(f.label.contents().isNull());
    EXPECT_EQ(laidOutText(f.label), "异步绘制 async");
}

TEST(MK_Label, DrawingAtTheWidgetsPixelRatio)
{
    LabelFixture f;
    f.show(AttributedString::matt("ab"));
    EXPECT_EQ(f.label.contents().devicePixelRatio(), f.label.devicePixelRatioF());
    // For example, at ratio 2 the picture is 400 by 200.
    EXPECT_EQ(f.label.contents().size(), (QSizeF(200, 100) * f.label.devicePixelRatioF()).toSize());
}

TEST(MK_Label, ReplacingTheTextWhileADrawIsPendingShowsOnlyTheNewText)
{
    // Replaced in the same turn of the loop: one drawing is installed, of the new text.
    {
        LabelFixture f(true);
        f.label.setAttributeStr(AttributedString::matt("old"));
        f.label.setAttributeStr(AttributedString::matt("new"));
        ASSERT_TRUE(spinUntil([&] { return f.label.ishasDraw(); }));
        spinFor(50);
        // The two sets in one turn collapse into a single drawing.
        EXPECT_EQ(f.label.installedDrawings(), 1);
        EXPECT_EQ(laidOutText(f.label), "new");
    }
    // Replaced while the old drawing runs: its result is never installed.
    {
        LabelFixture f(true);
        std::mutex mutex;
        std::condition_variable wake;
        bool entered = false, release = false;
        // The first measurement blocks the worker and signals entered. Once release is set, later
        // measurements return at once, so drawing "new" is not held up.
        f.measurer->onMeasure = [&] {
            std::unique_lock lock(mutex);
            if (release)
                return;
            entered = true;
            wake.notify_all();
            wake.wait(lock, [&] { return release; });
        };
        f.label.setAttributeStr(AttributedString::matt("old"));
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard lock(mutex);
            return entered;
        }));
        // The new text is set while the old drawing is still stuck inside measure, and only then
        // is the worker released.
        f.label.setAttributeStr(AttributedString::matt("new"));
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        wake.notify_all();
        ASSERT_TRUE(spinUntil([&] { return f.label.ishasDraw(); }));
        spinFor(50);
        EXPECT_EQ(f.label.installedDrawings(), 1);
        EXPECT_EQ(laidOutText(f.label), "new");
    }
}

TEST(MK_Label, NoTextOrEmptyTextShowsNoImageAndNoLines)
{
    LabelFixture f;
    // A null text gives no picture and no line array. An empty string gives a line array with no
    // lines. Reaching two installs shows both were drawn.
    f.label.setAttributeStr(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return f.label.ishasDraw(); }));
    EXPECT_TRUE(f.label.contents().isNull());
    EXPECT_FALSE(f.label.layout().lineArray);

    f.label.setAttributeStr(AttributedString::matt(""));
    ASSERT_TRUE(spinUntil([&] { return f.label.installedDrawings() == 2; }));
    ASSERT_TRUE(f.label.layout().lineArray);
    EXPECT_TRUE(f.label.layout().lineArray->empty());
}

TEST(MK_Label, TapHighlightsThenClicksOnceWithItsRange)
{
    LabelFixture f;
    AttributedString text = AttributedString::matt("点击这里 and more");
    std::vector<MK_TapResponse::Range> clicks;
    MK_TapStringAttr::addTap(text, MK_TapResponse::Range{0, 4}, redHighlight,
                             [&](const AttributedString&, MK_TapResponse::Range range) {
                                 EXPECT_EQ(QThread::currentThread(), qApp->thread());
                                 clicks.push_back(range);
                             });
    f.show(text);

    // Point (15,10) falls on the second character of the first line, inside range {0,4}, which
    // spans x 0 to 40.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(15, 10), f.label.mapToGlobal(QPointF(15, 10)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.label, &down);
    ASSERT_TRUE(f.label.text());
    EXPECT_EQ(f.label.text()->attributesAt(0).foregroundColor, QColor(Qt::red));
    // Index 5 is outside the range, so only the tapped characters turn red.
    EXPECT_FALSE(f.label.text()->attributesAt(5).foregroundColor);

    // The release at (25,12) is still inside the same range, so it counts as a click.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(25, 12), f.label.mapToGlobal(QPointF(25, 12)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&f.label, &up);
    // The text is restored at once; the click arrives on the main queue.
    EXPECT_FALSE(f.label.text()->attributesAt(0).foregroundColor);
    // The highlight is undone synchronously, but the callback is posted, so nothing has arrived
    // yet.
    EXPECT_TRUE(clicks.empty());
    ASSERT_TRUE(spinUntil([&] { return !clicks.empty(); }));
    spinFor(20);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (MK_TapResponse::Range{0, 4}));

    // Released elsewhere: restored, no click.
    click(f.label, {15, 10}, {150, 10});
    spinFor(30);
    EXPECT_EQ(clicks.size(), 1u);
    EXPECT_FALSE(f.label.text()->attributesAt(0).foregroundColor);
}

TEST(MK_Label, PressWithoutHighlightNeitherHighlightsNorClicks)
{
    LabelFixture f;
    AttributedString text = AttributedString::matt("abcdef");
    int clicks = 0;
    // The highlight callback returns no attributes, so the press changes nothing and the release
    // clicks nothing.
    MK_TapStringAttr::addTap(
        text, std::nullopt, [](const AttributedString&) { return std::optional<TextAttributes>(); },
        [&](const AttributedString&, MK_TapResponse::Range) { ++clicks; });
    f.show(text);
    const AttributedString before = *f.label.text();
    click(f.label, {15, 10}, {15, 10});
    spinFor(30);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(*f.label.text(), before);
}

TEST(MK_Label, RangesMadeTogetherStayDistinctAndOneIdSpansItsRanges)
{
    AttributedString text = AttributedString::matt("aaaabbbbcccc");
    const auto first = MK_TapStringAttr::addTap(text, MK_TapResponse::Range{0, 4}, redHighlight);
    const auto second = MK_TapStringAttr::addTap(text, MK_TapResponse::Range{4, 4}, redHighlight);
    // Two taps added to one text get distinct ids.
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->range(text), (MK_TapResponse::Range{0, 4}));
    EXPECT_EQ(second->range(text), (MK_TapResponse::Range{4, 4}));

    // One target over two separate ranges spans from the first start to the last end.
    text.addObject(MK_AttributeKeys::tapKey(), QVariant::fromValue(first), 10, 2);
    // The first tap now covers 0–4 and 10–12, so its range is from 0 to 12, giving {0,12}.
    EXPECT_EQ(first->range(text), (MK_TapResponse::Range{0, 12}));
    // A default-constructed tap attached nowhere in the text has no range.
    EXPECT_FALSE(MK_TapStringAttr().range(text));

    // Pressing one and releasing on its neighbour clicks nothing.
    LabelFixture f;
    int clicks = 0;
    AttributedString two = AttributedString::matt("aaaabbbb");
    MK_TapStringAttr::addTap(two, MK_TapResponse::Range{0, 4}, redHighlight,
                             [&](const AttributedString&, MK_TapResponse::Range) { ++clicks; });
    MK_TapStringAttr::addTap(two, MK_TapResponse::Range{4, 4}, redHighlight,
                             [&](const AttributedString&, MK_TapResponse::Range) { ++clicks; });
    f.show(two);
    // Pressing at x 15 hits the first tap (x 0–40) and releasing at x 55 hits the second (x
    // 40–80), so nothing clicks. Going 55 to 75 stays within the second and clicks once.
    click(f.label, {15, 10}, {55, 10});
    spinFor(30);
    EXPECT_EQ(clicks, 0);
    click(f.label, {55, 10}, {75, 10});
    ASSERT_TRUE(spinUntil([&] { return clicks == 1; }));
}

TEST(MK_Label, AutoSizeHintIsTheLaidOutSizeAndSettlesAtOnce)
{
    LabelFixture f;
    // A zero size plus false here makes the label size itself from its text. With "c" measured 26
    // high, "abcde" becomes 50 by 26.
    f.label.resize(0, 0);
    f.label.setTranslatesAutoresizingMaskIntoConstraints(false);
    f.measurer->sizes.insert("c", QSizeF(10, 26));
    f.show(AttributedString::matt("abcde"));
    EXPECT_EQ(f.label.sizeHint(), QSize(50, 26));
    EXPECT_EQ(f.label.size(), QSize(50, 26));
    const int drawings = f.label.installedDrawings();
    // Drawing again at that size changes nothing.
    f.label.setNeedsDisplay();
    ASSERT_TRUE(spinUntil([&] { return f.label.installedDrawings() > drawings; }));
    spinFor(30);
    EXPECT_EQ(f.label.installedDrawings(), drawings + 1);
    EXPECT_EQ(f.label.size(), QSize(50, 26));
    // A longer text grows it; a maximum width wraps it.
    f.show(AttributedString::matt("abcdefgh"));
    EXPECT_EQ(f.label.sizeHint(), QSize(80, 26));
    f.label.setMaximumWidth(40);
    f.show(AttributedString::matt("abcdefgh"));
    // At width 40, "abcd" (26 high, because of "c") and "efgh" (20 high) stack to 46.
    EXPECT_EQ(f.label.sizeHint(), QSize(40, 46));

    f.label.setTranslatesAutoresizingMaskIntoConstraints(true);
    // Switching back turns off the layout's auto-size.
    EXPECT_FALSE(f.label.layout().isAutoLayoutSize);
}

TEST(MK_Label, ViewAccessoryIsPlacedAsAChildAndRemovedWhenTheTextChanges)
{
    LabelFixture f;
    QWidget* button = new QWidget;
    AttributedString text = AttributedString::matt("ab");
    text.append(MK_Accessory::makeAccessoryString(button, MK_Accessory::AlignType::center(), {30, 16}));
    text.append(AttributedString::matt("c"));
    f.show(text);
    ASSERT_TRUE(spinUntil([&] { return button->parentWidget() == &f.label; }));
    // After "ab" (20 wide), centred on the 20-high line.
    EXPECT_EQ(button->geometry(), QRect(20, 2, 30, 16));
    EXPECT_FALSE(button->isHidden());

    f.label.setAttributeStr(AttributedString::matt("plain"));
    // The view is unparented as soon as the text is replaced, so the test owns it and deletes it.
    // Showing again checks that the label still draws afterwards.
    EXPECT_EQ(button->parentWidget(), nullptr);
    delete button;
    f.show(AttributedString::matt("plain again"));
}

TEST(MK_Label, ImageAccessoryIsDrawnIntoThePicture)
{
    LabelFixture f(true);
    QPixmap red(10, 10);
    red.fill(Qt::red);
    AttributedString text = AttributedString::matt("a");
    text.append(MK_Accessory::makeAccessoryString(QIcon(red), MK_Accessory::AlignType::center(), {10, 10}));
    f.show(text);
    const QImage picture = f.label.contents();
    const qreal ratio = picture.devicePixelRatio();
    // The 10-wide icon follows "a", covering x 10–20, so x 15 is red and x 35, past all content,
    // is transparent. Both points are scaled to device pixels.
    EXPECT_EQ(picture.pixelColor(int(15 * ratio), int(10 * ratio)).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(picture.pixelColor(int(35 * ratio), int(10 * ratio)).alpha(), 0);
}

// What the label lays out is what it draws: every line of a text with hard breaks gets
// its own band of the picture, nothing is drawn over another line, and the label is as
// wide as its widest line.
TEST(MK_Label, LinesWithHardBreaksAreDrawnWhereTheyAreLaidOut)
{
    // No fake measurer is used here, so measuring and drawing use the real 20-pixel font.
    MK_Label label;
    label.setTranslatesAutoresizingMaskIntoConstraints(false);
    QFont font;
    font.setPixelSize(20);
    // "\n", "\r\n" and U+2028 each end a line, giving four lines, and the third line is the widest
    // at eight W's.
    AttributedString text = AttributedString::matt(QString("WWWW\nIIII\r\nWWWWWWWW") + QChar(0x2028) + "I");
    text.font(font);
    const int before = label.installedDrawings();
    label.setAttributeStr(text);
    ASSERT_TRUE(spinUntil([&] { return label.installedDrawings() > before; }));
    ASSERT_TRUE(label.layout().lineArray);
    const auto& lines = *label.layout().lineArray;
    ASSERT_EQ(lines.size(), 4u);

    const QImage picture = label.contents().convertToFormat(QImage::Format_ARGB32);
    const double ratio = picture.devicePixelRatio();
    const double widest = QFontMetricsF(font).horizontalAdvance("W") * 8;
    EXPECT_NEAR(label.sizeHint().width(), widest, 2);
    // Ink per row of the picture.
    std::vector<int> ink(picture.height(), 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ink[y] += qAlpha(picture.pixel(x, y)) > 0;
    // The widest ink of each line's band: the W lines are at least twice as wide as the
    // I lines, which they would not be if lines were drawn over each other.
    std::vector<int> widths;
    for (const auto& line : lines) {
        // Each band runs from the line's centre minus half its height to plus half, in device
        // pixels. Rounding the top up keeps a row on the boundary out of the lower band.
        const int top = int(std::ceil((line->lineStartCenterPoint.y() - line->lineHeight / 2) * ratio));
        const int bottom = int((line->lineStartCenterPoint.y() + line->lineHeight / 2) * ratio);
        int widestRow = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, picture.height()); ++y)
            widestRow = std::max(widestRow, ink[y]);
        widths.push_back(widestRow);
    }
    EXPECT_GT(widths[0], 0);
    EXPECT_GT(widths[1], 0);
    // W is much wider than I, so counting overlapping lines as one band would break these ratios.
    EXPECT_GT(widths[0], 2 * widths[1]);
    EXPECT_GT(widths[2], widths[0]);
    EXPECT_GT(widths[0], 2 * widths[3]);
}
