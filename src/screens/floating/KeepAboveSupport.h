#pragma once

// Whether the desktop keeps a window that asks to stay above other windows there, on the
// platform the application runs on:
// - X11: yes when the window manager names _NET_WM_STATE_ABOVE among the states it
//   supports, or when no window manager runs (nothing else restacks the windows then);
// - Wayland: no; its shell protocol lets no application ask for that;
// - any other platform (offscreen, minimal): yes, there is no other window.
// Asks the X server once a run. Main thread, with the application object made.
bool desktopKeepsWindowsAbove();
