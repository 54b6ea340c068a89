#pragma once

#include <QRect>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

// An X11 window manager that moves a window's frame without telling the window (the
// synthetic ConfigureNotify that should follow such a move never comes; weston's does
// this) leaves Qt with an old place for the window: the window's own idea of where it
// is, and so where its sheets are centred and their shadows drawn, is wrong. Such a
// manager also places a sheet (a transient of the window) where it wants and not where
// the application asks.

// The real place of `window` (its area inside the frame, on the X screen) where the
// window manager did not tell it, or has not told it before in this run; Qt is told the
// real place at once, as the manager should have done. Empty where the manager tells its
// windows their place, and off X11. Main thread.
std::optional<QRect> untoldWindowPlace(QWidget* window);

// Shows `sheet` where it was put before it was shown (move() before open()), as a dialog
// of its own: such a manager honours a place asked for at the first showing of an
// ordinary dialog that is no transient of a window it shows. The sheet stays window
// modal, but the manager no longer keeps it above its window, nor lets the application
// raise it: once the sheet has had the keyboard, a click on its window brings that window
// over it. `covered` is then called, once, for the caller to show the sheet anew (a new
// window, which the manager puts on top). X11 only; call before the sheet is first shown.
void showWhereItWasPut(QDialog* sheet, std::function<void()> covered);
