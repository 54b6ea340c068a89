/*
 * Tests AttributedString, which holds text as runs of TextAttributes over UTF-16 offsets. The
 * builder calls apply one attribute to the whole text and return the same object, addAttributes
 * splits and merges runs, and formatRanges turns runs into QTextCharFormat ranges. Other cases
 * cover object values looked up by key and type, the fixed-line-height factories with their
 * baseline offset, and measurement, where widths are rounded up and heights are lines times line
 * height.
 */
#include "uikit/text/AttributedString.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Sized in pixels, so font metrics depend on the pixel size alone and not on screen resolution.
QFont pixelFont(int size)
{
    QFont font;
    font.setPixelSize(size);
    return font;
}

} // namespace

TEST(AttributedString, BuilderChainsOverTheWholeTextWithoutCopying)
{
    AttributedString text = AttributedString::matt("设备已连接 connected");
    // Each builder call returns a reference; equal addresses show the chain changed text itself,
    // not a copy.
    AttributedString& same = text.font(pixelFont(14)).color(Qt::red).kern(1.5);
    EXPECT_EQ(&same, &text);
    // A single run covering the whole length carries all three attributes.
    ASSERT_EQ(text.runs().size(), 1u);
    const TextAttributes& a = text.runs()[0].attributes;
    EXPECT_EQ(text.runs()[0].length, text.length());
    EXPECT_EQ(a.font->pixelSize(), 14);
    EXPECT_EQ(a.foregroundColor, QColor(Qt::red));
    EXPECT_EQ(a.kern, 1.5);
}

TEST(AttributedString, BuilderOnEmptyTextGivesEmptyText)
{
    AttributedString text = AttributedString::matt("");
    // Builder calls on empty text add no run, so both measures are zero and there are no format
    // ranges.
    text.font(pixelFont(13)).color(Qt::blue).paraStyle(2, 4, 2, 1);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(text.runs().empty());
    EXPECT_EQ(text.textWidth(100), 0);
    EXPECT_EQ(text.textHeight(100), 0);
    EXPECT_TRUE(text.formatRanges().isEmpty());
}

TEST(AttributedString, LinkThatIsNotAUrlLeavesTheTextUnchanged)
{
    AttributedString text = AttributedString::matt("用户协议");
    const AttributedString before = text;
    // A string containing spaces, like an empty one, is not taken as a URL, so the text stays
    // equal to its copy; only the valid URL below sets the run's link.
    text.link("http://exa mple.com/a b");
    EXPECT_EQ(text, before);
    text.link("");
    EXPECT_EQ(text, before);
    text.link("https://example.com/pages/agreement.html");
    EXPECT_EQ(text.runs()[0].attributes.link, QUrl("https://example.com/pages/agreement.html"));
}

TEST(AttributedString, RangesSplitMergeAndCountUtf16Units)
{
    // "a😀b": the emoji takes two UTF-16 units, as in QString.
    AttributedString text = AttributedString::matt(QStringLiteral("a\U0001F600b"));
    ASSERT_EQ(text.length(), 4);
    TextAttributes red;
    red.foregroundColor = QColor(Qt::red);
    // Colouring offsets 1–2, the emoji's two units, splits the text into runs [0,1), [1,3) and
    // [3,4).
    text.addAttributes(red, 1, 2);
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_EQ(text.runs()[1].start, 1);
    EXPECT_EQ(text.runs()[1].length, 2);

    const auto ranges = text.formatRanges();
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(ranges[1].start, 1);
    EXPECT_EQ(ranges[1].length, 2);
    EXPECT_EQ(ranges[1].format.foreground().color(), QColor(Qt::red));

    // Colouring the rest the same merges everything into one run again.
    text.addAttributes(red, 0, 1);
    // This range runs past the end (3 + 10 > 4), yet the result is still one run of length 4, as
    // attributesAt reports below.
    text.addAttributes(red, 3, 10);
    ASSERT_EQ(text.runs().size(), 1u);

    int start = -1, length = -1;
    // attributesAt also reports, through its pointers, the start and length of the run containing
    // the offset.
    EXPECT_EQ(text.attributesAt(2, &start, &length).foregroundColor, QColor(Qt::red));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 4);

    // Offsets are UTF-16 units: start 1 with length 2 is exactly the emoji, and it keeps one run
    // of length 2.
    const AttributedString middle = text.substring(1, 2);
    EXPECT_EQ(middle.string(), QStringLiteral("\U0001F600"));
    ASSERT_EQ(middle.runs().size(), 1u);
    EXPECT_EQ(middle.runs()[0].length, 2);
}

TEST(AttributedString, AppendKeepsEachPartsAttributes)
{
    // The colours differ, so the parts stay as two runs: offsets 0–1 of "中文" are red and "abc"
    // starts blue at offset 2.
    AttributedString text = AttributedString::matt("中文").color(Qt::red);
    text.append(AttributedString::matt("abc").color(Qt::blue));
    ASSERT_EQ(text.runs().size(), 2u);
    EXPECT_EQ(text.attributesAt(1).foregroundColor, QColor(Qt::red));
    EXPECT_EQ(text.attributesAt(2).foregroundColor, QColor(Qt::blue));
}

TEST(AttributedString, ObjectValuesAreFoundByKeyAndType)
{
    struct Token {
        int id;
    };
    auto token = std::make_shared<Token>(Token{7});
    AttributedString text = AttributedString::matt("x y z");
    // Values are stored per range under a key; objectValues keeps only those under the key whose
    // QVariant holds the requested type, so one token is found under K.
    text.addObject("K", QVariant::fromValue(token), 0, 1);
    text.addObject("K", QVariant::fromValue(QString("not a token")), 2, 1);
    text.addObject("other", QVariant::fromValue(token), 4, 1);
    const auto found = text.objectValues<std::shared_ptr<Token>>("K");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->id, 7);
    EXPECT_EQ(text.objectValues<QString>("K").size(), 1u);

    // Removing K across the whole length leaves no value under that key.
    text.removeObject("K", 0, text.length());
    EXPECT_TRUE(text.objectValues<std::shared_ptr<Token>>("K").empty());
}

TEST(AttributedString, FixedLineHeightTextAndItsBaseline)
{
    const QFont font = pixelFont(14);
    const AttributedString text = AttributedString::generateAttrWithContent("验证码已发送", 24, font);
    ASSERT_EQ(text.runs().size(), 1u);
    const TextAttributes& a = text.runs()[0].attributes;
    ASSERT_TRUE(a.paragraphStyle);
    EXPECT_EQ(a.paragraphStyle->lineBreakMode, ParagraphStyle::ByCharWrapping);
    EXPECT_EQ(a.paragraphStyle->minimumLineHeight, 24);
    EXPECT_EQ(a.paragraphStyle->maximumLineHeight, 24);
    EXPECT_EQ(a.paragraphStyle->alignment, ParagraphStyle::Natural);
    EXPECT_EQ(a.font, font);
    // The baseline offset is a quarter of the line height less the font's x-height: (24 − xHeight)
    // × 0.25.
    EXPECT_DOUBLE_EQ(*a.baselineOffset, (24 - QFontMetricsF(font).xHeight()) * 0.25);

    const AttributedString justified = AttributedString::generateAttr("手机号", 20, font, Qt::darkGray, true);
    EXPECT_EQ(justified.runs()[0].attributes.paragraphStyle->alignment, ParagraphStyle::Justified);
    EXPECT_EQ(justified.runs()[0].attributes.foregroundColor, QColor(Qt::darkGray));
    const AttributedString ragged = AttributedString::generateAttr("手机号", 20, font, Qt::darkGray, false);
    EXPECT_EQ(ragged.runs()[0].attributes.paragraphStyle->alignment, ParagraphStyle::Natural);
}

TEST(AttributedString, MeasuresWithFixedLineHeightsAndRoundsUp)
{
    const QFont font = pixelFont(14);
    const AttributedString text = AttributedString::generateAttrWithContent("一二三四五六", 30, font);
    // Measured against a 1000-pixel limit wide enough for one line; the result must be a whole
    // number, and at a 14-pixel font six characters must come to more than 60.
    const double width = text.textWidth(1000);
    EXPECT_EQ(width, std::ceil(width));
    EXPECT_GT(width, 6 * 10);
    // One line in a wide box, three lines when only two characters fit.
    EXPECT_EQ(text.textHeight(1000), 30);
    // A box one pixel wider than two characters' advance holds two per line, so six characters
    // take three lines of 30, which gives 90.
    const double twoCharacters = std::ceil(QFontMetricsF(font).horizontalAdvance("一二")) + 1;
    EXPECT_EQ(text.textHeight(twoCharacters), 90);

    // Paragraphs: each line break starts a line; a final one adds none.
    const AttributedString lines = AttributedString::generateAttrWithContent("a\nb\n", 20, font);
    // Two lines of 20 give 40; the trailing newline adds no line.
    EXPECT_EQ(lines.textHeight(1000), 40);
}

TEST(AttributedString, CharFormatCarriesTheAttributes)
{
    AttributedString text = AttributedString::matt("链接");
    text.font(pixelFont(20)).underline(TextAttributes::Single | TextAttributes::PatternDash, Qt::green)
        .strikethrough(TextAttributes::Single, Qt::red).linkURL(QUrl("https://example.com")).baseline(5)
        .stroke(Qt::blue, 3);
    const QTextCharFormat f = text.formatRanges()[0].format;
    // Single combined with PatternDash comes out as a dashed underline.
    EXPECT_EQ(f.underlineStyle(), QTextCharFormat::DashUnderline);
    EXPECT_EQ(f.underlineColor(), QColor(Qt::green));
    EXPECT_TRUE(f.fontStrikeOut());
    EXPECT_TRUE(f.isAnchor());
    EXPECT_EQ(f.anchorHref(), "https://example.com");
    // The 5-pixel baseline shift becomes a percentage of the font's height: 5 / height × 100.
    EXPECT_NEAR(f.baselineOffset(), 5 / QFontMetricsF(pixelFont(20)).height() * 100, 1e-9);
    // A stroke width of 3 must give an outline pen 0.6 pixels wide.
    EXPECT_DOUBLE_EQ(f.textOutline().widthF(), 0.6);
    // A positive stroke width draws the outline only.
    EXPECT_EQ(f.foreground().color().alpha(), 0);
}
