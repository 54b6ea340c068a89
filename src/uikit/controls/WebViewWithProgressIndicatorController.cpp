/*
 * Builds the sheet in its constructor: a header row with the title label and close button, a thin
 * progress bar, and a framed box holding either the module's page or a notice. The page's three
 * callbacks feed titleChanged, updateProgress and loadFinished. showEvent starts the load each
 * time the sheet appears. The destructor removes the page's widget before the dialog's own members
 * go.
 */
#include "uikit/controls/WebViewWithProgressIndicatorController.h"

#include "foundation/log/LogHelper.h"
#include "uikit/controls/WebViewModule.h"
#include "uikit/controls/WebViewPage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

WebViewWithProgressIndicatorController::WebViewWithProgressIndicatorController(QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::Dialog)
{
    // Only the parent window is blocked, not the rest of the program.
    setWindowModality(Qt::WindowModal);
    resize(800, 600);

    m_titleLabel = new QLabel;
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_button = new QPushButton(QStringLiteral("关闭"));
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setRange(0, 100);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedHeight(4);
    // Hidden until the first progress report below 100.
    m_progressIndicator->hide();
    m_box = new QFrame;
    m_box->setFrameShape(QFrame::StyledPanel);

    auto* boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    QString error;
    // The first call loads the module. On failure the page is null and error holds the reason,
    // which becomes the notice's tooltip.
    m_webView = WebViewModule::makePage(m_box, &error);
    if (m_webView) {
        boxLayout->addWidget(m_webView->widget());
        m_webView->onTitleChanged = [this](const QString& title) { titleChanged(title); };
        // The page reports whole percents and updateProgress takes a fraction, so 50 becomes 0.5,
        // which it multiplies back to 50.
        m_webView->onProgress = [this](int percent) { updateProgress(double(percent) / 100.0); };
        m_webView->onLoadFinished = [this](bool succeeded, const QString& why) { loadFinished(succeeded, why); };
    } else {
        m_unavailableLabel = new QLabel(QStringLiteral("无法显示网页：网页组件未能载入"), m_box);
        m_unavailableLabel->setAlignment(Qt::AlignCenter);
        m_unavailableLabel->setWordWrap(true);
        m_unavailableLabel->setToolTip(error);
        boxLayout->addWidget(m_unavailableLabel);
    }

    auto* header = new QHBoxLayout;
    header->addWidget(m_titleLabel, 1);
    header->addWidget(m_button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addLayout(header);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_box, 1);

    // The close button accepts the dialog.
    connect(m_button, &QPushButton::clicked, this, &QDialog::accept);
}

WebViewWithProgressIndicatorController::~WebViewWithProgressIndicatorController()
{
    // The page goes first, while the handlers it reports to still exist.
    if (m_webView)
        delete m_webView->widget();
}

void WebViewWithProgressIndicatorController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Every show loads the url again; an empty or invalid url loads nothing.
    if (url.isValid() && m_webView)
        m_webView->load(url);
}

// The engine names a page without a title after its address; the sheet shows nothing
// then.
void WebViewWithProgressIndicatorController::titleChanged(const QString& title)
{
    const QUrl page = m_webView->url();
    // Three forms of the current address are compared. RemoveScheme leaves "//host/path", which
    // becomes "host/path" once the two slashes are cut.
    QString withoutScheme = page.toString(QUrl::RemoveScheme);
    if (withoutScheme.startsWith(QLatin1String("//")))
        withoutScheme = withoutScheme.mid(2);
    const bool isAddress = title == page.toString() || title == page.toDisplayString() || title == withoutScheme;
    m_titleLabel->setText(isAddress ? QString() : title);
}

void WebViewWithProgressIndicatorController::updateProgress(double estimatedProgress)
{
    const double percent = estimatedProgress * 100.0;
    // Exact comparison: 1.0 gives 100 and hides the bar, while 0.995 gives 99.5, which shows the
    // bar at 99.
    if (percent == 100.0) {
        m_progressIndicator->hide();
        return;
    }
    m_progressIndicator->show();
    m_progressIndicator->setValue(int(percent));
}

void WebViewWithProgressIndicatorController::loadFinished(bool succeeded, const QString& error)
{
    // A failed page would otherwise leave the bar showing its last value for good.
    if (!succeeded)
        KITLOG("web page failed to load: ", error.toStdString());
    // Hidden on success too, before listeners hear of the result.
    m_progressIndicator->hide();
    emit pageLoadFinished(succeeded);
}
