#include "uikit/richtext/MK_TextLine.h"

#include "uikit/richtext/MK_Text_SenTence_String.h"
#include "uikit/richtext/MK_TextMeasurer.h"

#include <QTextBoundaryFinder>

std::optional<AttributedString> MK_TextLine::attributedCharacter(double x, const MK_TextMeasurer& measurer) const
{
    double left = xOff;
    for (const auto& item : sentenceArr) {
        const double right = left + item->size().width();
        if (x > left && x <= right && !item->isAccessory()) {
            // The character whose span holds x.
            const auto& run = static_cast<const MK_Text_SenTence_String&>(*item).str;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, run.string());
            int start = 0;
            double edge = left;
            for (int next = int(finder.toNextBoundary()); next > 0; next = int(finder.toNextBoundary())) {
                const AttributedString character = run.substring(start, next - start);
                edge += measurer.measure(character).width();
                if (x <= edge || next >= run.length())
                    return character;
                start = next;
            }
            return std::nullopt;
        }
        left = right;
    }
    return std::nullopt;
}
