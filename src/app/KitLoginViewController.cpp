/*
 * Builds and drives the login card in two modes: a phone number with a verification code, and a QR
 * code whose scan is polled. setupViews lays out both forms once and wires every button and field.
 * The mode buttons go through clickSegementButton, which swaps the visible form and starts or
 * stops QR polling. Request answers hold the widget only through a QPointer, so an answer that
 * arrives after the widget is gone does nothing. Phone-mode state is m_didSendVerifyCode,
 * m_loginInFlight and the countdown timer; QR-mode state is m_qrInfoValue, m_pollInFlight, the
 * poll timer and m_qrPollingBag, which stopPolling resets together.
 */
#include "app/KitLoginViewController.h"
#include "app/settings/WebPageOpener.h"

#include "app/QRCodeImage.h"
#include "base/BuildSettings.h"
#include "base/MainQueue.h"
#include "foundation/account/UserAccountItem.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"
#include "uikit/Asset.h"
#include "uikit/controls/ToastView.h"
#include "uikit/fields/LoginInputTextFiled.h"
#include "uikit/fields/OnlyIntegerValueFormatter.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Writes a colour asset as a style-sheet rgba() with each channel from 0 to 255, so opaque white
// gives "rgba(255,255,255,255)".
QString colourText(const ColorAsset& asset)
{
    const QColor c = asset.color();
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The side of the shown QR code and of the loading picture, in logical pixels; the QR image is
// made much larger and then scaled down to this size.
constexpr int kQrDisplaySize = 120;

// Shown once a countdown ends; resetPhoneForm puts kGetCodeTitle back for a fresh form.
const QString kResendTitle = QStringLiteral("重新获取验证码");
const QString kGetCodeTitle = QStringLiteral("获取验证码");
// Shown under the QR code, and restored whenever a poll answer has code -1 or carries no integer
// code.
const QString kScanPrompt = QStringLiteral("请用 Sonquill App 扫描二维码");

// A hidden, borderless button that never takes focus; textChanged and fieldStatusChanged show it
// only while its field holds text.
QToolButton* makeClearButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Asset::icon_login_clear_input().image());
    button->setIconSize(QSize(16, 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    return button;
}

// Builds the frameless 14-pixel field used for both the phone number and the code, with its
// placeholder in the muted grey asset.
LoginInputTextFiled* makeDigitsField(QWidget* parent, const QString& placeholder, int digits, bool phone)
{
    auto* field = new LoginInputTextFiled(parent);
    field->isPhone = phone;
    field->setPlaceholderText(placeholder);
    // Digits only, at most so many: longer input and any other character are refused.
    auto* formatter = new OnlyIntegerValueFormatter(field);
    formatter->limitCount = digits;
    field->setValidator(formatter);
    field->setMaxLength(digits);
    field->setFrame(false);
    QFont font = field->font();
    font.setPixelSize(14);
    field->setFont(font);
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, Asset::Greytone_NormalD2().color());
    field->setPalette(palette);
    return field;
}

// Every box carries the same object name so that setFill's selector finds it; its 44-pixel height
// is copied to the field in fieldRow.
QFrame* makeBackBox(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("fieldBackBox"));
    box->setFixedHeight(44);
    return box;
}

// A field and its clear button in their rounded box. The field covers the whole box and
// draws the box's look itself (resting, focused with its ring, in error), so that no
// second, smaller frame shows inside the box; the buttons lie over its right end, where
// the text does not run.
QHBoxLayout* fieldRow(QFrame* box, LoginInputTextFiled* field, QToolButton* clear, int rightMargin)
{
    auto* fill = new QHBoxLayout(box);
    fill->setContentsMargins(0, 0, 0, 0);
    field->setFixedHeight(box->height());
    fill->addWidget(field);
    // This layout is set on the field itself, so adding the clear button here, and later the send
    // button, makes them children of the field; the stretch pushes them to its right end.
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, rightMargin, 0);
    row->setSpacing(4);
    row->addStretch(1);
    row->addWidget(clear);
    // A click anywhere on the rounded box puts the cursor into its field.
    box->setFocusProxy(field);
    // ClickFocus lets a click on the box take focus, which the focus proxy passes to the field.
    box->setFocusPolicy(Qt::ClickFocus);
    return row;
}

// Keeps the typed text clear of the buttons over the field's right end.
void reserveRoomFor(LoginInputTextFiled* field, int buttonsWidth)
{
    // The left margin of 4 keeps the text off the rounded edge; the right margin is the width the
    // caller gives for the buttons.
    field->setTextMargins(4, 0, buttonsWidth, 0);
}

void setFill(QFrame* box, const QColor& colour)
{
    // The #AARRGGBB form keeps the colour's alpha.
    box->setStyleSheet(QStringLiteral("#fieldBackBox { background: %1; border-radius: 8px; }").arg(colour.name(QColor::HexArgb)));
}

} // namespace

// Both timers are configured before setupViews. The countdown ticks once a second and the QR poll
// runs every two seconds; neither starts until a code is sent or QR mode is chosen.
KitLoginViewController::KitLoginViewController(QWidget* parent)
    : QWidget(parent)
    , m_qrPollingBag(std::make_unique<base::rx::DisposeBag>())
{
    setObjectName(QStringLiteral("KitLoginViewController"));
    m_countdownTimer.setInterval(1000);
    connect(&m_countdownTimer, &QTimer::timeout, this, &KitLoginViewController::countdownTick);
    m_pollTimer.setInterval(2000);
    connect(&m_pollTimer, &QTimer::timeout, this, &KitLoginViewController::pollScanLoginInfo);
    setupViews();
}

KitLoginViewController::~KitLoginViewController() = default;

// Lets tests shorten both timers; a running timer takes the new interval.
void KitLoginViewController::setTimingForTesting(std::chrono::milliseconds countdownTick,
                                                 std::chrono::milliseconds pollInterval)
{
    m_countdownTimer.setInterval(countdownTick);
    m_pollTimer.setInterval(pollInterval);
}

void KitLoginViewController::setupViews()
{
    // A plain QWidget subclass paints a style-sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#KitLoginViewController { background: %1; }").arg(colourText(Asset::Greytone_BG())));

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    m_loginBox = new QFrame(this);
    m_loginBox->setObjectName(QStringLiteral("loginBox"));
    // The card has a fixed size; the stretches above and below it, together with AlignHCenter,
    // keep it centred at any window size.
    m_loginBox->setFixedSize(400, 460);
    m_loginBox->setStyleSheet(QStringLiteral("#loginBox { background: white; border-radius: 16px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(m_loginBox);
    shadow->setOffset(0, 12);
    shadow->setBlurRadius(40);
    QColor shadowColour = Asset::Alwaystone_000().color();
    // The shadow uses the asset colour at 12 percent opacity.
    shadowColour.setAlphaF(0.12);
    shadow->setColor(shadowColour);
    m_loginBox->setGraphicsEffect(shadow);
    outer->addWidget(m_loginBox, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto* card = new QVBoxLayout(m_loginBox);
    card->setContentsMargins(40, 28, 40, 28);
    card->setSpacing(0);

    // Mode buttons.
    auto* modes = new QHBoxLayout();
    modes->setSpacing(24);
    // The checked look, bold with an underline in the emphasis colour, marks the current mode. The
    // two buttons are not grouped, so clickSegementButton keeps exactly one of them checked.
    auto modeButton = [this](const QString& title, const QString& name) {
        auto* button = new QToolButton(m_loginBox);
        button->setObjectName(name);
        button->setText(title);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; font-size: 14px; color: #8a8f99; padding: 4px 0; }"
                                             "QToolButton:checked { color: %1; font-weight: bold;"
                                             " border-bottom: 2px solid %1; }")
                                  .arg(colourText(Asset::Emphtone_Normal())));
        return button;
    };
    m_phoneModeButton = modeButton(QStringLiteral("验证码登录"), QStringLiteral("phoneSegementButton"));
    m_qrModeButton = modeButton(QStringLiteral("扫码登录"), QStringLiteral("qrSegementButton"));
    m_phoneModeButton->setChecked(true);
    modes->addWidget(m_phoneModeButton);
    modes->addWidget(m_qrModeButton);
    modes->addStretch(1);
    card->addLayout(modes);
    card->addSpacing(24);
    // A checkable button toggles before clicked fires, so clicking the already-checked mode
    // unchecks it and clickSegementButton checks it again; a click on the QR button while in QR
    // mode asks for a new code.
    connect(m_phoneModeButton, &QToolButton::clicked, this, [this] { clickSegementButton(m_phoneModeButton); });
    connect(m_qrModeButton, &QToolButton::clicked, this, [this] { clickSegementButton(m_qrModeButton); });

    m_titleLabel = new QLabel(QStringLiteral("手机验证码登录"), m_loginBox);
    m_titleLabel->setObjectName(QStringLiteral("segementTitleLabel"));
    m_titleLabel->setStyleSheet(
        QStringLiteral("font-size: 22px; font-weight: bold; color: %1;").arg(colourText(Asset::Greytone_NormalD7())));
    card->addWidget(m_titleLabel);
    card->addSpacing(24);

    // Phone form.
    m_phoneBox = new QWidget(m_loginBox);
    m_phoneBox->setObjectName(QStringLiteral("phoneInputBox"));
    auto* form = new QVBoxLayout(m_phoneBox);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    m_phoneBackBox = makeBackBox(m_phoneBox);
    m_phoneField = makeDigitsField(m_phoneBackBox, QStringLiteral("请输入手机号码"), kPhoneDigits, true);
    m_phoneField->setObjectName(QStringLiteral("phoneNumberTextFiled"));
    m_phoneClearButton = makeClearButton(m_phoneBackBox);
    fieldRow(m_phoneBackBox, m_phoneField, m_phoneClearButton, 10);
    // Right margin 10, plus 20 for the clear button and 4 of spacing, leaves 34 pixels free of
    // text.
    reserveRoomFor(m_phoneField, 10 + 20 + 4);
    form->addWidget(m_phoneBackBox);

    m_codeBackBox = makeBackBox(m_phoneBox);
    m_codeField = makeDigitsField(m_codeBackBox, QStringLiteral("请输入验证码"), kCodeDigits, false);
    m_codeField->setObjectName(QStringLiteral("verifyCodeTextFiled"));
    m_codeClearButton = makeClearButton(m_codeBackBox);
    // A smaller right margin of 6 than the phone row, since the send button follows the clear
    // button.
    QHBoxLayout* codeRow = fieldRow(m_codeBackBox, m_codeField, m_codeClearButton, 6);
    m_sendCodeButton = new QPushButton(kGetCodeTitle, m_codeBackBox);
    m_sendCodeButton->setObjectName(QStringLiteral("sendVerifyCodeButton"));
    m_sendCodeButton->setCursor(Qt::PointingHandCursor);
    m_sendCodeButton->setFocusPolicy(Qt::NoFocus);
    m_sendCodeButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                                   " font-size: 13px; padding: 0 6px; }"
                                                   "QPushButton:disabled { color: %2; }")
                                        .arg(colourText(Asset::Emphtone_Normal()), colourText(Asset::Greytone_NormalD2())));
    codeRow->addWidget(m_sendCodeButton);
    {
        // The button's widest text is the countdown's.
        QFont font = m_sendCodeButton->font();
        font.setPixelSize(13); // the button's style sheet
        const QFontMetrics metrics(font);
        int widest = 0;
        // Measures each title the button can show, using a two-digit number for the countdown, and
        // keeps the widest.
        for (const QString& text : {kGetCodeTitle, QStringLiteral("60s 后重新获取"), QStringLiteral("重新获取验证码")})
            widest = std::max(widest, metrics.horizontalAdvance(text));
        // Margin 6, clear button 20, spacing 4, the widest title, and 16 more to cover the
        // button's 6-pixel side padding; a 100-pixel title gives 146.
        reserveRoomFor(m_codeField, 6 + 20 + 4 + widest + 16);
    }
    form->addWidget(m_codeBackBox);

    m_errorLabel = new QLabel(m_phoneBox);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colourText(Asset::Errortone_Normal())));
    m_errorLabel->setFixedHeight(16);
    form->addWidget(m_errorLabel);
    form->addStretch(1);
    // One of the two forms shows at a time and takes the card's free height: the phone
    // form keeps the login button at the card's foot, the QR code sits in the middle.
    card->addWidget(m_phoneBox, 1);

    // QR area.
    m_qrContainer = new QWidget(m_loginBox);
    m_qrContainer->setObjectName(QStringLiteral("qrContainerView"));
    auto* qr = new QVBoxLayout(m_qrContainer);
    qr->setContentsMargins(0, 0, 0, 0);
    qr->setSpacing(12);
    m_qrImageView = new QLabel(m_qrContainer);
    m_qrImageView->setObjectName(QStringLiteral("qrImageView"));
    m_qrImageView->setFixedSize(kQrDisplaySize, kQrDisplaySize);
    m_qrImageView->setAlignment(Qt::AlignCenter);
    m_qrImageView->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colourText(Asset::Greytone_NormalD2())));
    m_qrLabel = new QLabel(kScanPrompt, m_qrContainer);
    m_qrLabel->setObjectName(QStringLiteral("qrLabel"));
    m_qrLabel->setAlignment(Qt::AlignCenter);
    m_qrLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(colourText(Asset::Greytone_NormalD7())));
    qr->addStretch(1);
    qr->addWidget(m_qrImageView, 0, Qt::AlignHCenter);
    qr->addWidget(m_qrLabel);
    qr->addStretch(1);
    card->addWidget(m_qrContainer, 1);

    m_loginButton = new QPushButton(QStringLiteral("登录"), m_loginBox);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    // The same 44-pixel height as the field boxes.
    m_loginButton->setFixedHeight(44);
    m_loginButton->setCursor(Qt::PointingHandCursor);
    m_loginButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                                " border-radius: 8px; font-size: 15px; }"
                                                "QPushButton:disabled { background: %2; }")
                                     .arg(colourText(Asset::Emphtone_Normal()), colourText(Asset::Emphtone_NormalL1())));
    card->addWidget(m_loginButton);
    card->addSpacing(16);
    connect(m_loginButton, &QPushButton::clicked, this, &KitLoginViewController::clickLoginButton);

    // Agreement: a check box and the two links.
    m_agreementBox = new QWidget(m_loginBox);
    m_agreementBox->setObjectName(QStringLiteral("privateCheckBox"));
    auto* agreement = new QHBoxLayout(m_agreementBox);
    agreement->setContentsMargins(0, 0, 0, 0);
    agreement->setSpacing(0);
    // The check box carries the plain words, so that a click on them ticks it; the
    // links follow it.
    m_agreementCheck = new QCheckBox(QStringLiteral("我已阅读并同意"), m_agreementBox);
    m_agreementCheck->setObjectName(QStringLiteral("checkPrivicyLabel"));
    m_agreementCheck->setCursor(Qt::PointingHandCursor);
    m_agreementCheck->setStyleSheet(
        QStringLiteral("QCheckBox { font-size: 12px; color: %1; }").arg(colourText(Asset::Greytone_NormalD7())));
    auto* agreementText = new QLabel(m_agreementBox);
    agreementText->setTextFormat(Qt::RichText);
    // The hrefs are only tags read by the linkActivated handler; the label does not open them
    // itself. %1 is the grey of the plain word and %2 the emphasis colour of both links.
    agreementText->setText(QStringLiteral("<a href='agreement' style='font-size:12px; color:%2; text-decoration:none'>"
                                          " 用户协议 </a>"
                                          "<span style='font-size:12px; color:%1'>和</span>"
                                          "<a href='privacy' style='font-size:12px; color:%2; text-decoration:none'>"
                                          " 隐私政策 </a>")
                               .arg(colourText(Asset::Greytone_NormalD7()), colourText(Asset::Emphtone_Normal())));
    connect(agreementText, &QLabel::linkActivated, this, [this](const QString& link) {
        // Any link other than "agreement" opens the privacy page.
        if (link == QStringLiteral("agreement"))
            clickUserPrivacy();
        else
            clickPolicePrivacy();
    });
    agreement->addStretch(1);
    agreement->addWidget(m_agreementCheck);
    agreement->addWidget(agreementText);
    agreement->addStretch(1);
    card->addWidget(m_agreementBox);

    // Field behaviour: the fields report focus and errors; the screen colours their boxes.
    connect(m_phoneField, &QLineEdit::textChanged, this, [this] { textChanged(m_phoneField); });
    connect(m_codeField, &QLineEdit::textChanged, this, [this] { textChanged(m_codeField); });
    for (LoginInputTextFiled* field : {m_phoneField, m_codeField}) {
        // The subscription lives in m_bag and reaches this widget only through a QPointer, so a
        // status sent after the widget is gone does nothing.
        QPointer<KitLoginViewController> self(this);
        field->statusChangeSubject
            .subscribe([self, field](const LoginInputStatus& status) {
                if (self)
                    self->fieldStatusChanged(field, status);
            })
            .disposed(m_bag);
    }
    // clear() already fires textChanged; the explicit hide and update give the same result at
    // once.
    connect(m_phoneClearButton, &QToolButton::clicked, this, [this] {
        m_phoneField->clear();
        m_phoneClearButton->hide();
        updateLoginButtonEnable();
    });
    connect(m_codeClearButton, &QToolButton::clicked, this, [this] {
        m_codeField->clear();
        m_codeClearButton->hide();
        updateLoginButtonEnable();
        // Selecting the field again clears an error shown under it.
        m_codeField->statusChangeSubject.onNext(LoginInputStatus::selected());
    });
    connect(m_sendCodeButton, &QPushButton::clicked, this, &KitLoginViewController::sendVerifyCodeTapped);

    // Gives both boxes their resting fill, disables the login button and shows phone mode; until a
    // field reported its status, the boxes would otherwise have no fill.
    fieldStatusChanged(m_phoneField, LoginInputStatus::disSelected());
    fieldStatusChanged(m_codeField, LoginInputStatus::disSelected());
    updateLoginButtonEnable();
    showPhoneMode();
}

void KitLoginViewController::textChanged(LoginInputTextFiled* field)
{
    // Any field other than the phone field is treated as the code field.
    QToolButton* clear = field == m_phoneField ? m_phoneClearButton : m_codeClearButton;
    clear->setVisible(!field->text().isEmpty());
    updateLoginButtonEnable();
}

KitLoginViewController::FieldStatus KitLoginViewController::fieldStatus(const QLineEdit* field) const
{
    // The same rule: anything but the phone field reports the code field's status.
    return field == m_phoneField ? m_phoneStatus : m_codeStatus;
}

void KitLoginViewController::fieldStatusChanged(LoginInputTextFiled* field, const LoginInputStatus& status)
{
    // The only place that records a field's status, fills its box and decides whether its clear
    // button shows. Losing focus hides the clear button even when the field holds text.
    const bool phone = field == m_phoneField;
    QFrame* box = phone ? m_phoneBackBox : m_codeBackBox;
    QToolButton* clear = phone ? m_phoneClearButton : m_codeClearButton;
    FieldStatus& current = phone ? m_phoneStatus : m_codeStatus;
    switch (status.kind) {
    case LoginInputStatus::Kind::Selected:
        current = FieldStatus::selected;
        setFill(box, Asset::Greytone_Normal().color());
        clear->setVisible(!field->text().isEmpty());
        break;
    case LoginInputStatus::Kind::DisSelected:
        current = FieldStatus::disSelected;
        setFill(box, Asset::Greytone_BG().color());
        clear->hide();
        break;
    case LoginInputStatus::Kind::ErrorAndSelected:
        current = FieldStatus::errorAndSelected;
        setFill(box, Asset::Errortone_NormalL2().color());
        clear->setVisible(!field->text().isEmpty());
        break;
    }
    // Only the code field owns the error label; a phone-field error colours its box but shows no
    // text.
    if (!phone) {
        const bool error = status.kind == LoginInputStatus::Kind::ErrorAndSelected;
        m_errorLabel->setText(error ? status.errorStr : QString());
        m_errorLabel->setVisible(error);
    }
}

void KitLoginViewController::updateLoginButtonEnable()
{
    // Both fields must hold exactly their full number of digits, and no login may be awaiting an
    // answer; a phone number one digit short keeps the button disabled.
    m_loginButton->setEnabled(!m_loginInFlight && m_phoneField->text().size() == kPhoneDigits
                              && m_codeField->text().size() == kCodeDigits);
}

void KitLoginViewController::showPhoneMode()
{
    // m_qrMode is what showEvent reads to decide whether to fetch a new code.
    m_qrMode = false;
    m_loginButton->show();
    m_qrContainer->hide();
    m_phoneBox->show();
    m_agreementBox->show();
}

void KitLoginViewController::showQRMode()
{
    m_qrMode = true;
    m_qrContainer->show();
    m_phoneBox->hide();
    m_agreementBox->hide();
    // The login button is hidden in QR mode; clickLoginButton also requires phone mode.
    m_loginButton->hide();
}

void KitLoginViewController::sendVerifyCodeTapped()
{
    // Does nothing until the phone number has all its digits.
    if (m_phoneField->text().size() != kPhoneDigits)
        return;
    // One request at a time, and none while the countdown runs: a new code is offered
    // only once the button reads "重新获取验证码" again.
    if (m_didSendVerifyCode || m_countdownTimer.isActive())
        return;
    requestVerifyCode();
}

void KitLoginViewController::requestVerifyCode()
{
    // The flag and the disabled button block a second tap until the answer comes.
    m_didSendVerifyCode = true;
    m_sendCodeButton->setEnabled(false);
    QPointer<KitLoginViewController> self(this);
    requestLoginVerifyCode(m_phoneField->text().toStdString())
        .subscribe(
            [self](const ApiVoid&) {
                if (!self)
                    return;
                self->startCountdown();
                // startCountdown runs while the flag is still set, so the button stays disabled;
                // when stopCountdown runs later the flag is false and the button is enabled.
                ToastView::makeToast(self, QStringLiteral("已发送验证码"), ToastDisplayStyle::success);
                self->m_didSendVerifyCode = false;
            },
            [self](base::rx::Error error) {
                if (!self)
                    return;
                const std::string text = errorMessage(error);
                // An error message containing "010102" ends any running countdown at once, leaving
                // the resend title; other errors leave a running countdown alone.
                if (text.find("010102") != std::string::npos)
                    self->stopCountdown();
                ToastView::makeToast(self, QString::fromStdString(text), ToastDisplayStyle::error);
                self->m_didSendVerifyCode = false;
                // Re-enabled only when no countdown is holding the button disabled.
                if (!self->m_countdownTimer.isActive())
                    self->m_sendCodeButton->setEnabled(true);
            })
        .disposed(m_bag);
}

void KitLoginViewController::startCountdown()
{
    // Calling countdownTick directly shows the first number without waiting a second.
    m_countdownValue = 0;
    m_sendCodeButton->setEnabled(false);
    m_countdownTimer.start();
    countdownTick();
}

void KitLoginViewController::countdownTick()
{
    // n counts ticks from 0. If kCountdownSeconds were 60, the button would read 60s, 59s and so
    // on, and the tick with n = 60, about 60 seconds after the start, would stop the countdown and
    // show the resend title.
    const int n = m_countdownValue++;
    m_sendCodeButton->setText(QStringLiteral("%1s 后重新获取").arg(kCountdownSeconds - n));
    if (n >= kCountdownSeconds)
        stopCountdown();
}

void KitLoginViewController::stopCountdown()
{
    // Also called when no countdown is running. The button is enabled only while no code request
    // is awaiting its answer.
    m_countdownTimer.stop();
    m_sendCodeButton->setText(kResendTitle);
    m_sendCodeButton->setEnabled(!m_didSendVerifyCode);
}

void KitLoginViewController::clickLoginButton()
{
    // The agreement is checked before the mode and the in-flight flag, so an unticked box always
    // gets its toast.
    if (!m_agreementCheck->isChecked()) {
        ToastView::makeToast(this, QStringLiteral("请阅读并同意用户协议和隐私条款"), ToastDisplayStyle::error);
        return;
    }
    if (!m_phoneModeButton->isChecked() || m_loginInFlight)
        return;
    loginWithPhone();
}

void KitLoginViewController::loginWithPhone()
{
    // Disables the button through updateLoginButtonEnable until either answer clears the flag.
    m_loginInFlight = true;
    updateLoginButtonEnable();
    QPointer<KitLoginViewController> self(this);
    requestLogin(m_phoneField->text().toStdString(), m_codeField->text().toStdString())
        .subscribe(
            [self](const UserAccountItem& item) {
                if (!self)
                    return;
                self->m_loginInFlight = false;
                // A success clears both fields and ends the countdown before the account is
                // updated.
                self->resetPhoneForm();
                // The description leaves the tokens out and masks the phone number.
                KITLOG(item.jsonDescription());
                ToastView::makeToast(self, QStringLiteral("登录成功！"), ToastDisplayStyle::success);
                UserAccountManager::shared().updateUserInfo(item);
            },
            [self](base::rx::Error error) {
                if (!self)
                    return;
                self->m_loginInFlight = false;
                const std::string text = errorMessage(error);
                KITLOG(text);
                // The failure goes through the code field's subject, so fieldStatusChanged colours
                // that box and puts the message in the error label.
                self->m_codeField->statusChangeSubject.onNext(
                    LoginInputStatus::errorAndSelected(QString::fromStdString(text)));
                self->updateLoginButtonEnable();
            })
        .disposed(m_bag);
}

void KitLoginViewController::resetPhoneForm()
{
    // Each clear fires textChanged, which hides that field's clear button and updates the login
    // button.
    m_phoneField->clear();
    m_codeField->clear();
    stopCountdown();
    // stopCountdown leaves the resend title; this restores the first-time title for a fresh form.
    m_sendCodeButton->setText(kGetCodeTitle);
    updateLoginButtonEnable();
}

void KitLoginViewController::clickSegementButton(QToolButton* sender)
{
    if (sender == m_qrModeButton) {
        m_phoneModeButton->setChecked(false);
        m_titleLabel->setText(QStringLiteral("扫描二维码快速登录"));
        // stopPolling first drops the old code's id and pending answers, then the poll timer
        // starts; polls skip until makeQRCodeImage stores the new id.
        stopPolling();
        m_pollTimer.start();
        // The id request goes with the poll, so that a late answer for an older code
        // never replaces a newer one.
        QPointer<KitLoginViewController> self(this);
        // A failed id request is ignored, so the id stays empty and the running timer's polls keep
        // skipping until QR mode is chosen again.
        Endpoint<nlohmann::json>("POST", "user/login/scan/uuid", "", std::nullopt)
            .modelRequest()
            .subscribe(
                [self](const nlohmann::json& result) {
                    if (self)
                        self->makeQRCodeImage(result);
                },
                [](base::rx::Error) {})
            .disposed(*m_qrPollingBag);
        showQRMode();
        sender->setChecked(true);
        return;
    }
    // Any other sender, including nullptr, means phone mode: polling stops and the QR id is
    // cleared.
    stopPolling();
    m_qrModeButton->setChecked(false);
    m_titleLabel->setText(QStringLiteral("手机验证码登录"));
    showPhoneMode();
    if (sender != nullptr)
        sender->setChecked(true);
}

void KitLoginViewController::stopPolling()
{
    m_pollTimer.stop();
    // A new bag replaces the one holding this code's id request and polls. The in-flight flag is
    // cleared here so that a poll whose answer is no longer handled cannot leave it true and block
    // every later poll.
    m_qrPollingBag = std::make_unique<base::rx::DisposeBag>();
    m_pollInFlight = false;
    m_qrInfoValue.clear();
}

void KitLoginViewController::makeQRCodeImage(const nlohmann::json& result)
{
    // The poll id is the string under "value"; an answer that is not an object, or whose value is
    // missing or not a string, gives an empty id, and polls then skip.
    const auto value = result.is_object() ? result.find("value") : result.end();
    m_qrInfoValue = value != result.end() && value->is_string() ? value->get<std::string>() : std::string();
    // The QR code carries the whole answer as indented JSON, not just the id, drawn at 600 pixels.
    const QString text = QString::fromStdString(result.dump(2));
    const QImage image = QRCodeImage::make(text, 600);
    if (image.isNull()) {
        KITLOG("Create QRCode image failed!");
        return;
    }
    KITLOG("Create QRCode image success", QStringLiteral("QImage(%1x%2)").arg(image.width()).arg(image.height()));
    QPointer<KitLoginViewController> self(this);
    // The view is updated in a later call on the main queue, with the QPointer checked again,
    // since the widget may be gone by then.
    base::MainQueue::async([self, image] {
        if (!self)
            return;
        self->m_qrCodeImage = image;
        // Scaled to the display size times the screen's pixel ratio and tagged with that ratio, so
        // at ratio 2 a 240-by-240 pixmap fills the 120-pixel view sharply.
        const qreal ratio = self->devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(kQrDisplaySize, kQrDisplaySize) * ratio,
                                                         Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        self->m_qrImageView->setPixmap(pixmap);
        self->m_qrLabel->setText(kScanPrompt);
    });
}

void KitLoginViewController::pollScanLoginInfo()
{
    // Polls run one at a time: an answer is handled before the next question goes.
    if (m_qrInfoValue.empty() || m_pollInFlight)
        return;
    m_pollInFlight = true;
    QPointer<KitLoginViewController> self(this);
    requestScanLoginInfo(m_qrInfoValue)
        .subscribe(
            [self](const nlohmann::json& result) {
                if (!self)
                    return;
                // The flag is cleared before handling, so the next tick may poll again unless
                // handling stops polling.
                self->m_pollInFlight = false;
                self->handleScanLoginInfo(result);
            },
            [self](base::rx::Error error) {
                if (!self)
                    return;
                self->m_pollInFlight = false;
                self->handleScanLoginError(error);
            })
        .disposed(*m_qrPollingBag);
}

void KitLoginViewController::handleScanLoginInfo(const nlohmann::json& result)
{
    // Only an integer "code" is read; any other answer shows the scan prompt again.
    const auto code = result.is_object() ? result.find("code") : result.end();
    if (code == result.end() || !code->is_number_integer()) {
        m_qrLabel->setText(kScanPrompt);
        return;
    }
    switch (code->get<int64_t>()) {
    case 1: {
        m_qrLabel->setText(QStringLiteral("登录成功"));
        UserAccountItem item;
        try {
            // If "data" fails to decode, the error is logged and polling continues, while the
            // label still shows the success text.
            item = UserAccountItem::decode(result.value("data", nlohmann::json()));
        } catch (const std::exception& error) {
            KITLOG(error.what());
            return;
        }
        // Polling stops before the account is updated, and the loading picture covers the code
        // that was used.
        stopPolling();
        showLoadingImage();
        UserAccountManager::shared().updateUserInfo(item);
        return;
    }
    case 0:
        m_qrLabel->setText(QStringLiteral("登录中..."));
        return;
    case -1:
        m_qrLabel->setText(kScanPrompt);
        return;
    // Other codes change nothing, and the next tick polls again.
    default:
        return;
    }
}

void KitLoginViewController::handleScanLoginError(const base::rx::Error& error)
{
    const auto failure = networkError(error);
    // Only a network error carrying code "010301" is acted on; every other failure is ignored and
    // the next tick polls again.
    if (!failure || failure->errorCode != "010301")
        return;
    showLoadingImage();
    ToastView::makeToast(this, QStringLiteral("二维码失效, 请重新扫描"), ToastDisplayStyle::error);
    // Treated as a click on the QR button: polling stops and a new code is requested, with the
    // loading picture shown until the new code arrives.
    clickSegementButton(m_qrModeButton);
}

void KitLoginViewController::showLoadingImage()
{
    // Scaled to the same display size as the QR code, so the view does not change size.
    m_qrImageView->setPixmap(Asset::icon_login_loading().image().pixmap(QSize(kQrDisplaySize, kQrDisplaySize)));
}

void KitLoginViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Back on screen in QR mode: a new code, since the old one may have expired.
    if (m_qrMode && !m_pollTimer.isActive())
        clickSegementButton(m_qrModeButton);
}

void KitLoginViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nobody can scan a code that is not on screen.
    stopPolling();
}

void KitLoginViewController::clickUserPrivacy()
{
    KITLOG("点击用户协议");
    openWebPage(QStringLiteral("/pages/agreement.html"));
}

void KitLoginViewController::clickPolicePrivacy()
{
    KITLOG("点击隐私政策");
    openWebPage(QStringLiteral("/pages/privacy.html"));
}

// Both links go through WebPageOpener with a site path, and this widget is passed along with it.
void KitLoginViewController::openWebPage(const QString& path)
{
    WebPageOpener::open(path, this);
}

