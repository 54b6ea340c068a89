#pragma once

#include <QDialog>
#include <QUrl>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWebEngineLoadingInfo;
class QWebEngineView;

// A sheet that shows one web page with its title and a progress bar while it loads,
// and closes with one button. The page loads each time the sheet appears; with no url
// it stays empty. The bar hides when the page has loaded, and also when loading failed.
class WebViewWithProgressIndicatorController : public QDialog {
    Q_OBJECT
public:
    explicit WebViewWithProgressIndicatorController(QWidget* presenting = nullptr);
    ~WebViewWithProgressIndicatorController() override;

    QUrl url;

    QLabel* titleLabel() const { return m_titleLabel; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QPushButton* button() const { return m_button; }
    QWebEngineView* webView() const { return m_webView; }

    // Shows the bar at the progress (0 to 100), or hides it at exactly 100.
    void updateProgress(double estimatedProgress);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void titleChanged(const QString& title);
    void loadingChanged(const QWebEngineLoadingInfo& info);

    QLabel* m_titleLabel = nullptr;
    QFrame* m_box = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QPushButton* m_button = nullptr;
    QWebEngineView* m_webView = nullptr;
};
