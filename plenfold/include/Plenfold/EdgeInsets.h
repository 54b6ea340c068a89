#pragma once

#include <QtGlobal>

namespace Plenfold {

// Insets in the order top, left, bottom, right. (The public headers need only C++17.)
struct EdgeInsets {
    qreal top = 0;
    qreal left = 0;
    qreal bottom = 0;
    qreal right = 0;

    static constexpr EdgeInsets zero() { return {}; }
    friend constexpr bool operator==(const EdgeInsets& a, const EdgeInsets& b)
    {
        return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
    }
    friend constexpr bool operator!=(const EdgeInsets& a, const EdgeInsets& b) { return !(a == b); }
};

} // namespace Plenfold
