/*
 * Checks HotKeyTextStorage, a text with per-character formats. It covers how replaceCharacters and
 * setAttributes change text and formats, and how each change is reported through the
 * processedEditing signal as edit actions, an edited range in the new text and a length change.
 * Calls made between beginEditing and endEditing are collected and reported once, when the
 * outermost bracket closes.
 */
#include "HotKeyTextStorage.h"

#include <QFont>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <vector>

using namespace Chordwell;

namespace {

using Range = HotKeyTextStorage::Range;

// Builds a format that sets only the font weight, so tests can tell runs apart by weight.
QTextCharFormat weight(int fontWeight)
{
    QTextCharFormat format;
    format.setFontWeight(fontWeight);
    return format;
}

class HotKeyTextStorageEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records every processedEditing report, so tests can compare the actions, range and
        // length change.
        QObject::connect(&storage, &HotKeyTextStorage::processedEditing,
                         [this](HotKeyTextStorage::EditActions actions, int location, int length, int change) {
                             reports.push_back({int(actions), Range{location, length}, change});
                         });
    }

    struct Report {
        int actions;
        Range range;
        int change;
        friend bool operator==(const Report&, const Report&) = default;
    };

    // Every test starts from three characters, all bold: a glyph, a space and N.
    HotKeyTextStorage storage{QString::fromUtf8("\u2318 N"), weight(QFont::Bold)};
    std::vector<Report> reports;
};

TEST_F(HotKeyTextStorageEdits, ReplacedCharactersTakeTheFormatTheyReplaceAndTheEditIsReported)
{
    // Replacing position 2 (N) with one character keeps the bold of what it replaced; the range
    // {2, 1} and change 0 describe the new text.
    storage.replaceCharacters({2, 1}, "K");
    EXPECT_EQ(storage.string(), QString::fromUtf8("\u2318 K"));
    EXPECT_EQ(storage.attributes(2).fontWeight(), QFont::Bold);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Report{HotKeyTextStorage::editedCharacters, {2, 1}, 0}));

    // Inserted at the start: the format of what follows; anywhere else: of what precedes.
    storage.setAttributes(weight(QFont::Light), {0, 1});
    storage.replaceCharacters({0, 0}, QString::fromUtf8("\u2325"));
    // The text is now four characters long, so position 4 is the end; the inserted F5 follows a
    // bold character and takes bold, and the report covers the two new characters with change +2.
    storage.replaceCharacters({4, 0}, "F5");
    EXPECT_EQ(storage.string(), QString::fromUtf8("\u2325\u2318 KF5"));
    EXPECT_EQ(storage.attributes(0).fontWeight(), QFont::Light);
    EXPECT_EQ(storage.attributes(5).fontWeight(), QFont::Bold);
    EXPECT_EQ(reports.back(), (Report{HotKeyTextStorage::editedCharacters, {4, 2}, 2}));

    // Removing characters shrinks the text; the report covers nothing of the new text.
    storage.replaceCharacters({3, 3}, "");
    // Removing K, F and 5 at positions 3 to 5 leaves three characters; the report is an empty
    // range at 3 with change -3.
    EXPECT_EQ(storage.string(), QString::fromUtf8("\u2325\u2318 "));
    EXPECT_EQ(reports.back(), (Report{HotKeyTextStorage::editedCharacters, {3, 0}, -3}));
}

TEST_F(HotKeyTextStorageEdits, SetAttributesReplacesTheFormatOfExactlyTheRange)
{
    QTextCharFormat italic;
    italic.setFontItalic(true);
    storage.setAttributes(italic, {0, 1});
    EXPECT_TRUE(storage.attributes(0).fontItalic());
    EXPECT_NE(storage.attributes(0).fontWeight(), QFont::Bold) << "replaced, not merged";
    Range run;
    // After the italic change at 0, positions 1 and 2 are still bold, so the run found for
    // position 2 is {1, 2}.
    EXPECT_EQ(storage.attributes(2, &run).fontWeight(), QFont::Bold);
    EXPECT_EQ(run, (Range{1, 2}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Report{HotKeyTextStorage::editedAttributes, {0, 1}, 0}));

    // Position 3 is past the three-character text: it gives an empty format and a zero-length run.
    EXPECT_EQ(storage.attributes(3, &run), QTextCharFormat()) << "past the end";
    EXPECT_EQ(run.length, 0);
}

TEST_F(HotKeyTextStorageEdits, EditsWithinOneBracketAreReportedOnceAtItsEnd)
{
    storage.beginEditing();
    storage.setAttributes(weight(QFont::Light), {0, 1});
    // Inside the bracket: attributes set on {0, 1}, and F12 replacing one character at 2, which
    // grows the text by 2.
    storage.replaceCharacters({2, 1}, "F12");
    storage.beginEditing();
    storage.endEditing();
    EXPECT_TRUE(reports.empty()) << "nothing before the outer bracket ends";
    storage.endEditing();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].actions, int(HotKeyTextStorage::editedAttributes | HotKeyTextStorage::editedCharacters));
    // The one report joins both edits: {0, 1} and the new {2, 3} together span {0, 5}, with both
    // action flags and the summed change of 2.
    EXPECT_EQ(reports[0].range, (Range{0, 5}));
    EXPECT_EQ(reports[0].change, 2);
    storage.endEditing();
    EXPECT_EQ(reports.size(), 1u) << "an unmatched end reports nothing";
}

TEST(HotKeyTextStorage, StartsEmptyOrFromFormattedText)
{
    HotKeyTextStorage empty;
    EXPECT_EQ(empty.string(), QString());
    EXPECT_EQ(empty.length(), 0);

    QTextDocument document;
    QTextCursor(&document).insertText("ab", weight(QFont::Bold));
    QTextCursor second(&document);
    second.setPosition(1);
    second.setPosition(2, QTextCursor::KeepAnchor);
    second.setCharFormat(weight(QFont::Light));
    // Building from a fragment keeps each character's own format, here bold and then light.
    const HotKeyTextStorage copy{QTextDocumentFragment(&document)};
    EXPECT_EQ(copy.string(), "ab");
    EXPECT_EQ(copy.attributes(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(copy.attributes(1).fontWeight(), QFont::Light);
}

} // namespace
