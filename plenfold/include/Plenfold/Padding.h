/*
 * Groups the margins around a separator into two value types. Padding itself cannot be
 * constructed, since its constructor is deleted; only Horizontal and Vertical are ever made.
 */
#pragma once

#include <QtGlobal>

namespace Plenfold {

// Margins used around separators: one value type per direction.
struct Padding {
    Padding() = delete;

    struct Horizontal {
        qreal left = 0;
        qreal right = 0;

        // There is no default constructor, so zero() is the way to get an empty padding; equality
        // compares both sides, so Horizontal(4, 8) != Horizontal(4, 0).
        constexpr Horizontal(qreal left, qreal right) : left(left), right(right) {}
        static constexpr Horizontal zero() { return {0, 0}; }
        friend constexpr bool operator==(const Horizontal& a, const Horizontal& b)
        {
            return a.left == b.left && a.right == b.right;
        }
        friend constexpr bool operator!=(const Horizontal& a, const Horizontal& b) { return !(a == b); }
    };

    struct Vertical {
        qreal top = 0;
        qreal bottom = 0;

        // As with Horizontal, both sides are always given; zero() builds Vertical(0, 0).
        constexpr Vertical(qreal top, qreal bottom) : top(top), bottom(bottom) {}
        static constexpr Vertical zero() { return {0, 0}; }
        friend constexpr bool operator==(const Vertical& a, const Vertical& b)
        {
            return a.top == b.top && a.bottom == b.bottom;
        }
        friend constexpr bool operator!=(const Vertical& a, const Vertical& b) { return !(a == b); }
    };
};

} // namespace Plenfold
