#include "FloatingRecordingFixture.h"
#include "screens/MenuTestSupport.h"

#include "app/AppDelegate.h"
#include "app/KitWindowController.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/UserAccountItem.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/CurrentRecordMode.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextEdit>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace std::chrono_literals;
using screenstest::itemTitled;

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QString name(LanguageCode language)
{
    return QString::fromStdString(RecognitionDisplayNames::languageName(language));
}

// The window manager's view of a window: what xprop reads from the X server.
QString xprop(WId window, const char* property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    if (!process.waitForFinished(testsupport::scaledMs(10000)))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The floating window on the tests' X server.
class FloatingWindowOnX11 : public FloatingRecordingFixture {
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP();
        startSignedInApplication();
    }
    void TearDown() override
    {
        if (onX11())
            endApplication();
    }

    void choose(FloatingTranslateContentController* content, QToolButton* button, const QString& title)
    {
        button->click();
        QMenu* menu = content->openMenu();
        ASSERT_NE(menu, nullptr);
        QAction* item = itemTitled(menu, title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        item->trigger();
        menu->close();
        settle(50ms);
    }

    KitA2DPRecordEngine& engine() { return KitA2DPRecordEngine::shared(); }
};

} // namespace

// The floating window's state on screen needs a real X server: the suite runs these
// cases again in a child process on the X display the test services started.
TEST(FloatingWindow, RunsUnderX11)
{
    if (onX11())
        GTEST_SKIP() << "running the X11 cases in this process";
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (run under scripts/with-test-services)";
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v xprop >/dev/null")}) != 0)
        GTEST_SKIP() << "xprop is missing (x11-utils)";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FloatingWindowOnX11.*")});
    ASSERT_TRUE(child.waitForFinished(testsupport::scaledMs(240000)));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST_F(FloatingWindowOnX11, MediaRecordingFloatsItsSubtitlesAboveOtherWindowsUntilStopped)
{
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    FloatingWindowController* floating = delegate->floatingWin();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EPWindow* shown = floating->window();
    FloatingTranslateContentController* content = floating->contentViewController();
    EXPECT_EQ(shown->size(), QSize(639, 124));
    // Above ordinary windows, as the window manager reads it.
    QString state;
    EXPECT_TRUE(waitFor([&] {
        state = xprop(shown->winId(), "_NET_WM_STATE");
        return state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
    }, 5s)) << state.toStdString();
    // An ordinary window: window managers hide tool windows of inactive applications.
    EXPECT_TRUE(xprop(shown->winId(), "_NET_WM_WINDOW_TYPE").contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL")));

    // Playback starts; the recognised text arrives in the window.
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    ASSERT_TRUE(waitFor([&] { return !content->bottomWhiteTextView()->toPlainText().isEmpty(); }))
        << "no transcript reached the window";

    // Translation into English: the translation becomes the large text, the recognised
    // text the grey line above it.
    choose(content, content->translationButton(), name(LanguageCode::en));
    EXPECT_TRUE(engine().dataSource().translateEnable);
    ASSERT_TRUE(waitFor([&] { return content->bottomWhiteTextView()->toPlainText().contains(QStringLiteral("[en]")); }))
        << content->bottomWhiteTextView()->toPlainText().toStdString();
    EXPECT_FALSE(content->translateScrollView()->isHidden());
    EXPECT_FALSE(content->topGrayTextView()->toPlainText().isEmpty());

    // A new recognition language reconnects the media channel exactly once.
    const size_t connections = speech.connectionCount();
    choose(content, content->languageButton(), name(LanguageCode::ja));
    settle(500ms);
    EXPECT_EQ(speech.connectionCount(), connections + 1);
    EXPECT_EQ(engine().langCode(), LanguageCode::ja);
    choose(content, content->languageButton(), name(LanguageCode::ja));
    settle(300ms);
    EXPECT_EQ(speech.connectionCount(), connections + 1);

    // Text size and fill opacity.
    choose(content, content->fontButton(), QStringLiteral("20"));
    EXPECT_EQ(content->fontButton()->text(), QStringLiteral("字号-20"));
    EXPECT_EQ(content->bottomWhiteTextView()->document()->defaultFont().pixelSize(), 20);
    EXPECT_NEAR(content->contentTextViewHeight(), 24 * 1.33 * 1.9, 0.01);
    choose(content, content->alphaButton(), QStringLiteral("30%"));
    EXPECT_EQ(content->alphaButton()->text(), QStringLiteral("透明度-30%"));
    const QImage image = content->grab().toImage();
    EXPECT_NEAR(image.pixelColor(content->width() - 20, content->height() - 6).alpha(), 77, 2);
    if (const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR"); !folder.isEmpty())
        shown->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("floating-window-x11.png")));

    // The sizes the subtitles were once cut at, with the pointer away and over the window:
    // the view of the main text holds whole lines only, the newest ending at its bottom,
    // which is the window's bottom margin or just above the panel.
    for (const char* size : {"16", "22"}) {
        choose(content, content->fontButton(), QString::fromLatin1(size));
        for (const bool over : {false, true}) {
            SCOPED_TRACE(std::string(size) + (over ? " with the pointer over the window" : ""));
            QCursor::setPos(over ? shown->mapToGlobal(QPoint(40, 20)) : shown->mapToGlobal(QPoint(-200, -200)));
            ASSERT_TRUE(waitFor([&] { return content->bottomPanelView()->isHidden() != over; }));
            settle(50ms);
            QTextEdit* view = content->bottomWhiteTextView();
            QTextDocument* document = view->document();
            const double shift = -view->verticalScrollBar()->value();
            std::vector<std::pair<double, double>> lines;
            for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
                const double top = document->documentLayout()->blockBoundingRect(block).top() + shift;
                for (int i = 0; i < block.layout()->lineCount(); ++i) {
                    const QTextLine line = block.layout()->lineAt(i);
                    lines.emplace_back(top + line.y(), top + line.y() + line.height());
                }
            }
            ASSERT_FALSE(lines.empty());
            for (const auto& [top, bottom] : lines)
                EXPECT_TRUE((top >= -1 && bottom <= view->height() + 2) || bottom <= 1 || top >= view->height())
                    << "a line cut at " << top << "-" << bottom << " in a view " << view->height() << " high";
            EXPECT_NEAR(lines.back().second, view->height(), 1.5);
            const int viewBottom = view->mapTo(content, QPoint(0, view->height())).y();
            if (over) {
                EXPECT_LE(viewBottom, content->bottomPanelView()->geometry().top());
                EXPECT_GE(viewBottom, content->bottomPanelView()->geometry().top() - 8);
            } else {
                EXPECT_EQ(viewBottom, content->height() - 10);
            }
            if (const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR"); !folder.isEmpty())
                QGuiApplication::primaryScreen()
                    ->grabWindow(0, shown->x(), shown->y(), shown->width(), shown->height())
                    .save(QDir(QString::fromLocal8Bit(folder))
                              .filePath(QStringLiteral("floating-window-x11-%1%2.png")
                                            .arg(QString::fromLatin1(size), over ? QStringLiteral("-panel") : QString())));
        }
    }

    // Its stop ends the session at the dongle and brings the main window back.
    dongle->clearReceivedPackets();
    content->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    EXPECT_GE(commandsSent(21), 1u);
    EXPECT_GE(commandsSent(24), 1u);
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(floating->isWindowVisible());
    // The session's end clears the subtitles.
    EXPECT_TRUE(waitFor([&] { return content->bottomWhiteTextView()->toPlainText().isEmpty(); }));

    // It was stopped with the pointer over it. The next recording brings it back while the
    // pointer is far away: the subtitles alone, and the panel only once the pointer comes.
    const QPoint away = shown->mapToGlobal(QPoint(shown->width() / 2, -200));
    QCursor::setPos(away);
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    settle(300ms);
    EXPECT_TRUE(content->bottomPanelView()->isHidden()) << "the panel shows with the pointer at " << away.x() << ","
                                                        << away.y();
    if (const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR"); !folder.isEmpty())
        QGuiApplication::primaryScreen()
            ->grabWindow(0, shown->x(), shown->y(), shown->width(), shown->height())
            .save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("floating-window-x11-reopened.png")));
    QCursor::setPos(shown->mapToGlobal(QPoint(40, 20)));
    EXPECT_TRUE(waitFor([&] { return !content->bottomPanelView()->isHidden(); }));
    content->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 2; }));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));
}
