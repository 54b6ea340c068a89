#pragma once

#include <Plenfold/PlenfoldExport.h>

#include <QEasingCurve>
#include <QWidget>

#include <functional>
#include <optional>

namespace Plenfold {

// Fading any top-level window in and out through its windowOpacity. Without a
// compositing window manager the opacity has no visible effect on X11, but the
// window is still presented and closed at the same moments.
class PLENFOLD_EXPORT WindowFade {
public:
    enum class PresentationFunction {
        makeKey,              // activateWindow()
        makeKeyAndOrderFront, // show(), raise(), activateWindow()
        orderFront,           // show(), raise()
        orderFrontRegardless, // show(), raise(), even for a window that is not active
    };
    enum class CloseFunction {
        orderOut,     // hide()
        close,        // hide() without asking; deleted when it has WA_DeleteOnClose
        performClose, // close(): the window's close event may refuse it
    };
    using Completion = std::function<void()>;

    static void run(PresentationFunction function, QWidget* window);
    static void run(CloseFunction function, QWidget* window);

    // Sets the start opacity, presents the window, animates to the target and then
    // runs the completion.
    static void fadeIn(QWidget* window, double duration, std::optional<QEasingCurve> timingFunction,
                       qreal startingAlpha, qreal targetAlpha, PresentationFunction presentation,
                       Completion completion);
    // Animates to the target, then closes the window, puts its opacity back to where it
    // started if asked, and runs the completion. If the window is destroyed first,
    // none of that runs.
    static void fadeOut(QWidget* window, double duration, std::optional<QEasingCurve> timingFunction,
                        qreal targetAlpha, bool resetAlphaAfterAnimation, CloseFunction close,
                        Completion completion);

    // 0.25 s on the default curve: in from 0 to 1, shown, made active; out to 0,
    // hidden, opacity put back.
    static void fadeIn(QWidget* window);
    static void fadeOut(QWidget* window);
};

} // namespace Plenfold
