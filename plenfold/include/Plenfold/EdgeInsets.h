#pragma once

#include <QtGlobal>

namespace Plenfold {

// Insets in the order top, left, bottom, right.
struct EdgeInsets {
    qreal top = 0;
    qreal left = 0;
    qreal bottom = 0;
    qreal right = 0;

    static constexpr EdgeInsets zero() { return {}; }
    friend constexpr bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

} // namespace Plenfold
