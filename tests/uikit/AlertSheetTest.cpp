#include "ControlsTestSupport.h"

#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace controlstest;

namespace {

struct Outcome {
    int calls = 0;
    bool value = false;
    bool sheetVisibleAtCall = true;
};

} // namespace

TEST(KitPlainAlertController, EachButtonReportsAfterTheSheetIsGone)
{
    enum Which { ok, cancel, close };
    for (Which which : {ok, cancel, close}) {
        QWidget screen;
        screen.resize(500, 400);
        screen.show();
        auto* alert = new KitPlainAlertController(&screen);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        Outcome outcome;
        alert->content = QStringLiteral("关闭云空间后，云端记录将不再同步。");
        alert->clickBlock = [&outcome, alert](bool value) {
            ++outcome.calls;
            outcome.value = value;
            outcome.sheetVisibleAtCall = alert->isVisible();
        };
        alert->open();
        ASSERT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->parentWidget(), &screen);
        SimpleBackImageButton* button = which == ok ? alert->okButton()
                                      : which == cancel ? static_cast<SimpleBackImageButton*>(alert->cancelButton())
                                                        : alert->closeButton();
        button->click();
        EXPECT_EQ(outcome.calls, 1) << which;
        EXPECT_EQ(outcome.value, which == ok) << which;
        EXPECT_FALSE(outcome.sheetVisibleAtCall) << which;
        wait(10);
    }
}

TEST(KitPlainAlertController, EmptyTextsKeepTheSheetsOwn)
{
    QWidget screen;
    screen.show();
    KitPlainAlertController alert(&screen);
    alert.content = QStringLiteral("确定删除这个配对吗？");
    alert.open();
    EXPECT_EQ(alert.titleLabel()->text(), QStringLiteral("提示"));
    EXPECT_EQ(alert.contentLabel()->text(), QStringLiteral("确定删除这个配对吗？"));
    EXPECT_EQ(alert.okButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(alert.cancelButton()->text(), QStringLiteral("取消"));
    // No closure: it simply closes.
    alert.cancelButton()->click();
    EXPECT_FALSE(alert.isVisible());
}

TEST(KitPlainAlertController, LooksAndTitlesFromTheCaller)
{
    QWidget screen;
    screen.show();
    KitPlainAlertController alert(&screen);
    alert.alertTitle = QStringLiteral("云空间");
    alert.okButtonTitle = QStringLiteral("关闭");
    alert.cancelButtonTitle = QString(); // keeps the sheet's own
    alert.okButtonBackType = SimpleBackImageType::ant_error;
    alert.okButtonTitleColor = QColor(Qt::yellow);
    alert.open();
    EXPECT_EQ(alert.titleLabel()->text(), QStringLiteral("云空间"));
    EXPECT_EQ(alert.okButton()->text(), QStringLiteral("关闭"));
    EXPECT_EQ(alert.okButton()->customType(), SimpleBackImageType::ant_error);
    EXPECT_EQ(alert.okButton()->titleColor(), QColor(Qt::yellow));
    EXPECT_EQ(alert.cancelButton()->text(), QString());
    alert.reject(); // Escape counts as cancel
    EXPECT_FALSE(alert.isVisible());
}

// From the keyboard: the sheet opens with the focus on OK, shown by its ring, and Return
// takes OK; after Tab to another button Return takes that one.
TEST(KitPlainAlertController, ReturnTakesTheDefaultButtonWhichHasTheFocus)
{
    for (const bool tabToCancel : {false, true}) {
        SCOPED_TRACE(tabToCancel);
        QWidget screen;
        screen.resize(500, 400);
        screen.show();
        auto* alert = new KitPlainAlertController(&screen);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        Outcome outcome;
        alert->content = QStringLiteral("确定删除这条记录吗？");
        alert->clickBlock = [&outcome](bool value) {
            ++outcome.calls;
            outcome.value = value;
        };
        alert->open();
        QApplication::setActiveWindow(alert);
        ASSERT_TRUE(waitUntil([&] { return alert->okButton()->hasFocus(); }));
        const QImage focused = render(*alert->okButton());
        EXPECT_TRUE(near(focused.pixelColor(focused.width() / 2, 1), ControlPainting::focusRingColor(), 40))
            << "the focus ring shows";
        if (tabToCancel) {
            // The cancel button stands before OK; Shift+Tab reaches it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_TRUE(alert->cancelButton()->hasFocus());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.value, !tabToCancel);
        wait(10);
    }
}

// A very long message scrolls inside a sheet of bounded height; the buttons stay on it.
TEST(KitPlainAlertController, LongMessageScrolls)
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    KitPlainAlertController alert(&screen);
    alert.content = QString(18000, QChar(0x5B57));
    alert.open();
    wait(10);
    QScrollArea* area = alert.contentScrollArea();
    EXPECT_LE(area->height(), KitPlainAlertController::kMaximumMessageHeight);
    EXPECT_LT(alert.height(), 600);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the rest of the message is reachable";
    const QRect ok = alert.okButton()->geometry();
    EXPECT_GE(ok.top(), area->geometry().bottom()) << "the buttons stay below the message";
    EXPECT_LE(ok.bottom(), alert.height());

    // A short message takes only the room it needs.
    KitPlainAlertController shortAlert(&screen);
    shortAlert.content = QStringLiteral("已保存。");
    shortAlert.open();
    EXPECT_LT(shortAlert.contentScrollArea()->height(), 3 * QFontMetrics(shortAlert.contentLabel()->font()).height());
    EXPECT_EQ(shortAlert.contentScrollArea()->verticalScrollBar()->maximum(), 0);
}
