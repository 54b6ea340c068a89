#include "ControlsTestSupport.h"

#include "uikit/Asset.h"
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

TEST(ToastView, StylesDifferOnlyInTheBoxColour)
{
    struct Case {
        ToastDisplayStyle style;
        QColor box;
    } const cases[] = {
        {ToastDisplayStyle::normal, Asset::Greytone_NormalD4().color()},
        {ToastDisplayStyle::success, Asset::Succtone_Normal().color()},
        {ToastDisplayStyle::error, Asset::Errortone_Normal().color()},
    };
    for (const Case& c : cases) {
        QWidget container;
        container.resize(400, 200);
        const QPointer<ToastView> toast = ToastView::makeToast(&container, QStringLiteral("好"), c.style);
        const QImage image = render(*toast);
        const QRect box = toast->boxRect();
        EXPECT_TRUE(near(image.pixelColor(box.left() + 4, box.center().y()), c.box)) << int(c.style);
        EXPECT_EQ(image.pixelColor(box.left() - 4, box.center().y()).alpha(), 0);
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
    ASSERT_TRUE(toast);
    EXPECT_DOUBLE_EQ(toast->opacity(), 1.0);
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
