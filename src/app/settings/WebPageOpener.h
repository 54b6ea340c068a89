#pragma once

#include <QString>

class QUrl;
class QWidget;

// Opens a page of the product's web host (the build setting WEB_HOST) in the desktop's
// default browser. Where that cannot be done, a toast on the given screen says why:
// otherwise a click on the link would seem to do nothing at all.
class WebPageOpener {
public:
    static const QString kNoBrowserMessage;
    static const QString kNoWebHostMessage;

    // path starts with "/"; false when no web host is configured or no browser took it.
    static bool open(const QString& path, QWidget* screen = nullptr);
    // Any web address, with the same toast on failure.
    static bool openUrl(const QUrl& url, QWidget* screen = nullptr);
    // The full address of a page, empty without a web host.
    static QString urlFor(const QString& path);
};
