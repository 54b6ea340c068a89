#include "uikit/helpers/TextWrapBalance.h"

#include <QFontInfo>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace {

struct Wrapped {
    int lines = 0;
    bool orphan = false;
};

int letters(QStringView text)
{
    int count = 0;
    for (const QChar c : text)
        if (c.isLetterOrNumber() || c.isHighSurrogate())
            ++count;
    return count;
}

Wrapped wrap(const QString& text, const QFont& font, int width, int minimumLetters)
{
    Wrapped result;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        const int count = std::max(1, layout.lineCount());
        result.lines += count;
        if (count < 2)
            continue;
        const QTextLine last = layout.lineAt(count - 1);
        const int shown = letters(QStringView(paragraph).mid(last.textStart(), last.textLength()));
        // A paragraph whose last line holds everything it could is no orphan, however
        // short (a lone word of a long unbroken run).
        if (shown < minimumLetters && letters(paragraph) > shown)
            result.orphan = true;
    }
    return result;
}

} // namespace

int TextWrapBalance::widthWithoutOrphans(const QString& text, const QFont& font, int width, int minimumLetters)
{
    if (width <= 0 || text.isEmpty())
        return width;
    const Wrapped full = wrap(text, font, width, minimumLetters);
    if (!full.orphan)
        return width;
    // Narrower lines push characters down onto the last one. A quarter of the font's
    // size is fine enough a step; no narrower than two thirds of the width, where the
    // message would look like a column.
    const int step = std::max(1, QFontInfo(font).pixelSize() / 4);
    const int narrowest = width * 2 / 3;
    for (const int extraLines : {0, 1}) {
        for (int candidate = width - step; candidate >= narrowest; candidate -= step) {
            const Wrapped tried = wrap(text, font, candidate, minimumLetters);
            if (tried.lines > full.lines + extraLines)
                break;
            if (!tried.orphan)
                return candidate;
        }
    }
    return width;
}
