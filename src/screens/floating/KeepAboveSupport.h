#pragma once

class QWidget;

// Whether the desktop keeps a window that asks to stay above other windows there, on the
// platform the application runs on:
// - X11: yes when the window manager names _NET_WM_STATE_ABOVE among the states it
//   supports, or when no window manager runs (nothing else restacks the windows then);
// - Wayland: no; its shell protocol lets no application ask for that;
// - any other platform (offscreen, minimal): yes, there is no other window.
// Asks the X server once a run. Main thread, with the application object made.
bool desktopKeepsWindowsAbove();

// The window menu through which the user can keep a window above by hand, where the
// desktop has one: GNOME's (Alt+Space) and KDE's (Alt+F3). Tiling and kiosk-like
// desktops (sway, weston) have none. Told by the desktop the session names.
enum class DesktopWindowMenu { none, gnome, kde };
DesktopWindowMenu desktopWindowMenu();

// Whether the session's window manager tiles windows and floats only those it takes for
// panels and dialogs, and can be asked where to put one: an i3-compatible one (sway),
// which names its command socket in the environment.
bool desktopTilesWindows();

// Marks a window that belongs with another program's work, not beside it, such as the
// floating subtitles, before the window manager maps it: out of the task bar, the pager
// and the window switcher; where the window manager tiles (above), of the utility type,
// which it floats instead. X11 only (the Wayland shell protocol has no such marks); to be
// called with the window made and not yet shown, each time it is about to be, as the
// window manager drops the states of a window it unmaps.
void markAsAccessoryWindow(QWidget* window);
