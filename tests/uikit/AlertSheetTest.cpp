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
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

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

// The sheet opens with the focus on OK, so Return takes it. Opened from the keyboard
// (Space on a switch, say) the ring shows where the focus is; opened by a click it does
// not, until a key moves the focus. After Tab to another button Return takes that one.
TEST(KitPlainAlertController, ReturnTakesTheDefaultButtonWhichHasTheFocus)
{
    struct Case {
        bool openedFromKeyboard;
        bool tabToCancel;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "keyboard " << c.openedFromKeyboard << " tab " << c.tabToCancel);
        QWidget screen;
        screen.resize(500, 400);
        screen.show();
        QApplication::setActiveWindow(&screen);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
        // The last thing the person did before the sheet came.
        if (c.openedFromKeyboard)
            QTest::keyClick(&screen, Qt::Key_Space);
        else
            QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(10, 10));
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
        // The ring is what sets the button apart from a twin without the focus (the OK
        // button itself is of the ring's colour).
        const auto ringOn = [](SimpleBackImageButton* button) {
            SimpleBackImageButton twin(button->text());
            twin.setCustomType(button->customType());
            twin.setTitleColor(button->titleColor());
            twin.setFont(button->font());
            twin.resize(button->size());
            return render(*button) != render(twin);
        };
        EXPECT_EQ(ringOn(alert->okButton()), c.openedFromKeyboard);
        if (c.tabToCancel) {
            // The cancel button stands before OK; Shift+Tab reaches it, ring and all.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            ASSERT_TRUE(alert->cancelButton()->hasFocus());
            EXPECT_TRUE(ringOn(alert->cancelButton()));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.value, !c.tabToCancel);
        wait(10);
    }
}

// However a message falls at the sheet's width, no paragraph of it ends on a line of
// one character (and its full stop): the sheet breaks it a little earlier.
TEST(KitPlainAlertController, MessagesNeverEndOnALoneCharacter)
{
    QStringList messages{
        QStringLiteral("云空间严格管控数据传输和存储的每个环节，数据层层加密，保护您的隐私安全 。\n"
                       "若不启用云空间，软件卸载后，您的录音数据将全部丢失。"),
        QStringLiteral("关闭云空间后，您在移动端和桌面端上产生的数据均无法备份到云端。软件卸载后，您的录音数据将全部丢失。"),
        QStringLiteral("删除配对关系后，将无法自动连接到「Sonquill Vanta」。\n是否确定要删除？"),
        QStringLiteral("导出失败：目标文件夹不可写，请选择其他文件夹后重试。"),
    };
    // Every length of one long sentence: some of them end a line short of a lone
    // character at any font.
    const QString sentence = QStringLiteral("云空间严格管控数据传输和存储的每个环节，数据层层加密，保护您的隐私安全，"
                                            "若不启用云空间，软件卸载后，您的录音数据将全部丢失，请在卸载前先备份到云端");
    for (int length = 12; length <= sentence.size(); ++length)
        if (sentence.at(length - 1).isLetterOrNumber())
            messages << sentence.left(length) + QStringLiteral("。");

    struct Lines {
        int count = 0;
        QStringList lastLines; // of each paragraph with more than one line
    };
    const auto wrapped = [](const QLabel* label, int width) {
        // Laid out as the label lays out its text.
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setPlainText(label->text());
        document.setTextWidth(width);
        document.documentLayout()->documentSize(); // lays the whole text out
        Lines lines;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            lines.count += layout->lineCount();
            if (layout->lineCount() > 1) {
                const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                lines.lastLines << block.text().mid(last.textStart(), last.textLength());
            }
        }
        return lines;
    };
    const auto letters = [](const QString& text) {
        return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
    };

    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    int orphansAtFullWidth = 0;
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        KitPlainAlertController alert(&screen);
        alert.content = message;
        alert.open();
        wait(5);
        QLabel* label = alert.contentLabel();
        ASSERT_EQ(label->text(), message);
        const int fullWidth = label->width();
        const int wrapWidth = label->contentsRect().width();
        const Lines full = wrapped(label, fullWidth);
        const Lines shown = wrapped(label, wrapWidth);
        for (const QString& last : full.lastLines)
            orphansAtFullWidth += letters(last) < 2 ? 1 : 0;
        for (const QString& last : shown.lastLines)
            EXPECT_GE(letters(last), 2) << "last line '" << last.toStdString() << "'";
        // A little narrower, never a column; at most one more line; all of it in view.
        EXPECT_GE(wrapWidth * 3, fullWidth * 2);
        EXPECT_LE(shown.count, full.count + 1);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_GE(alert.contentScrollArea()->viewport()->height(), label->height());
        alert.reject();
    }
    EXPECT_GT(orphansAtFullWidth, 0) << "no message of the table would end on a lone character";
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
