#include "uikit/richtext/FakeMeasurer.h"
#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_TapStringAttr.h"
#include "uikit/richtext/MK_TextLayout.h"
#include "uikit/richtext/MK_TextLayout_Delegate.h"
#include "uikit/richtext/MK_Text_SenTence_Accessory.h"
#include "uikit/richtext/MK_Text_SenTence_String.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

struct Layout {
    std::shared_ptr<FakeMeasurer> measurer = std::make_shared<FakeMeasurer>();
    MK_TextLayout layout;

    Layout() { layout.measurer = measurer; }
    MK_TextLayout::Result run(const QString& text, QSizeF box) { return layout.layout(AttributedString::matt(text), box); }
    MK_TextLayout::Result run(const AttributedString& text, QSizeF box) { return layout.layout(text, box); }
};

// The texts of a line's items ("[acc]" for an accessory).
QStringList items(const MK_TextLine& line)
{
    QStringList out;
    for (const auto& item : line.sentenceArr) {
        if (item->isAccessory())
            out << "[acc]";
        else
            out << static_cast<const MK_Text_SenTence_String&>(*item).str.string();
    }
    return out;
}

QStringList lineTexts(const MK_TextLayout::Result& result)
{
    QStringList out;
    for (const auto& line : result.lines)
        out << items(*line).join("");
    return out;
}

class SizeRecorder : public QWidget, public MK_TextLayout_Delegate {
public:
    void updateSize(double width, double height) override { sizes.emplace_back(width, height); }
    std::vector<QSizeF> sizes;
};

} // namespace

TEST(MK_TextLayout, TenthCharacterStillFitsAndEleventhStartsTheNextLine)
{
    Layout l;
    const auto result = l.run("aaaaaaaaaab", {100, 1000});
    EXPECT_EQ(lineTexts(result), QStringList({"aaaaaaaaaa", "b"}));
    EXPECT_EQ(result.size, QSizeF(100, 1000));
    ASSERT_TRUE(l.layout.lineArray);
    EXPECT_EQ(l.layout.lineArray->size(), 2u);
    // Lines run from the top: centres at 10 and 30.
    EXPECT_EQ(result.lines[0]->lineStartCenterPoint, QPointF(0, 10));
    EXPECT_EQ(result.lines[1]->lineStartCenterPoint, QPointF(0, 30));
    EXPECT_EQ(result.lines[0]->lineHeight, 20);
    EXPECT_EQ(result.lines[0]->centerOff, 0);
}

TEST(MK_TextLayout, LineLimitStopsTheLayout)
{
    Layout l;
    l.layout.numberOfLine = 2;
    const auto result = l.run(QString(100, 'a'), {100, 1000});
    ASSERT_EQ(result.lines.size(), 2u);
    // Two lines of ten, and the character that broke the second line; nothing after.
    EXPECT_EQ(l.measurer->calls.load(), 21);
}

TEST(MK_TextLayout, LineThatPassesTheBoxBottomIsDroppedAndStops)
{
    struct Case {
        double boxHeight;
        size_t lines;
    } cases[] = {{45, 2}, {40, 2}, {40.4, 2}, {39.5, 2}, {39, 1}, {10, 0}};
    for (const Case& c : cases) {
        Layout l;
        const auto result = l.run(QString(50, 'a'), {100, c.boxHeight});
        EXPECT_EQ(result.lines.size(), c.lines) << c.boxHeight;
        EXPECT_LT(l.measurer->calls.load(), 50) << c.boxHeight;
    }
}

TEST(MK_TextLayout, WordSeparatorsMakeItemsOfTheirOwn)
{
    Layout l;
    auto result = l.run("ab cd", {100, 100});
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(items(*result.lines[0]), QStringList({"ab", " ", "cd"}));

    l.layout.wordSeparatorArr = {};
    result = l.run("ab cd", {100, 100});
    EXPECT_EQ(items(*result.lines[0]), QStringList({"ab cd"}));

    l.layout.wordSeparatorArr = {",", " "};
    result = l.run("ab,cd", {100, 100});
    EXPECT_EQ(items(*result.lines[0]), QStringList({"ab", ",", "cd"}));
}

TEST(MK_TextLayout, EarlyNewLineMovesTheOverflowingWordWhole)
{
    struct Case {
        const char* text;
        bool early;
        QStringList lines;
    } cases[] = {
        {"aaaa bbbb", true, {"aaaa ", "bbbb"}},
        {"aaaa bbbb", false, {"aaaa b", "bbb"}},
        // The only item of its line stays.
        {"aaaaaaaa", true, {"aaaaaa", "aa"}},
        // The overflowing character is the text's last: nothing is carried.
        {"aaaa bb", true, {"aaaa b", "b"}},
        // A separator that overflows is not carried either.
        {"aaaaa  b", true, {"aaaaa ", " b"}},
    };
    for (const Case& c : cases) {
        Layout l;
        l.layout.makeNewLineEarlyConditionBlock = [&c](const AttributedString& text, int index) {
            EXPECT_LT(index, text.length());
            return c.early;
        };
        const auto result = l.run(c.text, {60, 1000});
        EXPECT_EQ(lineTexts(result), c.lines) << c.text << " early " << c.early;
    }
}

TEST(MK_TextLayout, EarlyNewLineCarriesTheWordsWidthToTheNextLine)
{
    Layout l;
    l.layout.makeNewLineEarlyConditionBlock = [](const AttributedString&, int) { return true; };
    l.layout.isAutoLayoutSize = false;
    const auto result = l.run("aaaa bbbbb cc", {60, 1000});
    // "bbbbb" moves down whole and the second line starts 10 wide (the "b" that
    // overflowed). When "c" overflows, the line's last item is the separator, and that is
    // what moves down with it.
    EXPECT_EQ(lineTexts(result), QStringList({"aaaa ", "bbbbb", " cc"}));
    EXPECT_EQ(result.lines[1]->sentenceArr.size(), 1u);
}

TEST(MK_TextLayout, AccessorySizesByAlignment)
{
    struct Case {
        MK_Accessory::AlignType align;
        double ascent, descent;
    } cases[] = {
        {MK_Accessory::AlignType::bottom(), 20, 0},
        {MK_Accessory::AlignType::top(), 0, 20},
        {MK_Accessory::AlignType::center(), 10, 10},
        {MK_Accessory::AlignType::makeCustom(8), 6, 14},
    };
    for (const Case& c : cases) {
        QPixmap pixmap(12, 20);
        pixmap.fill(Qt::red);
        const AttributedString text = MK_Accessory::makeAccessoryString(QIcon(pixmap), c.align, {12, 20});
        ASSERT_EQ(text.string(), " ");
        Layout l;
        const auto result = l.run(text, {100, 100});
        ASSERT_EQ(result.lines.size(), 1u);
        const auto& line = *result.lines[0];
        ASSERT_EQ(line.sentenceArr.size(), 1u);
        EXPECT_TRUE(line.sentenceArr[0]->isAccessory());
        EXPECT_EQ(line.sentenceArr[0]->size(), QSizeF(12, 20));
        EXPECT_DOUBLE_EQ(line.sentenceArr[0]->ascentHeight(), c.ascent);
        EXPECT_DOUBLE_EQ(line.sentenceArr[0]->descentHeight(), c.descent);
        EXPECT_DOUBLE_EQ(line.lineHeight, c.ascent + c.descent);
        EXPECT_DOUBLE_EQ(line.centerOff, (c.ascent - c.descent) / 2);
    }

    // With text beside it (20 high: 10 each side), a bottom-aligned accessory 20 high
    // makes the ascent 20 and adds no descent.
    QPixmap pixmap(12, 20);
    AttributedString mixed = AttributedString::matt("a");
    mixed.append(MK_Accessory::makeAccessoryString(QIcon(pixmap), MK_Accessory::AlignType::bottom(), {12, 20}));
    mixed.append(AttributedString::matt("b"));
    Layout l;
    const auto result = l.run(mixed, {100, 100});
    EXPECT_EQ(items(*result.lines[0]), QStringList({"a", "[acc]", "b"}));
    EXPECT_EQ(result.lines[0]->lineHeight, 30);
    EXPECT_EQ(result.lines[0]->centerOff, 5);

    // A zero size takes the image's own size.
    const auto sized = MK_Accessory::makeAccessoryString(QIcon(QPixmap(7, 9)), MK_Accessory::AlignType::center(), {0, 0});
    const auto accessory = sized.objectValues<std::shared_ptr<MK_Accessory>>("MK_Accessory_AttributeKeyStr");
    ASSERT_EQ(accessory.size(), 1u);
    EXPECT_EQ(accessory[0]->acc_Size.MK_Accessory_Width, 7);
    EXPECT_EQ(accessory[0]->acc_Size.MK_Accessory_Height, 9);
}

TEST(MK_TextLayout, ViewAccessoryWithoutADelegateIsLaidOutWithoutAHost)
{
    QWidget view;
    AttributedString text = AttributedString::matt("x");
    text.append(MK_Accessory::makeAccessoryString(&view, MK_Accessory::AlignType::center(), {30, 10}));
    Layout l;
    const auto result = l.run(text, {100, 100});
    ASSERT_EQ(result.lines.size(), 1u);
    ASSERT_EQ(result.lines[0]->sentenceArr.size(), 2u);
    const auto& accessory = static_cast<const MK_Text_SenTence_Accessory&>(*result.lines[0]->sentenceArr[1]);
    EXPECT_TRUE(accessory.superV.isNull());
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    MK_DrawContext context;
    accessory.draw(painter, 10, 10, context);
    EXPECT_TRUE(context.placements.empty());
}

TEST(MK_TextLayout, AlignmentOffsets)
{
    struct Case {
        MK_TextAlignment alignment;
        double xOff;
    } cases[] = {{MK_TextAlignment::left, 0}, {MK_TextAlignment::center, 40}, {MK_TextAlignment::right, 80}};
    for (const Case& c : cases) {
        Layout l;
        l.layout.alignment = c.alignment;
        const auto result = l.run(QString(12, 'a'), {200, 100});
        ASSERT_EQ(result.lines.size(), 1u);
        EXPECT_EQ(result.lines[0]->xOff, c.xOff);
    }
}

TEST(MK_TextLayout, AutoSizeGivesTheTextsOwnSizeAndTellsTheDelegate)
{
    SizeRecorder recorder;
    Layout l;
    l.layout.isAutoLayoutSize = true;
    l.layout.delegate = &recorder;
    l.layout.alignment = MK_TextAlignment::center;
    l.measurer->sizes.insert("b", QSizeF(10, 30));
    const auto result = l.run("aaaaa bbb", {1, 1});
    // One line in the unbounded box: 90 wide, as tall as its tallest character.
    EXPECT_EQ(result.size, QSizeF(90, 30));
    ASSERT_EQ(recorder.sizes.size(), 1u);
    EXPECT_EQ(recorder.sizes[0], QSizeF(90, 30));
    // Lines start at the top, and centre against the text's own width.
    EXPECT_EQ(result.lines[0]->lineStartCenterPoint.y(), 15);
    EXPECT_EQ(result.lines[0]->xOff, 0);

    // With a real width the lines wrap, and the size is the widest line and the sum of
    // the heights; shorter lines centre against the widest.
    const auto wrapped = l.run("aaaaa bbb", {60, 1});
    EXPECT_EQ(lineTexts(wrapped), QStringList({"aaaaa ", "bbb"}));
    EXPECT_EQ(wrapped.size, QSizeF(60, 50));
    EXPECT_EQ(wrapped.lines[1]->xOff, 15);
    EXPECT_EQ(wrapped.lines[1]->lineStartCenterPoint.y(), 35);
}

TEST(MK_TextLayout, EmptyTextGivesNoLines)
{
    Layout l;
    const auto result = l.run("", {100, 100});
    EXPECT_TRUE(result.lines.empty());
    ASSERT_TRUE(l.layout.lineArray);
    EXPECT_TRUE(l.layout.lineArray->empty());
}

TEST(MK_TextLayout, NeverSplitsACharacterAndNeverLeavesAnEmptyLine)
{
    // Combining marks, a surrogate pair with a skin-tone modifier, a joined family and a flag.
    const QString text = QStringLiteral("e\u0301a\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E8\U0001F1F3z");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QStringList graphemes;
    int start = 0;
    for (int next = int(finder.toNextBoundary()); next > 0; next = int(finder.toNextBoundary())) {
        graphemes << text.mid(start, next - start);
        start = next;
    }
    ASSERT_EQ(graphemes.size(), 7);

    // One character per line: every line is exactly one whole character.
    Layout l;
    l.layout.wordSeparatorArr = {};
    EXPECT_EQ(lineTexts(l.run(text, {10, 1000})), graphemes);

    // Characters wider than the whole line each take a line of their own; none is empty.
    Layout narrow;
    EXPECT_EQ(lineTexts(narrow.run("ab", {5, 1000})), QStringList({"a", "b"}));
    for (const auto& line : narrow.run("ab", {5, 1000}).lines)
        EXPECT_GT(line->lineHeight, 0);
}

TEST(MK_TextLayout, TapAttributeUnderAPoint)
{
    AttributedString text = AttributedString::matt("aaaaaaaaaabbbb");
    const auto tap = MK_TapStringAttr::addTap(text, MK_TapResponse::Range{10, 4}, [](const AttributedString&) {
        return std::optional<TextAttributes>();
    });
    Layout l;
    l.run(text, {100, 100});
    struct Case {
        QPointF point;
        bool hit;
    } cases[] = {
        {{5, 5}, false},   // first line, untapped
        {{5, 25}, true},   // second line, first character
        {{39, 39}, true},  // last character of the range
        {{41, 25}, false}, // past the items
        {{5, 45}, false},  // below the lines
        {{0, 25}, false},  // the left edge belongs to nothing
    };
    for (const Case& c : cases) {
        const auto found = l.layout.tapAttribute(c.point);
        EXPECT_EQ(found != nullptr, c.hit) << c.point.x() << "," << c.point.y();
        if (found) {
            EXPECT_EQ(found->id, tap->id);
        }
    }
}

// Hard breaks end a line where they stand and are not drawn; an empty line keeps the
// height of its font.
TEST(MK_TextLayout, HardBreaksEndLines)
{
    struct Case {
        QString text;
        QStringList lines;
    } cases[] = {
        {"ab\ncd", {"ab", "cd"}},
        {"ab\r\ncd", {"ab", "cd"}},
        {"ab\rcd", {"ab", "cd"}},
        {QString("ab") + QChar(0x2028) + "cd", {"ab", "cd"}},
        {QString("ab") + QChar(0x2029) + "cd", {"ab", "cd"}},
        {"a\n\nb", {"a", "", "b"}},
        {"ab\n", {"ab", ""}},
        {"aaaaaaaaaaaa\nb", {"aaaaaaaaaa", "aa", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Layout l;
        const auto result = l.run(c.text, {100, 1000});
        EXPECT_EQ(lineTexts(result), c.lines);
        double y = 0;
        for (const auto& line : result.lines) {
            EXPECT_EQ(line->lineHeight, 20);
            EXPECT_EQ(line->lineStartCenterPoint.y(), y + 10);
            y += 20;
        }
    }

    // Sized by its text, a text of many short lines is as wide as its widest line.
    Layout sized;
    sized.layout.isAutoLayoutSize = true;
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << (i == 7 ? "abcdef" : "ab");
    const auto result = sized.run(many.join("\n"), {1, 1});
    EXPECT_EQ(result.size, QSizeF(60, 300 * 20));
    EXPECT_EQ(result.lines.size(), 300u);
}

// Taps follow the direction of the script: the first letter of a right-to-left word is
// its rightmost one. Measured and drawn with the real fonts.
TEST(MK_TextLayout, TapsFollowTheDirectionOfTheScript)
{
    struct Case {
        const char* name;
        QString word;
        bool firstAtLeft;
    } cases[] = {
        {"Latin", "hello", true},
        {"Hebrew", QString::fromUtf8("שלום"), false},
        {"Arabic", QString::fromUtf8("مرحبا"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributedString text = AttributedString::matt(c.word);
        QFont font;
        font.setPixelSize(20);
        text.font(font);
        const auto first = MK_TapStringAttr::addTap(text, MK_TapResponse::Range{0, 1}, [](const AttributedString&) {
            return std::optional<TextAttributes>();
        });
        MK_TextLayout layout;
        const auto result = layout.layout(text, {400, 100});
        ASSERT_EQ(result.lines.size(), 1u);
        const double width = result.lines[0]->sentenceArr[0]->size().width();
        const double y = result.lines[0]->lineHeight / 2;
        const auto atLeft = layout.tapAttribute({2, y});
        const auto atRight = layout.tapAttribute({width - 2, y});
        EXPECT_EQ(atLeft != nullptr, c.firstAtLeft);
        EXPECT_EQ(atRight != nullptr, !c.firstAtLeft);
    }
}
