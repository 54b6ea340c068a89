#include "uikit/controls/KitPlainAlertController.h"

#include "uikit/Asset.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/helpers/TextWrapBalance.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

KitPlainAlertController::KitPlainAlertController(QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
{
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("KitPlainAlertController"));
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Asset::Greytone_BG().color());
    setPalette(colors);
    setFixedWidth(360);

    m_titleLabel = new QLabel(QStringLiteral("提示"));
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));

    m_contentLabel = new QLabel;
    QFont contentFont = m_contentLabel->font();
    contentFont.setPixelSize(13);
    m_contentLabel->setFont(contentFont);
    m_contentLabel->setWordWrap(true);
    m_contentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_contentLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD5().color().name()));
    // A long message scrolls inside the sheet instead of pushing the buttons off screen.
    m_contentScroll = new QScrollArea;
    m_contentScroll->setWidget(m_contentLabel);
    m_contentScroll->setWidgetResizable(true);
    m_contentScroll->setFrameShape(QFrame::NoFrame);
    m_contentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentScroll->setFocusPolicy(Qt::NoFocus);
    m_contentScroll->viewport()->setAutoFillBackground(false);
    m_contentLabel->setAutoFillBackground(false);

    m_closeButton = new MouseEffectCloseButton;
    m_cancelButton = new SimpleBackImageButton(QString());
    m_cancelButton->setCustomType(SimpleBackImageType::ant_sec);
    m_cancelButton->setTitleColor(Asset::Greytone_NormalD7().color());
    m_okButton = new SimpleBackImageButton(QStringLiteral("确定"));
    m_okButton->setCustomType(SimpleBackImageType::ant_main);
    for (SimpleBackImageButton* button : {m_cancelButton, m_okButton})
        button->setMinimumSize(96, 32);

    auto* header = new QHBoxLayout;
    header->addWidget(m_titleLabel, 1);
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 16, 20);
    layout->setSpacing(16);
    layout->addLayout(header);
    layout->addWidget(m_contentScroll);
    layout->addLayout(buttons);

    connect(m_okButton, &QAbstractButton::clicked, this, &KitPlainAlertController::okButtonClick);
    connect(m_cancelButton, &QAbstractButton::clicked, this, &KitPlainAlertController::cancelButtonClick);
    connect(m_closeButton, &QAbstractButton::clicked, this, &KitPlainAlertController::closeButtonClick);
}

void KitPlainAlertController::viewDidLoad()
{
    if (okButtonBackType)
        m_okButton->setCustomType(*okButtonBackType);
    if (okButtonTitleColor)
        m_okButton->setTitleColor(*okButtonTitleColor);
    if (cancelButtonBackType)
        m_cancelButton->setCustomType(*cancelButtonBackType);
    if (cancelButtonTitleColor)
        m_cancelButton->setTitleColor(*cancelButtonTitleColor);
    if (!alertTitle.isEmpty())
        m_titleLabel->setText(alertTitle);
    if (!content.isEmpty())
        m_contentLabel->setText(content);
    if (!okButtonTitle.isEmpty())
        m_okButton->setText(okButtonTitle);
    if (!cancelButtonTitle.isEmpty())
        m_cancelButton->setText(cancelButtonTitle);
}

void KitPlainAlertController::layOut()
{
    if (!m_loaded) {
        m_loaded = true;
        viewDidLoad();
    }
    fitMessage();
}

void KitPlainAlertController::open()
{
    layOut();
    QDialog::open();
    // OK is the default button: the keyboard starts on it and Return takes it.
    m_okButton->setFocus(Qt::OtherFocusReason);
}

void KitPlainAlertController::fitMessage()
{
    // The message area is as tall as the text, up to kMaximumMessageHeight; beyond that
    // it scrolls. Whether it scrolls is decided here, once, from the text at the area's
    // width: left to the scroll area, a scroll bar shown while the sheet is still being
    // laid out (its viewport not yet at its width) would stay, since the text then wraps
    // narrower beside it and needs the bar it made room for.
    const QMargins margins = layout()->contentsMargins();
    const int areaWidth = 360 - margins.left() - margins.right();
    const auto heightAt = [this](int width) {
        // The message keeps its last line from holding a lone character, and its words
        // whole: it wraps a little narrower where that moves a few more characters down.
        const int wrapWidth = TextWrapBalance::widthWithoutOrphans(m_contentLabel->text(), m_contentLabel->font(), width,
                                                                   TextWrapBalance::kMinimumLastLineLetters, true);
        m_contentLabel->setContentsMargins(0, 0, width - wrapWidth, 0);
        return m_contentLabel->heightForWidth(width);
    };
    int textHeight = heightAt(areaWidth);
    const bool scrolls = textHeight > kMaximumMessageHeight;
    if (scrolls)
        textHeight = heightAt(areaWidth - m_contentScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                                                m_contentScroll->verticalScrollBar()));
    m_contentScroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_contentScroll->setFixedHeight(std::clamp(textHeight, 0, kMaximumMessageHeight));
    adjustSize();
}

void KitPlainAlertController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A button the user moved to with Tab answers for itself; otherwise OK.
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        if (focused == m_cancelButton || focused == m_closeButton)
            focused->click();
        else
            m_okButton->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void KitPlainAlertController::okButtonClick()
{
    finish(true);
}

void KitPlainAlertController::cancelButtonClick()
{
    finish(false);
}

void KitPlainAlertController::closeButtonClick()
{
    finish(false);
}

void KitPlainAlertController::reject()
{
    finish(false);
}

// The sheet goes first, so the closure may open another sheet at once.
void KitPlainAlertController::finish(bool ok)
{
    if (m_finished)
        return;
    m_finished = true;
    done(ok ? QDialog::Accepted : QDialog::Rejected);
    if (clickBlock)
        clickBlock(ok);
}
