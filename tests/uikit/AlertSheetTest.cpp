#include "ControlsTestSupport.h"

#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <gtest/gtest.h>

#include <QLabel>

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
