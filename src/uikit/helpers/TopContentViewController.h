#pragma once

class QWidget;

// The screen on which sheets, toasts and alerts are presented: the content of the first of
// the application's windows (the earliest made of those it still has), or none when it has
// no window. A main window's content is its central screen, and of a stack of screens the
// one it shows; any other window is its own content. Main thread only.
QWidget* topContentViewController();
