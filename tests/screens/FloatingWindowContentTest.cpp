#include "screens/MenuTestSupport.h"
#include "screens/ScreensFixture.h"

#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/CurrentRecordMode.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "uikit/Asset.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextEdit>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <set>

using screenstest::itemTitled;
using screenstest::ScreensTest;
using screenstest::titles;

namespace {

QString name(LanguageCode language)
{
    return QString::fromStdString(RecognitionDisplayNames::languageName(language));
}

std::shared_ptr<EPSentenceModel> sentence(const std::string& content, std::optional<std::string> translation = std::nullopt,
                                          bool tagged = false)
{
    auto s = std::make_shared<EPSentenceModel>();
    s->content = content;
    s->translatedContent = std::move(translation);
    s->isTagged = tagged;
    s->isFinal = true;
    return s;
}

std::shared_ptr<KitRecordingDisplayModel> bubble(std::vector<std::shared_ptr<EPSentenceModel>> sentences)
{
    auto model = std::make_shared<KitRecordingDisplayModel>();
    model->isSpeaker = true;
    model->sentences = std::move(sentences);
    return model;
}

// The colour of the character at a position of a text view.
QColor colourAt(QTextEdit* view, int position)
{
    QTextCursor cursor(view->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
}

// A text line of a text view, in the coordinates of the view's window.
struct ShownLine {
    double top;
    double bottom; // the bottom of its glyph box, without the spacing below it
};

// Every line of the view's document where the view places it in the window, whether the
// view shows it or not.
std::vector<ShownLine> linesInWindow(QTextEdit* view)
{
    std::vector<ShownLine> lines;
    const QPoint origin = view->viewport()->mapTo(view->window(), QPoint(0, 0));
    const double shift = origin.y() - view->verticalScrollBar()->value();
    QTextDocument* document = view->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        const double blockTop = document->documentLayout()->blockBoundingRect(block).top();
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            lines.push_back({shift + blockTop + line.y(), shift + blockTop + line.y() + line.height()});
        }
    }
    return lines;
}

// The rows of the image, between `from` and `to`, with a pixel of text in the columns
// between `left` and `right`: text is light, the fill under it black.
std::vector<int> textRows(const QImage& image, int left, int right, int from, int to)
{
    std::vector<int> rows;
    for (int y = std::max(0, from); y < std::min(image.height(), to); ++y)
        for (int x = std::max(0, left); x < std::min(image.width(), right); ++x)
            if (qGray(image.pixel(x, y)) > 60) {
                rows.push_back(y);
                break;
            }
    return rows;
}

class FloatingContent : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        languageMenuTitleRelay().accept("");
        translationMenuTitleRelay().accept("");
        currentRecordMode = kCurrentRecordModeMedia;
        // Engines without a dongle: the window adjusts them like a running session's.
        KitA2DPRecordEngine::resetForTesting(KitRecordEnginePeers {});
        KitCallRecordEngine::resetForTesting(KitRecordEnginePeers {});
        settingChanges = recordingSettingChangedSubject().subscribe([this](const AppSetting::Recording&) { ++changes; });
        controller = std::make_unique<FloatingWindowController>();
        content = controller->contentViewController();
        pump(20);
    }
    void TearDown() override
    {
        controller.reset();
        settingChanges.dispose();
        KitA2DPRecordEngine::resetForTesting(std::nullopt);
        KitCallRecordEngine::resetForTesting(std::nullopt);
        currentRecordMode = kCurrentRecordModeMedia;
        languageMenuTitleRelay().accept("");
        translationMenuTitleRelay().accept("");
        ScreensTest::TearDown();
    }

    KitA2DPDataSource& media() { return KitA2DPRecordEngine::shared().dataSource(); }

    // Pops the menu up as a click on its button does and chooses the item.
    void choose(QToolButton* button, const QString& title)
    {
        button->click();
        QMenu* menu = content->openMenu();
        ASSERT_NE(menu, nullptr);
        QAction* item = itemTitled(menu, title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        item->trigger();
        menu->close();
        pump(20);
    }

    std::unique_ptr<FloatingWindowController> controller;
    FloatingTranslateContentController* content = nullptr;
    base::rx::Disposable settingChanges;
    int changes = 0;
};

} // namespace

TEST_F(FloatingContent, BuildsTheWindowAtItsSizeAndLevelHidden)
{
    EPWindow* window = controller->window();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(639, 124));
    EXPECT_EQ(window->minimumSize(), QSize(639, 124));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    window->setLevel(EPWindow::kStatusWindowLevel);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(controller->window(), window);
}

TEST_F(FloatingContent, ShowsTheTranslationLargeAndTheRecognisedTextAboveOnlyWhenTranslating)
{
    struct Case {
        const char* what;
        bool translateEnable;
        std::vector<std::shared_ptr<EPSentenceModel>> sentences;
        QString main;
        QString upper; // empty: the upper area is hidden
    };
    const std::vector<Case> cases = {
        {"no translations", true, {sentence("今天天气"), sentence("很好。")}, QStringLiteral("今天天气很好。"), {}},
        {"translating",
         true,
         {sentence("今天天气", std::string("The weather today ")), sentence("很好。", std::string("is fine."))},
         QStringLiteral("The weather today is fine."),
         QStringLiteral("今天天气很好。")},
        {"translation off, old translations", false,
         {sentence("你好", std::string("Hello"))}, QStringLiteral("Hello"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media().translateEnable = c.translateEnable;
        content->render(bubble(c.sentences), false);
        EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), c.main);
        EXPECT_EQ(content->translateScrollView()->isHidden(), c.upper.isEmpty());
        if (!c.upper.isEmpty()) {
            EXPECT_EQ(content->topGrayTextView()->toPlainText(), c.upper);
            // The recognised text is the smaller, grey line.
            EXPECT_LT(content->topGrayTextView()->document()->defaultFont().pixelSize(),
                      content->bottomWhiteTextView()->document()->defaultFont().pixelSize());
            EXPECT_EQ(colourAt(content->topGrayTextView(), 0), QColor(153, 153, 153));
        }
        EXPECT_EQ(colourAt(content->bottomWhiteTextView(), 0), QColor(238, 238, 238));
        EXPECT_FALSE(content->bottomWhiteTextView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // The session's end clears the text.
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    EXPECT_TRUE(waitFor([&] { return content->bottomWhiteTextView()->toPlainText().isEmpty(); }));
    EXPECT_TRUE(content->translateScrollView()->isHidden());
}

TEST_F(FloatingContent, TagColoursStayOnTheTextTheyCameFrom)
{
    const QColor tag = Asset::Hightone_Normal().color();
    // Recognised text as the main text: the tagged sentence is coloured in it.
    content->render(bubble({sentence("第一句。"), sentence("第二句。", std::nullopt, true)}), false);
    EXPECT_EQ(colourAt(content->bottomWhiteTextView(), 1), QColor(238, 238, 238));
    EXPECT_EQ(colourAt(content->bottomWhiteTextView(), 5), tag);

    // With a translation shorter than the recognised text, the ranges of the recognised
    // text never reach into the translation; they colour the recognised line above it.
    media().translateEnable = true;
    content->render(bubble({sentence("这是一个很长的句子，没有结束。", std::string("Hi"), true)}), false);
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QStringLiteral("Hi"));
    EXPECT_EQ(colourAt(content->bottomWhiteTextView(), 0), QColor(238, 238, 238));
    EXPECT_EQ(colourAt(content->bottomWhiteTextView(), 1), QColor(238, 238, 238));
    EXPECT_EQ(colourAt(content->topGrayTextView(), 3), tag);
}

TEST_F(FloatingContent, LineHeightsFollowTheSizeTable)
{
    const std::vector<std::pair<double, int>> table = {{12, 16}, {14, 18}, {16, 19}, {18, 22}, {20, 24}, {22, 27},
                                                       {24, 29}, {26, 31}, {28, 34}, {30, 36}, {16.9, 19}, {15, 19},
                                                       {40, 19}, {NAN, 19}};
    for (const auto& [size, line] : table)
        EXPECT_EQ(FloatingTranslateContentController::lineHeight(size), line) << size;
    media().translateEnable = true;
    content->render(bubble({sentence("你好", std::string("Hello"))}), false);
    EXPECT_NEAR(content->contentTextViewHeight(), 48.0, 0.05);
    EXPECT_NEAR(content->translateTextViewHeight(), 43.3, 0.05);
}

TEST_F(FloatingContent, FontMenuRerendersTheLastModelAtTheChosenSize)
{
    content->render(bubble({sentence("字号测试")}), false);
    content->fontButton()->click();
    QMenu* menu = content->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Maxi"));
    EXPECT_EQ(titles(menu), (QStringList {"12", "14", "16          ✓", "18", "20", "22", "24", "26", "28", "30"}));
    menu->close();

    choose(content->fontButton(), QStringLiteral("24"));
    EXPECT_EQ(content->fontButton()->text(), QStringLiteral("字号-24"));
    EXPECT_EQ(content->fontSize(), 24);
    EXPECT_NEAR(content->contentTextViewHeight(), 29 * 1.33 * 1.9, 0.01);
    EXPECT_EQ(content->bottomWhiteTextView()->document()->defaultFont().pixelSize(), 24);
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QStringLiteral("字号测试"));
    // The window grows with the text area, whole lines at least its height, and never
    // below its minimum.
    EXPECT_GE(controller->window()->height(), 2 * 10 + int(std::ceil(29 * 1.33 * 1.9)));
    EXPECT_GE(controller->window()->height(), 124);

    content->fontButton()->click();
    EXPECT_TRUE(titles(content->openMenu()).contains(QStringLiteral("24          ✓")));
    content->openMenu()->close();
}

// At every size of the text-size menu, with and without the control panel, with and
// without a translation: the window shows whole lines only, from the top of each drawn
// line's glyphs to their bottom, and the newest line ends at the bottom of the text area
// (the window's bottom margin, or just above the panel while it shows).
TEST_F(FloatingContent, EverySizeShowsWholeLinesWithTheNewestAtTheBottom)
{
    const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR");
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    const std::string speech = "大家好，欢迎参加今天的产品发布会。我们先来看一下新耳机的实时翻译功能，"
                               "它可以把对方说的话实时转写成文字，并且翻译成你熟悉的语言。"
                               "接下来请产品经理为大家详细介绍一下使用方法和注意事项。"
                               "介绍结束以后还有现场体验环节，每位来宾都可以戴上耳机，和身边的朋友用不同的语言聊一聊，"
                               "看看字幕能不能跟上你们说话的速度。";
    struct Case {
        const char* name;
        bool translating;
    };
    for (const Case c : {Case {"speech", false}, Case {"translated", true}}) {
        media().translateEnable = c.translating;
        const auto model = c.translating
                               ? bubble({sentence(speech, std::string("Hello everyone, welcome to today's product launch. "
                                                                      "Let's first look at the live translation of the new "
                                                                      "earbuds, which writes down what the other side says "
                                                                      "and puts it into a language you know, as it is said. "
                                                                      "After the talk every guest can put on a pair and chat "
                                                                      "with a friend in another language, to see whether the "
                                                                      "subtitles keep up with the way you speak."))})
                               : bubble({sentence(speech)});
        recordingDisplaySubject().onNext(model);
        ASSERT_TRUE(waitFor([&] { return content->model() == model; }));
        for (int size = 12; size <= 30; size += 2) {
            choose(content->fontButton(), QString::number(size));
            ASSERT_EQ(content->fontSize(), size);
            for (const bool panel : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size) + (panel ? " with the panel" : ""));
                if (panel) {
                    QEnterEvent enter(QPointF(50, 30), QPointF(50, 30), QPointF(50, 30));
                    QApplication::sendEvent(content, &enter);
                } else {
                    content->hidePanel();
                }
                pump(10);
                ASSERT_EQ(content->bottomPanelView()->isHidden(), !panel);
                // The window as it is drawn, over black.
                const QImage drawn = controller->window()->grab().toImage();
                QImage shot(drawn.size(), QImage::Format_RGB32);
                shot.fill(Qt::black);
                QPainter(&shot).drawImage(0, 0, drawn);
                if (!folder.isEmpty())
                    shot.save(QDir(QString::fromLocal8Bit(folder))
                                  .filePath(QStringLiteral("floating-%1-%2%3.png")
                                                .arg(QString::fromLatin1(c.name))
                                                .arg(size)
                                                .arg(panel ? QStringLiteral("-panel") : QString())));

                const int areaBottom = panel ? content->bottomPanelView()->geometry().top() : content->height() - 10;
                std::vector<QTextEdit*> views {content->bottomWhiteTextView()};
                ASSERT_EQ(content->translateScrollView()->isHidden(), !c.translating);
                if (c.translating)
                    views.push_back(content->topGrayTextView());
                std::vector<ShownLine> shown;
                for (QTextEdit* view : views) {
                    const QRect box(view->mapTo(view->window(), QPoint(0, 0)), view->size());
                    std::vector<ShownLine> lines = linesInWindow(view);
                    ASSERT_GE(lines.size(), 3u) << "the text wraps";
                    int visible = 0;
                    for (const ShownLine& line : lines) {
                        const bool inside = line.top >= box.top() - 1 && line.bottom <= box.bottom() + 2;
                        const bool outside = line.bottom <= box.top() + 1 || line.top >= box.bottom();
                        EXPECT_TRUE(inside || outside) << "a line cut by its area: " << line.top << "-" << line.bottom
                                                       << " in " << box.top() << "-" << box.bottom();
                        if (inside) {
                            shown.push_back(line);
                            ++visible;
                        }
                    }
                    // Above the panel of a small window the recognised text may give way
                    // to the translation's newest line; otherwise both show.
                    if (view == content->bottomWhiteTextView() || !panel) {
                        EXPECT_GE(visible, 1);
                    }
                    // The newest line ends where the view ends.
                    if (visible > 0) {
                        EXPECT_NEAR(lines.back().bottom, box.bottom() + 1, 1.5);
                    }
                }
                // The main text ends at the bottom of the text area, above the panel.
                const double newestBottom = linesInWindow(content->bottomWhiteTextView()).back().bottom;
                EXPECT_LE(newestBottom, areaBottom);
                EXPECT_GE(newestBottom, areaBottom - (panel ? 8 : 1.5));

                // The pixels: every row with text lies in a line shown whole, the topmost one
                // near the top of its line (no glyph cut in half), and the lowest near the
                // bottom of the area (no empty band under the newest line).
                const int left = content->bottomWhiteTextView()->mapTo(content, QPoint(0, 0)).x();
                const int right = left + content->bottomWhiteTextView()->width();
                const int textBottom = panel ? content->bottomPanelView()->geometry().top() : shot.height();
                const std::vector<int> rows = textRows(shot, left, right, 0, textBottom);
                ASSERT_FALSE(rows.empty());
                for (const int row : rows)
                    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                            [row](const ShownLine& l) { return row >= l.top - 1 && row < l.bottom + 1; }))
                        << "text drawn at row " << row << " outside every whole line";
                const auto first = std::min_element(shown.begin(), shown.end(),
                                                    [](const ShownLine& a, const ShownLine& b) { return a.top < b.top; });
                EXPECT_GE(rows.front(), first->top - 1);
                EXPECT_LT(rows.front(), first->top + (first->bottom - first->top) / 2) << "the top line starts mid-glyph";
                EXPECT_GT(rows.back(), newestBottom - 0.35 * size - 2) << "space left under the newest line";
            }
        }
    }
    content->hidePanel();
    choose(content->fontButton(), QStringLiteral("16"));
    controller->close();
}

// The sample call as one subtitle, short and as a long monologue, at every size of the
// text-size menu with and without the panel: the newest line, all that shows above the
// panel at the largest sizes, holds two words at least, never a lone "您。", and no
// character of the text is lost to the breaks.
TEST_F(FloatingContent, TheNewestLineIsNeverALoneTail)
{
    const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR");
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    const std::string call = "你好，我是快递员，您的包裹到了。好的，请放在门口吧。这个包裹需要签收，您现在方便下楼吗？"
                             "方便，我五分钟后下来。好的，我在楼下等您。";
    const auto letters = [](const QString& text) {
        return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
    };
    for (const int repeats : {1, 60}) {
        std::vector<std::shared_ptr<EPSentenceModel>> sentences;
        std::string text;
        for (int i = 0; i < repeats; ++i) {
            sentences.push_back(sentence(call));
            text += call;
        }
        const auto model = bubble(sentences);
        recordingDisplaySubject().onNext(model);
        ASSERT_TRUE(waitFor([&] { return content->model() == model; }));
        for (int size = 12; size <= 30; size += 2) {
            choose(content->fontButton(), QString::number(size));
            for (const bool panel : {false, true}) {
                SCOPED_TRACE((repeats == 1 ? "the call at " : "the monologue at ") + std::to_string(size)
                             + (panel ? " with the panel" : ""));
                if (panel) {
                    QEnterEvent enter(QPointF(50, 30), QPointF(50, 30), QPointF(50, 30));
                    QApplication::sendEvent(content, &enter);
                } else {
                    content->hidePanel();
                }
                QTextDocument* document = content->bottomWhiteTextView()->document();
                const QTextBlock block = document->lastBlock();
                const QTextLayout* lines = block.layout();
                ASSERT_GE(lines->lineCount(), 2);
                const QTextLine last = lines->lineAt(lines->lineCount() - 1);
                const QString newest = block.text().mid(last.textStart(), last.textLength());
                EXPECT_GE(letters(newest), 4) << newest.toStdString();
                QString plain = document->toPlainText();
                plain.remove(u'\n');
                EXPECT_TRUE(QString::fromStdString(text).endsWith(plain.mid(1))) << "characters lost";
                EXPECT_TRUE(plain.endsWith(QStringLiteral("好的，我在楼下等您。")));
                if (!folder.isEmpty() && repeats == 1 && size >= 28)
                    controller->window()->grab().save(
                        QDir(QString::fromLocal8Bit(folder))
                            .filePath(QStringLiteral("floating-tail-%1%2.png").arg(size).arg(panel ? "-panel" : "")));
            }
        }
    }
    content->hidePanel();
    choose(content->fontButton(), QStringLiteral("16"));
    controller->close();
}

TEST_F(FloatingContent, OpacityMenuChangesOnlyTheFill)
{
    controller->window()->show();
    content->render(bubble({sentence("透明")}), false);
    content->alphaButton()->click();
    ASSERT_NE(content->openMenu(), nullptr);
    EXPECT_EQ(titles(content->openMenu()).size(), 10);
    EXPECT_TRUE(titles(content->openMenu()).contains(QStringLiteral("60%     ✓")));
    content->openMenu()->close();

    choose(content->alphaButton(), QStringLiteral("40%"));
    EXPECT_EQ(content->alphaButton()->text(), QStringLiteral("透明度-40%"));
    EXPECT_EQ(content->containerFillColor().rgb(), Asset::Alwaystone_000().color().rgb());
    EXPECT_NEAR(content->containerFillColor().alphaF(), 0.4, 0.01);
    EXPECT_EQ(colourAt(content->bottomWhiteTextView(), 0), QColor(238, 238, 238));
    // What the window draws: the fill at 40 %, far from the text.
    const QImage image = content->grab().toImage();
    const QColor fill = image.pixelColor(content->width() - 20, content->height() - 6);
    EXPECT_NEAR(fill.alpha(), 102, 2);
    EXPECT_LE(fill.red(), 2);

    content->alphaButton()->click();
    EXPECT_TRUE(titles(content->openMenu()).contains(QStringLiteral("40%     ✓")));
    content->openMenu()->close();
    controller->window()->hide();
}

// However the transparency is chosen, and whatever the other buttons say, the window at
// its smallest shows the whole "透明度-" title (never "透明…0%"), on a button that keeps
// one width for every value, also when a title changes while the panel is in view.
TEST_F(FloatingContent, TransparencyTitleIsNeverCutShort)
{
    controller->showWindow();
    ASSERT_EQ(controller->window()->size(), controller->window()->minimumSize());
    const auto expectWhole = [&](const QString& when) {
        const QRect panel = content->bottomPanelView()->geometry();
        EXPECT_TRUE(content->rect().contains(panel)) << when.toStdString();
        for (QToolButton* button : content->bottomPanelView()->findChildren<QToolButton*>())
            EXPECT_GE(button->width(), button->sizeHint().width())
                << when.toStdString() << ": '" << button->text().toStdString() << "' cut short";
    };
    const auto setAlpha = [&](int percent) {
        QAction item(QStringLiteral("%1%").arg(percent));
        item.setData(item.text());
        content->updateAlphaValue(&item);
        pump(5);
    };
    // The longest language and translation titles the window can show.
    languageMenuTitleRelay().accept(name(LanguageCode::es).toStdString());
    translationMenuTitleRelay().accept(name(LanguageCode::it).toStdString());
    pump(20);
    // Each value of the menu, chosen as a user does, then looked at with the mouse over
    // the window.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    std::set<int> widths;
    for (int percent = 10; percent <= 100; percent += 10) {
        choose(content->alphaButton(), QStringLiteral("%1%").arg(percent));
        QApplication::sendEvent(content, &enter);
        pump(20);
        expectWhole(content->alphaButton()->text());
        widths.insert(content->alphaButton()->width());
    }
    // Any value, set while the panel is in view after a narrower one.
    for (int percent = 0; percent <= 100; ++percent) {
        setAlpha(1);
        content->showPanel();
        setAlpha(percent);
        expectWhole(content->alphaButton()->text());
        widths.insert(content->alphaButton()->width());
    }
    EXPECT_EQ(widths.size(), 1u) << "the button changes its width with the value";
    // A longer language arriving while the panel is in view.
    languageMenuTitleRelay().accept(name(LanguageCode::en).toStdString());
    pump(20);
    content->showPanel();
    languageMenuTitleRelay().accept(name(LanguageCode::it).toStdString());
    pump(20);
    expectWhole(QStringLiteral("language changed"));
    controller->close();
}

TEST_F(FloatingContent, LanguageMenuAppliesItsChoiceOnceAndTitlesOnlyRelabel)
{
    content->languageButton()->click();
    QMenu* menu = content->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("语言选择"));
    const QStringList top = titles(menu);
    ASSERT_EQ(top.size(), 24);
    EXPECT_EQ(top.front(), QStringLiteral("语言"));
    EXPECT_EQ(top[11], QStringLiteral("方言"));
    QAction* mandarin = menu->actions().at(1);
    ASSERT_NE(mandarin->menu(), nullptr);
    EXPECT_EQ(mandarin->menu()->actions().size(), 10);
    menu->close();

    // A language: the engine, its transcript and the settings change once.
    choose(content->languageButton(), name(LanguageCode::en));
    EXPECT_EQ(KitA2DPRecordEngine::shared().langCode(), LanguageCode::en);
    EXPECT_EQ(media().langCode(), LanguageCode::en);
    EXPECT_EQ(LanguageCode(UserAccountManager::shared().appSetting().recordingSetting().language), LanguageCode::en);
    EXPECT_EQ(languageMenuTitleRelay().value(), name(LanguageCode::en).toStdString());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(content->languageButton()->text(), name(LanguageCode::en));
    // English translates to Mandarin, and every translation button says so.
    EXPECT_TRUE(media().translateEnable);
    EXPECT_EQ(translationMenuTitleRelay().value(), name(LanguageCode::cn).toStdString());
    EXPECT_EQ(content->translationButton()->text(), name(LanguageCode::cn));

    // The same choice again changes nothing.
    choose(content->languageButton(), name(LanguageCode::en));
    EXPECT_EQ(changes, 1);

    // A title written elsewhere relabels the button and applies nothing here.
    languageMenuTitleRelay().accept(name(LanguageCode::ja).toStdString());
    EXPECT_TRUE(waitFor([&] { return content->languageButton()->text() == name(LanguageCode::ja); }));
    EXPECT_EQ(KitA2DPRecordEngine::shared().langCode(), LanguageCode::en);
    EXPECT_EQ(changes, 1);

    // A Mandarin domain: domain and language are both stored; Mandarin turns translation off.
    choose(content->languageButton(), QString::fromStdString(RecognitionDisplayNames::domainName(RecDomain::finance)) + "  ");
    EXPECT_EQ(KitA2DPRecordEngine::shared().langCode(), LanguageCode::cn);
    const auto& recording = UserAccountManager::shared().appSetting().recordingSetting();
    EXPECT_EQ(RecDomain(recording.domian), RecDomain::finance);
    EXPECT_EQ(LanguageCode(recording.language), LanguageCode::cn);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(content->languageButton()->text(), name(LanguageCode::cn));
    EXPECT_TRUE(content->translationButton()->isEnabled());

    // Dialects and mixed Mandarin-English offer no translation.
    for (const LanguageCode language : {LanguageCode::cn_sichuan, LanguageCode::cnen}) {
        choose(content->languageButton(), name(language));
        EXPECT_FALSE(content->translationButton()->isEnabled()) << language.rawValue();
    }
    // The call screen shown last: the call's engine is the one adjusted.
    currentRecordMode = kCurrentRecordModeCall;
    choose(content->languageButton(), name(LanguageCode::fr));
    EXPECT_EQ(KitCallRecordEngine::shared().langCode(), LanguageCode::fr);
    EXPECT_EQ(KitA2DPRecordEngine::shared().langCode(), LanguageCode::cnen);
}

TEST_F(FloatingContent, TranslationMenuFollowsTheSessionLanguage)
{
    KitA2DPRecordEngine::shared().setLangCode(LanguageCode::en);
    content->translationButton()->click();
    EXPECT_EQ(titles(content->openMenu()), (QStringList {QStringLiteral("翻译关闭"), name(LanguageCode::cn)}));
    content->openMenu()->close();

    KitA2DPRecordEngine::shared().setLangCode(LanguageCode::cn);
    content->translationButton()->click();
    QStringList expected {QStringLiteral("翻译关闭")};
    for (const LanguageCode language : {LanguageCode::en, LanguageCode::ja, LanguageCode::ko, LanguageCode::es,
                                        LanguageCode::ru, LanguageCode::fr, LanguageCode::de, LanguageCode::it})
        expected << name(language);
    EXPECT_EQ(titles(content->openMenu()), expected);
    content->openMenu()->close();

    choose(content->translationButton(), name(LanguageCode::ja));
    EXPECT_TRUE(media().translateEnable);
    EXPECT_EQ(media().translateLanguage, LanguageCode::ja);
    EXPECT_EQ(translationMenuTitleRelay().value(), name(LanguageCode::ja).toStdString());
    EXPECT_EQ(content->translationButton()->text(), name(LanguageCode::ja));
    choose(content->translationButton(), QStringLiteral("翻译关闭"));
    EXPECT_FALSE(media().translateEnable);
    EXPECT_EQ(content->translationButton()->text(), QStringLiteral("翻译关闭"));
    // A title from elsewhere only relabels.
    translationMenuTitleRelay().accept(name(LanguageCode::de).toStdString());
    EXPECT_TRUE(waitFor([&] { return content->translationButton()->text() == name(LanguageCode::de); }));
    EXPECT_FALSE(media().translateEnable);
    EXPECT_EQ(changes, 0);
}

TEST_F(FloatingContent, TitlesReplayedAtLoadApplyNothing)
{
    controller.reset();
    media().translateEnable = true;
    media().translateLanguage = LanguageCode::en;
    languageMenuTitleRelay().accept(name(LanguageCode::ja).toStdString());
    translationMenuTitleRelay().accept("翻译关闭");
    controller = std::make_unique<FloatingWindowController>();
    content = controller->contentViewController();
    pump(50);
    EXPECT_EQ(KitA2DPRecordEngine::shared().langCode(), LanguageCode::cn);
    EXPECT_TRUE(media().translateEnable);
    EXPECT_EQ(changes, 0);
    // Shown, the buttons tell the session as it is.
    controller->showWindow();
    EXPECT_TRUE(waitFor([&] {
        return content->languageButton()->text() == name(LanguageCode::cn)
            && content->translationButton()->text() == name(LanguageCode::en);
    })) << content->languageButton()->text().toStdString() << " / " << content->translationButton()->text().toStdString();
    controller->close();
}

TEST_F(FloatingContent, PanelShowsWhileTheMouseIsOverTheWindow)
{
    controller->showWindow();
    pump(20);
    EXPECT_TRUE(content->bottomPanelView()->isHidden());
    EXPECT_EQ(content->bottomPannelTopConstraint(), -23);
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QApplication::sendEvent(content, &enter);
    EXPECT_FALSE(content->bottomPanelView()->isHidden());
    EXPECT_EQ(content->bottomPannelTopConstraint(), 17);
    // The panel sits 17 above the bottom edge, inside the window.
    EXPECT_EQ(content->bottomPanelView()->geometry().bottom() + 1, content->height() - 17);
    content->fontButton()->setFocusPolicy(Qt::StrongFocus);
    content->fontButton()->setFocus();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(content, &leave);
    EXPECT_TRUE(content->bottomPanelView()->isHidden());
    EXPECT_EQ(content->bottomPannelTopConstraint(), -23);
    EXPECT_FALSE(content->fontButton()->hasFocus());
    controller->close();
}

TEST_F(FloatingContent, ReturnAndStopAskForTheMainWindow)
{
    std::vector<bool> asked;
    auto watch = floatingWindowSwitchSubject().subscribe([&](const bool& floating) { asked.push_back(floating); });
    content->switchButton()->click();
    content->stopButton()->click();
    EXPECT_EQ(asked, (std::vector<bool> {false, false}));
    // Closed by the controller: nothing more is asked. Closed by the window manager:
    // the main window is asked back.
    controller->showWindow();
    controller->close();
    EXPECT_EQ(asked.size(), 2u);
    controller->showWindow();
    controller->window()->close();
    watch.dispose();
    EXPECT_EQ(asked, (std::vector<bool> {false, false, false}));
}

// A look at the window as a user sees it: Chinese speech with its English translation.
TEST_F(FloatingContent, ScreenshotWithChineseTextAndTranslation)
{
    const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR");
    media().translateEnable = true;
    controller->showWindow();
    content->render(bubble({sentence("大家好，欢迎参加今天的产品发布会。", std::string("Hello everyone, welcome to today's product launch. ")),
                            sentence("我们先来看一下新耳机的实时翻译功能。", std::string("Let's first look at the live translation of the new earbuds."), true)}),
                    false);
    pump(50);
    auto save = [&](const QString& file) {
        const QImage image = controller->window()->grab().toImage();
        EXPECT_EQ(image.size(), controller->window()->size() * image.devicePixelRatio());
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(folder)).filePath(file)));
        }
    };
    save(QStringLiteral("floating-window.png"));
    // With the mouse over it, the control panel.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QApplication::sendEvent(content, &enter);
    pump(50);
    save(QStringLiteral("floating-window-panel.png"));
    controller->close();
}

TEST_F(FloatingContent, ABubbleOfAnyLengthShowsOnlyItsNewestText)
{
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    // Millions of characters in one paragraph, as a flood of results builds it.
    std::vector<std::shared_ptr<EPSentenceModel>> sentences;
    for (int i = 0; i < 3000; ++i)
        sentences.push_back(sentence("<" + std::to_string(i) + ">" + std::string(1200, 'w'), std::nullopt, i == 2999));
    const auto model = bubble(sentences);
    recordingDisplaySubject().onNext(model);
    ASSERT_TRUE(waitFor([&] { return content->bottomWhiteTextView()->toPlainText().contains(QStringLiteral("<2999>")); }));

    const QString shown = content->bottomWhiteTextView()->toPlainText();
    EXPECT_LE(shown.size(), FloatingTranslateContentController::kMaxShownChars + 1);
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << "the older text is left out";
    EXPECT_TRUE(shown.contains(QStringLiteral("<2999>"))) << "the newest sentence shows";
    // Its tag colour lands on the newest sentence, where it shows.
    EXPECT_EQ(colourAt(content->bottomWhiteTextView(), int(shown.size()) - 2), Asset::Hightone_Normal().color());
    // The sentences keep their whole text.
    EXPECT_EQ(model->sentences.front()->content->size(), 1203u);
    if (const char* folder = std::getenv("SK_SCREENSHOT_DIR"))
        controller->window()->grab().save(QString::fromUtf8(folder) + "/floating-huge-bubble.png");
}

TEST_F(FloatingContent, ResultsByTheThousandShowTheLatestText)
{
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    auto model = bubble({sentence("开始")});
    for (int i = 0; i < 2000; ++i) {
        model->sentences.back()->content = "第" + std::to_string(i) + "次";
        recordingDisplaySubject().onNext(model);
    }
    // However many arrive at once, the latest text shows, within a render interval or two.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return content->bottomWhiteTextView()->toPlainText() == QStringLiteral("第1999次"); },
        std::chrono::seconds(5)));
    // Replaced texts leave no undo history behind to grow for the length of a recording.
    EXPECT_EQ(content->bottomWhiteTextView()->document()->availableUndoSteps(), 0);
    // The session's end clears at once.
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    pump(5);
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QString());
}

// A hidden window lays out no text while results stream in; shown, it has the latest, and
// a session's end clears it even while hidden.
TEST_F(FloatingContent, AHiddenWindowShowsTheLatestTextWhenShown)
{
    ASSERT_FALSE(controller->isWindowVisible());
    auto model = bubble({sentence("开始")});
    for (int i = 0; i < 50; ++i) {
        model = bubble({sentence("第" + std::to_string(i) + "次")});
        recordingDisplaySubject().onNext(model);
    }
    pump(2 * FloatingTranslateContentController::kRenderIntervalMs);
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QString());
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QStringLiteral("第49次"));
    EXPECT_EQ(content->model(), model);

    controller->window()->hide();
    recordingDisplaySubject().onNext(bubble({sentence("隐藏时")}));
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    pump(5);
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QString());
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    EXPECT_EQ(content->bottomWhiteTextView()->toPlainText(), QString());
}
