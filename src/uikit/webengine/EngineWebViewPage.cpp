// The web sheet's page on the web engine, built as a module that the program loads on
// demand (see uikit/controls/WebViewModule.h). It links the engine; nothing else does.
#include "uikit/controls/WebViewPage.h"

#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

class EngineWebViewPage final : public QWebEngineView, public WebViewPage {
public:
    explicit EngineWebViewPage(QWidget* parent)
        : QWebEngineView(parent)
    {
        connect(this, &QWebEngineView::titleChanged, this, [this](const QString& title) {
            if (onTitleChanged)
                onTitleChanged(title);
        });
        connect(this, &QWebEngineView::loadProgress, this, [this](int percent) {
            if (onProgress)
                onProgress(percent);
        });
        connect(page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (!onLoadFinished)
                return;
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                onLoadFinished(true, {});
            else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                onLoadFinished(false, info.errorString());
        });
    }

    ~EngineWebViewPage() override
    {
        // The engine may still report while it tears the page down; nobody listens then.
        onTitleChanged = nullptr;
        onProgress = nullptr;
        onLoadFinished = nullptr;
    }

    QWidget* widget() override { return this; }
    void load(const QUrl& url) override { QWebEngineView::load(url); }
    QUrl url() const override { return QWebEngineView::url(); }
};

} // namespace

extern "C" Q_DECL_EXPORT WebViewPage* sk_make_web_view_page(QWidget* parent)
{
    return new EngineWebViewPage(parent);
}
