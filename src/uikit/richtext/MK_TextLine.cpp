#include "uikit/richtext/MK_TextLine.h"

#include "uikit/richtext/MK_Text_SenTence_String.h"


std::optional<AttributedString> MK_TextLine::attributedCharacter(double x) const
{
    double left = xOff;
    for (const auto& item : sentenceArr) {
        const double right = left + item->size().width();
        if (x > left && x <= right && !item->isAccessory()) {
            // The character drawn under x: the run is drawn as one piece of text, so a
            // right-to-left word shows its first character at its right end.
            const auto& run = static_cast<const MK_Text_SenTence_String&>(*item).str;
            const auto [start, length] = run.graphemeAtX(x - left);
            if (start < 0)
                return std::nullopt;
            return run.substring(start, length);
        }
        left = right;
    }
    return std::nullopt;
}
