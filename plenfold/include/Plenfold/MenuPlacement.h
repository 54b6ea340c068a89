#pragma once

#include <Plenfold/Configuration.h>
#include <Plenfold/PlenfoldExport.h>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace Plenfold {

// Where a menu window goes, worked out in y-up screen coordinates (origin at the
// bottom, y growing upwards), the frame of reference the placement rules are written
// in. The anchor is the sender's top-left corner: Qt widgets have their origin at the
// top, so Menu mirrors the global y-down position of that corner to y-up, calls frame()
// and mirrors the result back. The menu takes the sender's width and keeps its own
// height; the x of the left positions uses the menu's width from before that change.
class PLENFOLD_EXPORT MenuPlacement {
public:
    static QRectF frame(QPointF anchor, QSizeF senderSize, QSizeF menuSize,
                        const Configuration& configuration);
};

} // namespace Plenfold
