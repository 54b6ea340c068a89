#pragma once

#include "base/rx/Rx.h"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

class LoginInputTextFiled;
struct LoginInputStatus;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The screen the main window shows while nobody is signed in. It signs in by phone
// number and SMS code, or by a QR code that the phone application scans while the
// screen polls the server. A sign-in ends in UserAccountManager::updateUserInfo, and
// the launch routing takes the window on from there.
class KitLoginViewController : public QWidget {
    Q_OBJECT
public:
    // What a field's background shows.
    enum class FieldStatus { selected, disSelected, errorAndSelected };

    static constexpr int kCountdownSeconds = 60;
    static constexpr int kPhoneDigits = 11;
    static constexpr int kCodeDigits = 6;

    explicit KitLoginViewController(QWidget* parent = nullptr);
    ~KitLoginViewController() override;

    // Tests run the timers faster; the defaults are one second and two seconds.
    void setTimingForTesting(std::chrono::milliseconds countdownTick, std::chrono::milliseconds pollInterval);

    // The controls, for the window and for tests.
    LoginInputTextFiled* phoneNumberTextFiled() const { return m_phoneField; }
    LoginInputTextFiled* verifyCodeTextFiled() const { return m_codeField; }
    QPushButton* sendVerifyCodeButton() const { return m_sendCodeButton; }
    QPushButton* loginButton() const { return m_loginButton; }
    QCheckBox* checkPrivicyLabel() const { return m_agreementCheck; }
    QToolButton* phoneSegementButton() const { return m_phoneModeButton; }
    QToolButton* qrSegementButton() const { return m_qrModeButton; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* qrImageView() const { return m_qrImageView; }
    QLabel* qrLabel() const { return m_qrLabel; }
    QLabel* segementTitleLabel() const { return m_titleLabel; }
    QWidget* qrContainerView() const { return m_qrContainer; }
    QWidget* phoneInputBox() const { return m_phoneBox; }
    // The login id of the QR code shown, "" before one arrived.
    const std::string& qrInfoValue() const { return m_qrInfoValue; }
    // The QR code as generated, before it is scaled for the screen.
    const QImage& qrCodeImage() const { return m_qrCodeImage; }
    bool isCountingDown() const { return m_countdownTimer.isActive(); }
    bool isPolling() const { return m_pollTimer.isActive(); }
    FieldStatus fieldStatus(const QLineEdit* field) const;

    void clickSegementButton(QToolButton* sender);
    void clickLoginButton();
    void sendVerifyCodeTapped();
    void updateLoginButtonEnable();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupViews();
    void showPhoneMode();
    void showQRMode();
    void requestVerifyCode();
    void startCountdown();
    void countdownTick();
    void stopCountdown();
    void loginWithPhone();
    void resetPhoneForm();
    void makeQRCodeImage(const nlohmann::json& result);
    void pollScanLoginInfo();
    void handleScanLoginInfo(const nlohmann::json& result);
    void handleScanLoginError(const base::rx::Error& error);
    void stopPolling();
    void showLoadingImage();
    void fieldStatusChanged(LoginInputTextFiled* field, const LoginInputStatus& status);
    void textChanged(LoginInputTextFiled* field);
    void clickUserPrivacy();
    void clickPolicePrivacy();
    void openWebPage(const QString& path);

    QFrame* m_loginBox = nullptr;
    QToolButton* m_phoneModeButton = nullptr;
    QToolButton* m_qrModeButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    QWidget* m_phoneBox = nullptr;
    QFrame* m_phoneBackBox = nullptr;
    QFrame* m_codeBackBox = nullptr;
    LoginInputTextFiled* m_phoneField = nullptr;
    LoginInputTextFiled* m_codeField = nullptr;
    QToolButton* m_phoneClearButton = nullptr;
    QToolButton* m_codeClearButton = nullptr;
    QPushButton* m_sendCodeButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_loginButton = nullptr;
    QWidget* m_agreementBox = nullptr;
    QCheckBox* m_agreementCheck = nullptr;
    QWidget* m_qrContainer = nullptr;
    QLabel* m_qrImageView = nullptr;
    QLabel* m_qrLabel = nullptr;

    FieldStatus m_phoneStatus = FieldStatus::disSelected;
    FieldStatus m_codeStatus = FieldStatus::disSelected;

    base::rx::DisposeBag m_bag;
    std::unique_ptr<base::rx::DisposeBag> m_qrPollingBag;
    std::string m_qrInfoValue;
    QImage m_qrCodeImage;
    bool m_didSendVerifyCode = false;
    bool m_loginInFlight = false;
    bool m_pollInFlight = false;
    bool m_qrMode = false;

    QTimer m_countdownTimer;
    int m_countdownValue = 0;
    QTimer m_pollTimer;
};
