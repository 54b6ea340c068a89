#pragma once

#include <QEasingCurve>
#include <QWidget>

#include <functional>
#include <optional>

namespace Plenfold {

// Animates a top-level window's windowOpacity. The animation belongs to the window,
// so it dies with it and its completion never runs for a window that is gone. A new
// animation of the same window replaces a running one, whose completion is dropped.
class OpacityAnimation {
public:
    static void start(QWidget* window, qreal target, double seconds, const std::optional<QEasingCurve>& curve,
                      std::function<void()> completion);
};

} // namespace Plenfold
