#pragma once

#include <QString>

// Opens a page of the product's web host (the build setting WEB_HOST) in the desktop's
// default browser.
class WebPageOpener {
public:
    // path starts with "/"; false when no web host is configured or no browser took it.
    static bool open(const QString& path);
    // The full address of a page, empty without a web host.
    static QString urlFor(const QString& path);
};
