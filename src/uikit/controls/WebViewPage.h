#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// The page area of the web sheet. The web engine behind it is large and starts its own
// processes, so it lives in a module of its own that is loaded only when a sheet first
// needs a page (WebViewModule); the sheet knows the page through this interface alone
// and nothing of the engine is linked into the program.
class WebViewPage {
public:
    virtual ~WebViewPage() = default;

    // The page's widget; its parent owns it, and deleting it deletes the page.
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    // The address shown now (after redirects).
    virtual QUrl url() const = 0;

    // Reported on the main thread while a page loads.
    std::function<void(const QString& title)> onTitleChanged;
    std::function<void(int percent)> onProgress;
    std::function<void(bool succeeded, const QString& error)> onLoadFinished;
};

// The module's one entry point, looked up by this name: makes a page whose widget is a
// child of parent.
using WebViewPageFactory = WebViewPage* (*)(QWidget* parent);
inline constexpr char kWebViewPageFactoryName[] = "sk_make_web_view_page";
