#include "ControlsTestSupport.h"

#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/ToastView.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>

using namespace controlstest;

TEST(ToastView, BoxSizeAndPlace)
{
    QWidget container;
    container.resize(400, 300);
    const QPointer<ToastView> toast = ToastView::makeToast(&container, QStringLiteral("已发送验证码"));
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->geometry(), container.rect()); // covers the container while it lives
    const QSize label = toast->labelSize();
    EXPECT_LT(label.height(), 2 * QFontMetrics(ToastView::font()).height()); // one line
    EXPECT_EQ(toast->boxRect().size(), label + QSize(48, 24));
    EXPECT_NEAR(toast->boxRect().center().x() + 0.5, 200, 1);
    EXPECT_NEAR(toast->boxRect().top() + toast->boxRect().height() / 2.0, 92, 0.5);

    // Not laid out again when the container changes size.
    const QRect box = toast->boxRect();
    container.resize(600, 300);
    EXPECT_EQ(toast->boxRect(), box);
}

TEST(ToastView, LongTextWrapsAndTheBoxGrows)
{
    QWidget container;
    container.resize(300, 300);
    const QString message = QStringLiteral("请先下载音频，然后再导出这条记录的音频文件。请先下载音频，然后再导出。");
    const QPointer<ToastView> toast = ToastView::makeToast(&container, message, ToastDisplayStyle::error);
    EXPECT_LE(toast->labelSize().width(), 300 - 96);
    EXPECT_GE(toast->labelSize().height(), 2 * QFontMetrics(ToastView::font()).height());
    EXPECT_EQ(toast->boxRect().height(), toast->labelSize().height() + 24);
}

// Each style has the box of its catalogue tone, darkened until the light text on it
// reads at 4.5:1 at least; the text colour is the same for all.
TEST(ToastView, StylesDifferOnlyInTheBoxColourAndTheTextReads)
{
    struct Case {
        ToastDisplayStyle style;
        QColor tone;
    } const cases[] = {
        {ToastDisplayStyle::normal, Asset::Greytone_NormalD4().color()},
        {ToastDisplayStyle::success, Asset::Succtone_Normal().color()},
        {ToastDisplayStyle::error, Asset::Errortone_Normal().color()},
    };
    std::vector<QColor> boxes;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        QWidget container;
        container.resize(400, 200);
        const QPointer<ToastView> toast = ToastView::makeToast(&container, QStringLiteral("好"), c.style);
        const QImage image = render(*toast);
        const QRect box = toast->boxRect();
        const QColor drawn = image.pixelColor(box.left() + 4, box.center().y());
        EXPECT_TRUE(near(drawn, ToastView::boxColor(c.style)));
        EXPECT_EQ(image.pixelColor(box.left() - 4, box.center().y()).alpha(), 0);
        EXPECT_GE(ControlPainting::contrastRatio(drawn, ToastView::textColor()), 4.5);
        // The same hue as the catalogue tone, only darker.
        EXPECT_NEAR(drawn.hslHueF(), c.tone.hslHueF(), 0.02);
        EXPECT_LE(drawn.lightnessF(), c.tone.lightnessF());
        boxes.push_back(drawn);
    }
    EXPECT_NE(boxes[0], boxes[1]);
    EXPECT_NE(boxes[1], boxes[2]);
    EXPECT_EQ(ControlPainting::contrastRatio(Qt::white, Qt::black), 21);
}

// A word longer than the line breaks inside itself: the toast stays inside its window,
// margins included, whatever the message.
TEST(ToastView, NeverWiderThanItsWindowLessMargins)
{
    const QString longWord = QString(300, QLatin1Char('W'));
    const QString url = QStringLiteral("https://example.invalid/") + QString(200, QLatin1Char('a'));
    for (const QString& message : {longWord, url, QStringLiteral("导出失败：") + url}) {
        QWidget container;
        container.resize(1000, 600);
        const QPointer<ToastView> toast = ToastView::makeToast(&container, message, ToastDisplayStyle::error);
        const QRect box = toast->boxRect();
        EXPECT_LE(toast->labelSize().width(), 1000 - 96);
        EXPECT_GE(box.left(), 24);
        EXPECT_LE(box.right(), 1000 - 24);
        EXPECT_GE(toast->labelSize().height(), 2 * QFontMetrics(ToastView::font()).height()) << "wrapped";
        // Text is drawn inside the box only.
        const QImage image = render(*toast);
        for (int y = 0; y < image.height(); y += 2) {
            EXPECT_EQ(image.pixelColor(box.left() - 2, y).alpha(), 0);
            EXPECT_EQ(image.pixelColor(box.right() + 2, y).alpha(), 0);
        }
    }
}

// The toast lies over the container but clicks reach the button under it.
TEST(ToastView, LetsClicksThrough)
{
    QWidget window;
    window.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("下面的按钮"), &window);
    button->setGeometry(100, 70, 200, 44); // under the toast's box
    window.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    const QPointer<ToastView> toast = ToastView::makeToast(&window, QStringLiteral("已保存"), ToastDisplayStyle::success);
    ASSERT_TRUE(toast->boxRect().contains(QPoint(200, 92)));
    clickThroughWindow(button, QPoint(100, 22));
    EXPECT_EQ(clicks, 1);
}

TEST(ToastView, StaysASecondFadesASecondAndGoes)
{
    QWidget container;
    container.resize(400, 300);
    QElapsedTimer clock;
    clock.start();
    const QPointer<ToastView> toast = ToastView::makeToast(&container, QStringLiteral("已保存"));
    wait(800);
    // A busy machine may run this thread again only after the second is over.
    if (clock.elapsed() < 1000) {
        ASSERT_TRUE(toast);
        EXPECT_DOUBLE_EQ(toast->opacity(), 1.0);
    }
    ASSERT_TRUE(waitUntil([&] { return toast && toast->opacity() < 0.9; }, 1500));
    EXPECT_GE(clock.elapsed(), 1000);
    ASSERT_TRUE(waitUntil([&] { return toast.isNull(); }, 3000));
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_TRUE(container.findChildren<ToastView*>().isEmpty());
}

TEST(ToastView, ContainerGoingFirstLeavesNothingBehind)
{
    auto* container = new QWidget;
    container->resize(200, 200);
    ToastView::makeToast(container, QStringLiteral("再见"));
    wait(50);
    delete container;
    wait(100);
}
