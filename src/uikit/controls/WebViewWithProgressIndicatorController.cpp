#include "uikit/controls/WebViewWithProgressIndicatorController.h"

#include "foundation/log/LogHelper.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

WebViewWithProgressIndicatorController::WebViewWithProgressIndicatorController(QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::Dialog)
{
    setWindowModality(Qt::WindowModal);
    resize(800, 600);

    m_titleLabel = new QLabel;
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_button = new QPushButton(QStringLiteral("关闭"));
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setRange(0, 100);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedHeight(4);
    m_progressIndicator->hide();
    m_box = new QFrame;
    m_box->setFrameShape(QFrame::StyledPanel);

    m_webView = new QWebEngineView(m_box);
    auto* boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(m_webView);

    auto* header = new QHBoxLayout;
    header->addWidget(m_titleLabel, 1);
    header->addWidget(m_button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addLayout(header);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_box, 1);

    connect(m_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_webView, &QWebEngineView::titleChanged, this, &WebViewWithProgressIndicatorController::titleChanged);
    connect(m_webView, &QWebEngineView::loadProgress, this,
            [this](int progress) { updateProgress(double(progress) / 100.0); });
    connect(m_webView->page(), &QWebEnginePage::loadingChanged, this,
            &WebViewWithProgressIndicatorController::loadingChanged);
}

WebViewWithProgressIndicatorController::~WebViewWithProgressIndicatorController() = default;

void WebViewWithProgressIndicatorController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (url.isValid())
        m_webView->load(url);
}

// The engine names a page without a title after its address; the sheet shows nothing
// then.
void WebViewWithProgressIndicatorController::titleChanged(const QString& title)
{
    const QUrl page = m_webView->url();
    QString withoutScheme = page.toString(QUrl::RemoveScheme);
    if (withoutScheme.startsWith(QLatin1String("//")))
        withoutScheme = withoutScheme.mid(2);
    const bool isAddress = title == page.toString() || title == page.toDisplayString() || title == withoutScheme;
    m_titleLabel->setText(isAddress ? QString() : title);
}

void WebViewWithProgressIndicatorController::updateProgress(double estimatedProgress)
{
    const double percent = estimatedProgress * 100.0;
    if (percent == 100.0) {
        m_progressIndicator->hide();
        return;
    }
    m_progressIndicator->show();
    m_progressIndicator->setValue(int(percent));
}

void WebViewWithProgressIndicatorController::loadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_progressIndicator->hide();
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // A failed page would otherwise leave the bar showing its last value for good.
        KITLOG("web page failed to load: ", info.errorString().toStdString());
        m_progressIndicator->hide();
        break;
    default:
        break;
    }
}
