#include "uikit/helpers/TextWrapBalance.h"

#include <QFontInfo>
#include <QTextLayout>
#include <QTextOption>

#include <unicode/ubrk.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Wrapped {
    int lines = 0;
    bool orphan = false;
    bool splitsWord = false;
};

struct Paragraph {
    QString text;
    // Where a word starts or ends, by UTF-16 position; empty when words are not kept whole.
    std::vector<bool> wordBoundaries;
};

int letters(QStringView text)
{
    int count = 0;
    for (const QChar c : text)
        if (c.isLetterOrNumber() || c.isHighSurrogate())
            ++count;
    return count;
}

// The word boundaries of a paragraph. Chinese words are found with the dictionary of the
// Unicode library's word breaker; a paragraph it cannot read counts as all boundaries, so
// that its lines are judged by their last line alone.
std::vector<bool> wordBoundaries(const QString& text)
{
    std::vector<bool> boundaries(size_t(text.size()) + 1, true);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> words(
        ubrk_open(UBRK_WORD, "zh", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status) || !words)
        return boundaries;
    std::fill(boundaries.begin(), boundaries.end(), false);
    for (int32_t at = ubrk_first(words.get()); at != UBRK_DONE; at = ubrk_next(words.get()))
        boundaries[size_t(at)] = true;
    return boundaries;
}

Wrapped wrap(const std::vector<Paragraph>& paragraphs, const QFont& font, int width, int minimumLetters)
{
    Wrapped result;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    for (const Paragraph& paragraph : paragraphs) {
        QTextLayout layout(paragraph.text, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        const int count = std::max(1, layout.lineCount());
        result.lines += count;
        if (count < 2)
            continue;
        if (!paragraph.wordBoundaries.empty())
            for (int i = 1; i < count; ++i)
                if (!paragraph.wordBoundaries[size_t(layout.lineAt(i).textStart())])
                    result.splitsWord = true;
        const QTextLine last = layout.lineAt(count - 1);
        const int shown = letters(QStringView(paragraph.text).mid(last.textStart(), last.textLength()));
        // A paragraph whose last line holds everything it could is no orphan, however
        // short (a lone word of a long unbroken run).
        if (shown < minimumLetters && letters(paragraph.text) > shown)
            result.orphan = true;
    }
    return result;
}

} // namespace

int TextWrapBalance::widthWithoutOrphans(const QString& text, const QFont& font, int width, int minimumLetters,
                                         bool keepWordsWhole)
{
    if (width <= 0 || text.isEmpty())
        return width;
    std::vector<Paragraph> paragraphs;
    for (const QString& line : text.split(u'\n'))
        paragraphs.push_back({line, keepWordsWhole ? wordBoundaries(line) : std::vector<bool>()});
    const auto fits = [](const Wrapped& wrapped, bool wholeWords) {
        return !wrapped.orphan && !(wholeWords && wrapped.splitsWord);
    };
    const Wrapped full = wrap(paragraphs, font, width, minimumLetters);
    if (fits(full, keepWordsWhole))
        return width;
    // Narrower lines push characters down onto the last one. A quarter of the font's
    // size is fine enough a step; no narrower than two thirds of the width, where the
    // message would look like a column. Whole words are looked for first; failing them,
    // the first width without a short last line will do.
    const int step = std::max(1, QFontInfo(font).pixelSize() / 4);
    const int narrowest = width * 2 / 3;
    std::vector<bool> tries{false};
    if (keepWordsWhole)
        tries.insert(tries.begin(), true);
    for (const bool wholeWords : tries) {
        if (!wholeWords && !full.orphan)
            return width;
        for (const int extraLines : {0, 1}) {
            for (int candidate = width - step; candidate >= narrowest; candidate -= step) {
                const Wrapped tried = wrap(paragraphs, font, candidate, minimumLetters);
                if (tried.lines > full.lines + extraLines)
                    break;
                if (fits(tried, wholeWords))
                    return candidate;
            }
        }
    }
    return width;
}
