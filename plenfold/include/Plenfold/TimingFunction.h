#pragma once

#include <Plenfold/PlenfoldExport.h>

#include <QEasingCurve>

namespace Plenfold {

// The usual cubic timing curves of window and layer animations. Each is made once,
// on first use, and every later read returns the same object.
class PLENFOLD_EXPORT TimingFunction {
public:
    static const QEasingCurve& easeIn();        // (0.42, 0) (1, 1)
    static const QEasingCurve& easeOut();       // (0, 0) (0.58, 1)
    static const QEasingCurve& easeInEaseOut(); // (0.42, 0) (0.58, 1)
    static const QEasingCurve& linear();
    static const QEasingCurve& defaultCurve();  // (0.25, 0.1) (0.25, 1)
};

} // namespace Plenfold
