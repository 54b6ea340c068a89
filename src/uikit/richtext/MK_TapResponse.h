#pragma once

#include "uikit/text/AttributedString.h"

#include <functional>
#include <optional>

// What a tappable range does: the attributes it shows while pressed (none: the press
// does nothing), and what a click on it runs, with the text and the range.
struct MK_TapResponse {
    struct Range {
        int location = 0;
        int length = 0;
        bool operator==(const Range&) const = default;
    };

    std::function<std::optional<TextAttributes>(const AttributedString&)> highlitedBlock;
    std::function<void(const AttributedString&, Range)> clickBlock;
};
