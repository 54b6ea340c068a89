/*
 * Fades a window's opacity in or out around showing and hiding it. Fade-in sets the starting
 * opacity, presents the window, then animates; fade-out animates first and hides or closes the
 * window only in the animation's completion. The run overloads turn each presentation or close
 * choice into Qt show, raise, activate, hide and close calls.
 */
#include <Plenfold/TimingFunction.h>
#include <Plenfold/WindowFade.h>

#include "OpacityAnimation.h"

#include <QPointer>

namespace Plenfold {

void WindowFade::run(PresentationFunction function, QWidget* window)
{
    if (!window)
        return;
    switch (function) {
    case PresentationFunction::makeKey:
        window->activateWindow();
        break;
    case PresentationFunction::makeKeyAndOrderFront:
        window->show();
        window->raise();
        window->activateWindow();
        break;
    // Both front orders show and raise without activating, so the window that has the focus keeps
    // it.
    case PresentationFunction::orderFront:
    case PresentationFunction::orderFrontRegardless:
        window->show();
        window->raise();
        break;
    }
}

void WindowFade::run(CloseFunction function, QWidget* window)
{
    if (!window)
        return;
    switch (function) {
    case CloseFunction::orderOut:
        window->hide();
        break;
    // Hides at once and deletes later only a window set to delete on close; performClose goes
    // through QWidget::close and its close event instead.
    case CloseFunction::close:
        window->hide();
        if (window->testAttribute(Qt::WA_DeleteOnClose))
            window->deleteLater();
        break;
    case CloseFunction::performClose:
        window->close();
        break;
    }
}

void WindowFade::fadeIn(QWidget* window, double duration, std::optional<QEasingCurve> timingFunction,
                        qreal startingAlpha, qreal targetAlpha, PresentationFunction presentation,
                        Completion completion)
{
    if (!window)
        return;
    // Set before showing, so the window first appears at the starting opacity rather than at the
    // one it had before.
    window->setWindowOpacity(startingAlpha);
    run(presentation, window);
    OpacityAnimation::start(window, targetAlpha, duration, timingFunction, std::move(completion));
}

void WindowFade::fadeOut(QWidget* window, double duration, std::optional<QEasingCurve> timingFunction,
                         qreal targetAlpha, bool resetAlphaAfterAnimation, CloseFunction close,
                         Completion completion)
{
    if (!window)
        return;
    // Read before the animation changes it, so that the window can get this opacity back once it
    // is hidden.
    const qreal startAlpha = window->windowOpacity();
    QPointer<QWidget> weakWindow(window);
    OpacityAnimation::start(window, targetAlpha, duration, timingFunction,
                            [weakWindow, startAlpha, resetAlphaAfterAnimation, close,
                             completion = std::move(completion)] {
                                // If the window was destroyed during the animation, nothing is
                                // closed and the completion is not called.
                                if (!weakWindow)
                                    return;
                                run(close, weakWindow);
                                if (resetAlphaAfterAnimation && weakWindow)
                                    weakWindow->setWindowOpacity(startAlpha);
                                if (completion)
                                    completion();
                            });
}

void WindowFade::fadeIn(QWidget* window)
{
    fadeIn(window, 0.25, TimingFunction::defaultCurve(), 0, 1, PresentationFunction::makeKeyAndOrderFront, {});
}

void WindowFade::fadeOut(QWidget* window)
{
    fadeOut(window, 0.25, TimingFunction::defaultCurve(), 0, true, CloseFunction::orderOut, {});
}

} // namespace Plenfold
