#pragma once

#include "uikit/richtext/MK_DrawContext.h"

#include <QImage>

#include <any>
#include <functional>

class MK_AsyncView;

// One finished drawing: the picture and whatever the view installs with it.
struct MK_AsyncDrawing {
    QImage image;
    std::any payload;
};

// How a view draws. willDisplayBlock runs on the main thread when a drawing is queued;
// disPlayBlock, also on the main thread then, takes what the drawing needs from the view
// and gives the drawing itself, which runs later (on the drawing thread when the view is
// asynchronous) and never touches the view; didDisplaBlocky runs on the main thread once
// the drawing is installed.
struct MK_AsyncTask {
    std::function<void(MK_AsyncView*)> willDisplayBlock;
    std::function<std::function<MK_AsyncDrawing()>(MK_AsyncView*)> disPlayBlock;
    std::function<void(MK_AsyncView*)> didDisplaBlocky;
    bool isCancel = false;
};
