#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include <vector>

// Which of Qt's platforms the application runs on, chosen before the application object
// exists. On a Wayland session with Xwayland, the X11 platform: there the desktop's X11
// window manager keeps the floating subtitles above other windows and where the
// application puts them, which the Wayland shell protocol lets no application ask for.
// Empty to leave the choice to Qt: the user named a platform (QT_QPA_PLATFORM), or the
// session is not Wayland, or it has no X server.
QByteArray preferredQtPlatform(const QProcessEnvironment& environment);

// The command line to make the application object with: the process's own, with the
// platform chosen as above named on it. The choice goes on the command line rather than
// into the environment, where every program the application starts (the desktop's
// opener, a browser, a file manager) would inherit it. The pointers stay valid as long as
// the returned vector (and the process's own arguments) live; the vector ends with a null
// pointer, as argv does.
std::vector<char*> argumentsWithPreferredQtPlatform(int argc, char** argv, const QProcessEnvironment& environment);
