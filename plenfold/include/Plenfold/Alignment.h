#pragma once

namespace Plenfold {

// Side of a row that text aligns to, or that the row image sits on.
enum class Alignment {
    left,
    right,
};

} // namespace Plenfold
