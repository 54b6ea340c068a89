#pragma once

#include <QString>

class QUrl;
class QWidget;

// Opens a page of the product's web host (the build setting WEB_HOST) in the desktop's
// default browser. Where that cannot be done, a toast on the given screen says why:
// otherwise a click on the link would seem to do nothing at all.
//
// The desktop's opener (xdg-open) is run and its exit status read: it starts and then
// finds no browser as often as it is missing, and only its status tells the two apart.
// Its answer comes later, on the main thread; the toast then goes on the screen if it
// is still there.
class WebPageOpener {
public:
    static const QString kNoBrowserMessage;
    static const QString kNoWebHostMessage;

    // path starts with "/". The toast says so at once when no web host is configured.
    static void open(const QString& path, QWidget* screen = nullptr);
    // Any web address, with the same toast on failure.
    static void openUrl(const QUrl& url, QWidget* screen = nullptr);
    // The full address of a page, empty without a web host.
    static QString urlFor(const QString& path);
    // Openers started and not yet finished.
    static int openersRunning();
};
