#pragma once

namespace Plenfold {

// Where a menu opens relative to the control that shows it (see MenuPlacement).
enum class Position {
    leftBottom,
    leftTop,
    rightTop,
    rightBottom,
};

} // namespace Plenfold
