#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

// Which of Qt's platforms the application runs on, chosen before the application object
// exists. On a Wayland session with Xwayland, the X11 platform: there the desktop's X11
// window manager keeps the floating subtitles above other windows and where the
// application puts them, which the Wayland shell protocol lets no application ask for.
// Empty to leave the choice to Qt: the user named a platform (QT_QPA_PLATFORM), or the
// session is not Wayland, or it has no X server.
QByteArray preferredQtPlatform(const QProcessEnvironment& environment);

// Sets QT_QPA_PLATFORM for this process as above; before QApplication is made.
void choosePreferredQtPlatform();
