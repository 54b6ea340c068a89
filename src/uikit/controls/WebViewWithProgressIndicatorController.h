#pragma once

#include <QDialog>
#include <QUrl>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class WebViewPage;

// A sheet that shows one web page with its title and a progress bar while it loads,
// and closes with one button. The page loads each time the sheet appears; with no url
// it stays empty. The bar hides when the page has loaded, and also when loading failed.
// The page comes from the web page module, loaded with the first sheet; when it cannot
// be loaded the sheet says so in place of the page.
class WebViewWithProgressIndicatorController : public QDialog {
    Q_OBJECT
public:
    explicit WebViewWithProgressIndicatorController(QWidget* presenting = nullptr);
    ~WebViewWithProgressIndicatorController() override;

    QUrl url;

    QLabel* titleLabel() const { return m_titleLabel; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QPushButton* button() const { return m_button; }
    // The page, or null when the web page module could not be loaded.
    WebViewPage* webView() const { return m_webView; }
    // Shown in place of the page when there is none.
    QLabel* unavailableLabel() const { return m_unavailableLabel; }

    // Shows the bar at the progress (0 to 100), or hides it at exactly 100.
    void updateProgress(double estimatedProgress);

signals:
    // A page finished loading, or failed to.
    void pageLoadFinished(bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void titleChanged(const QString& title);
    void loadFinished(bool succeeded, const QString& error);

    QLabel* m_titleLabel = nullptr;
    QFrame* m_box = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QPushButton* m_button = nullptr;
    WebViewPage* m_webView = nullptr;
    QLabel* m_unavailableLabel = nullptr;
};
