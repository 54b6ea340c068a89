#pragma once

#include <QFont>
#include <QString>

// Where a wrapped message should break so that no paragraph ends on a lone word: a
// paragraph of Chinese that fills its lines to the edge tends to leave one character
// and its full stop on a line of their own, which reads as a mistake.
class TextWrapBalance {
public:
    TextWrapBalance() = delete;

    // The fewest letters (ideographs, letters, digits) the last line of a wrapped
    // paragraph should hold; punctuation does not count.
    static constexpr int kMinimumLastLineLetters = 3;

    // The width, at most `width`, at which every paragraph of the text (lines split at
    // '\n') wraps without a short last line. The full width when it already does; else
    // the widest narrower one with as many lines, or with one more line; the full width
    // when none helps (a text of one short word per line, say).
    // A text shown by its last line alone can ask for a fuller one with `minimumLetters`.
    // With `keepWordsWhole`, a width whose lines end inside a word (Chinese has no spaces,
    // and the text layout breaks between any two ideographs: "全 / 部丢失") is passed over
    // for one that ends them between words, where such a width is found.
    static int widthWithoutOrphans(const QString& text, const QFont& font, int width,
                                   int minimumLetters = kMinimumLastLineLetters, bool keepWordsWhole = false);
};
