#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <vector>

class MK_Accessory;

// What a drawing off the main thread needs and leaves behind. Pictures of image
// accessories are made on the main thread when the drawing is queued (icons may draw
// through pixmaps, which belong to the main thread); widgets are not touched: the places
// of accessory widgets are recorded, and the main thread places them when it installs
// the drawing.
struct MK_DrawContext {
    struct Placement {
        QPointer<QWidget> view;
        QRectF frame;
    };

    QHash<const MK_Accessory*, QImage> images;
    std::vector<Placement> placements;
};
