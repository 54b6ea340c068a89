/*
 * Chooses X11 for a Wayland session that also has an X server, and puts that choice on a copied
 * command line.
 */
#include "app/QtPlatformChoice.h"

QByteArray preferredQtPlatform(const QProcessEnvironment& environment)
{
    // A platform the user set in the environment is left alone.
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    // Either variable marks a Wayland session.
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!wayland || environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

std::vector<char*> argumentsWithPreferredQtPlatform(int argc, char** argv, const QProcessEnvironment& environment)
{
    std::vector<char*> arguments(argv, argv + argc);
    if (preferredQtPlatform(environment) == "xcb" && !arguments.empty()) {
        // Static, so the pointers stay valid after this function returns.
        static char option[] = "-platform";
        static char platform[] = "xcb";
        // Right after the program's name: a platform the user names on the command line
        // comes later and wins.
        arguments.insert(arguments.begin() + 1, {option, platform});
    }
    // The closing null pointer keeps the argv convention.
    arguments.push_back(nullptr);
    return arguments;
}
