#include "AppShellFixture.h"
#include "app/QRencodeLibrary.h"
#include "app/settings/WebPageOpener.h"

#include "base/UserDefaults.h"
#include "base/xlog/XlogCrypto.h"
#include "foundation/log/LogHelper.h"
#include "uikit/controls/ToastView.h"
#include "uikit/fields/LoginInputTextFiled.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>

using namespace apptest;
using Reply = FakeBusinessApi::Reply;
using namespace std::chrono_literals;

namespace {

// Every toast shown on a screen, kept after the toast itself has gone.
class ToastRecorder : public QObject {
public:
    struct Shown {
        QString message;
        ToastDisplayStyle style;
        QPointer<ToastView> toast;
    };
    std::vector<Shown> shown;

    QStringList messages() const
    {
        QStringList all;
        for (const auto& toast : shown)
            all.push_back(toast.message);
        return all;
    }
    QString last() const { return shown.empty() ? QString() : shown.back().message; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            if (auto* toast = qobject_cast<ToastView*>(static_cast<QChildEvent*>(event)->child()))
                shown.push_back({toast->message(), toast->style(), toast});
        return false;
    }
};

} // namespace

class LoginScreen : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        // The guide was finished before: a sign-in goes to the main screen.
        UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
        server->script("user/login", Reply::success(accountJson()));
        launch();
        login = delegate->loginVC();
        ASSERT_EQ(window->contentViewController(), login);
        login->installEventFilter(&toasts);
    }
    void TearDown() override
    {
        if (login)
            login->removeEventFilter(&toasts);
        AppShell::TearDown();
    }

    void type(QLineEdit* field, const QString& text) { QTest::keyClicks(field, text); }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    std::string lastParam(const std::string& path, const char* name) const
    {
        const auto requests = server->requestsFor(path);
        return requests.empty() ? std::string() : requests.back().body["param"].value(name, std::string());
    }

    KitLoginViewController* login = nullptr;
    ToastRecorder toasts;
};

TEST_F(LoginScreen, PhoneLoginRunsFromCodeToMainScreen)
{
    server->script("base/config/bizall", Reply::success({{"user_config", {{"auto_backup", true}}}}));
    login->setTimingForTesting(25ms, 2s);

    // Ten digits: no code, no login.
    type(login->phoneNumberTextFiled(), "1381234567");
    click(login->sendVerifyCodeButton());
    pump(100);
    EXPECT_EQ(requestsFor("verifycode/login/issue"), 0u);
    EXPECT_FALSE(login->loginButton()->isEnabled());
    // A twelfth digit and letters are refused.
    type(login->phoneNumberTextFiled(), "8x9");
    EXPECT_EQ(login->phoneNumberTextFiled()->text(), kPhone);

    click(login->sendVerifyCodeButton());
    ASSERT_TRUE(waitFor([&] { return requestsFor("verifycode/login/issue") == 1; }));
    EXPECT_EQ(lastParam("verifycode/login/issue", "caller"), kPhone);

    // The countdown titles, one a tick, from 60 down, then the offer to ask again. A
    // second tap meanwhile sends nothing.
    std::vector<QString> titles;
    bool tappedAgain = false;
    QElapsedTimer countdown;
    countdown.start();
    ASSERT_TRUE(waitFor(
        [&] {
            const QString title = login->sendVerifyCodeButton()->text();
            if (titles.empty() || titles.back() != title)
                titles.push_back(title);
            if (!tappedAgain && titles.size() == 5) {
                tappedAgain = true;
                login->sendVerifyCodeTapped();
                click(login->sendVerifyCodeButton());
            }
            return title == QStringLiteral("重新获取验证码");
        },
        60000));
    EXPECT_GE(countdown.elapsed(), 60 * 25 - 25) << "sixty ticks of 25 ms";
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown[0].message, QStringLiteral("已发送验证码"));
    EXPECT_EQ(toasts.shown[0].style, ToastDisplayStyle::success);
    std::vector<QString> expected;
    for (int n = 60; n >= 1; --n)
        expected.push_back(QStringLiteral("%1s 后重新获取").arg(n));
    expected.push_back(QStringLiteral("重新获取验证码"));
    titles.erase(std::remove(titles.begin(), titles.end(), QStringLiteral("获取验证码")), titles.end());
    // Polling can miss ticks when the machine is busy (the first ones too, before the
    // first poll), so what was seen must be the countdown in order with nothing foreign,
    // ending with the offer to ask again.
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), expected.back());
    auto next = expected.begin();
    for (const QString& title : titles) {
        next = std::find(next, expected.end(), title);
        ASSERT_NE(next, expected.end()) << "out of order or unknown: " << title.toStdString();
        ++next;
    }
    EXPECT_EQ(requestsFor("verifycode/login/issue"), 1u);

    // Login with the agreement not ticked: a message, no request.
    type(login->verifyCodeTextFiled(), "2468101");
    EXPECT_EQ(login->verifyCodeTextFiled()->text(), "246810");
    ASSERT_TRUE(login->loginButton()->isEnabled());
    click(login->loginButton());
    EXPECT_EQ(toasts.last(), QStringLiteral("请阅读并同意用户协议和隐私条款"));
    EXPECT_EQ(toasts.shown.back().style, ToastDisplayStyle::error);
    pump(100);
    EXPECT_EQ(requestsFor("user/login"), 0u);

    const double before = double(std::time(nullptr));
    login->checkPrivicyLabel()->setChecked(true);
    EXPECT_TRUE(window->appMainViewController.isNull()) << "the main screen is built with the sign-in";
    click(login->loginButton());
    ASSERT_TRUE(waitFor([&] { return !window->appMainViewController.isNull(); }));
    EXPECT_EQ(window->contentViewController(), window->appMainViewController);
    EXPECT_EQ(window->appMainViewController, delegate->mainVC());
    const auto request = server->requestsFor("user/login");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].body["param"], (nlohmann::json{{"caller", kPhone}, {"verifycode", "246810"}, {"logintype", "0"}}));
    EXPECT_EQ(UserAccountManager::shared().userInfo->token, "access-tok-1");
    EXPECT_GE(base::UserDefaults::standard().doubleValue(UserAccountManager::kLoginTimeStampKey), before);
    // The configuration is fetched and its switch kept.
    ASSERT_TRUE(waitFor([&] { return UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable; }));
    EXPECT_EQ(requestsFor("base/config/bizall"), 1u);
    // The form is empty for the next time.
    EXPECT_TRUE(login->phoneNumberTextFiled()->text().isEmpty());
    EXPECT_TRUE(login->verifyCodeTextFiled()->text().isEmpty());
    EXPECT_EQ(login->sendVerifyCodeButton()->text(), QStringLiteral("获取验证码"));
}

TEST_F(LoginScreen, WrongCodeShowsTheServersMessageUntilTheFieldChanges)
{
    server->script("user/login", Reply::failure("010201", "验证码错误"));
    type(login->phoneNumberTextFiled(), kPhone);
    type(login->verifyCodeTextFiled(), "111111");
    login->checkPrivicyLabel()->setChecked(true);
    click(login->loginButton());
    ASSERT_TRUE(waitFor([&] { return login->errorLabel()->isVisible(); }));
    EXPECT_EQ(login->errorLabel()->text(), QStringLiteral("验证码错误"));
    EXPECT_EQ(login->fieldStatus(login->verifyCodeTextFiled()), KitLoginViewController::FieldStatus::errorAndSelected);
    EXPECT_EQ(window->contentViewController(), login);
    EXPECT_TRUE(login->loginButton()->isEnabled());

    // The field takes its error look on the main queue; then an edit clears it.
    ASSERT_TRUE(waitFor([&] { return login->verifyCodeTextFiled()->isError(); }));
    QTest::keyClick(login->verifyCodeTextFiled(), Qt::Key_Backspace);
    EXPECT_FALSE(login->errorLabel()->isVisible());
    EXPECT_NE(login->fieldStatus(login->verifyCodeTextFiled()), KitLoginViewController::FieldStatus::errorAndSelected);
}

TEST_F(LoginScreen, FailedCodeRequestShowsWhyAndCanBeRetried)
{
    server->script("verifycode/login/issue", Reply::failure("010105", "发送过于频繁"));
    type(login->phoneNumberTextFiled(), kPhone);
    click(login->sendVerifyCodeButton());
    ASSERT_TRUE(waitFor([&] { return !toasts.shown.empty(); }));
    // The toolkit's error toast with the server's message, over the whole screen with its
    // box centred near the top; it fades and goes by itself.
    const auto& shown = toasts.shown.front();
    EXPECT_EQ(shown.message, QStringLiteral("发送过于频繁"));
    EXPECT_EQ(shown.style, ToastDisplayStyle::error);
    ASSERT_TRUE(shown.toast);
    EXPECT_EQ(shown.toast->parentWidget(), login);
    EXPECT_EQ(shown.toast->geometry(), login->rect());
    EXPECT_NEAR(shown.toast->boxRect().center().x(), login->width() / 2, 1);
    EXPECT_NEAR(shown.toast->boxRect().center().y(), 92, 1);
    EXPECT_TRUE(shown.toast->isVisible());
    EXPECT_EQ(shown.toast->opacity(), 1.0);
    EXPECT_FALSE(login->isCountingDown());
    ASSERT_TRUE(waitFor([&] { return login->sendVerifyCodeButton()->isEnabled(); }));
    click(login->sendVerifyCodeButton());
    EXPECT_TRUE(waitFor([&] { return requestsFor("verifycode/login/issue") == 2; }));
    ASSERT_TRUE(waitFor([&] { return toasts.shown.size() == 2; }));
    EXPECT_TRUE(testsupport::processEventsAndDeletesUntil([&] { return !toasts.shown.front().toast; }, 5s))
        << "a toast stays two seconds and is gone";
}

// The countdown and the poll with their real periods, once each.
TEST_F(LoginScreen, CountdownTicksEverySecondAndPollsGoEveryTwoSeconds)
{
    // The clocks start before the press: the countdown and the poll begin only after it, so
    // the lower bounds hold however late this thread sees each step.
    type(login->phoneNumberTextFiled(), kPhone);
    QElapsedTimer timer;
    timer.start();
    click(login->sendVerifyCodeButton());
    ASSERT_TRUE(waitFor([&] { return login->sendVerifyCodeButton()->text() == QStringLiteral("60s 后重新获取"); }));
    // Three ticks: a busy machine delays the tick seen last, not the ones before it (the
    // timer keeps its period), so the span tells a one-second period from a two-second one.
    ASSERT_TRUE(waitFor([&] { return login->sendVerifyCodeButton()->text() == QStringLiteral("57s 后重新获取"); }, 10000));
    EXPECT_GE(timer.elapsed(), 2800);
    EXPECT_LE(timer.elapsed(), testsupport::scaledMs(5500));

    timer.restart();
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return !login->qrInfoValue().empty(); }));
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") == 1; }));
    EXPECT_GE(timer.elapsed(), 1200);
    EXPECT_LE(timer.elapsed(), testsupport::scaledMs(4000));
}

TEST_F(LoginScreen, QrCodeDecodesToWhatTheServerIssued)
{
    const nlohmann::json issued = {{"value", "3f9c1e2a-7b44-4d0e-9a51-c2d8f0e6b713"}, {"type", "scan_login"}, {"expire", 300}};
    server->script("user/login/scan/uuid", Reply::success(issued));
    EXPECT_FALSE(qrencodelibrary::isLoaded()) << "the QR code library comes with the first code";
    click(login->qrSegementButton());
    EXPECT_TRUE(login->qrContainerView()->isVisible());
    EXPECT_FALSE(login->phoneInputBox()->isVisible());
    EXPECT_FALSE(login->loginButton()->isVisible());
    EXPECT_EQ(login->segementTitleLabel()->text(), QStringLiteral("扫描二维码快速登录"));
    ASSERT_TRUE(waitFor([&] { return !login->qrImageView()->pixmap().isNull(); }));
    EXPECT_EQ(login->qrInfoValue(), "3f9c1e2a-7b44-4d0e-9a51-c2d8f0e6b713");
    EXPECT_TRUE(qrencodelibrary::isLoaded());
    EXPECT_EQ(login->qrCodeImage().size(), QSize(600, 600));
    EXPECT_EQ(login->qrLabel()->text(), QStringLiteral("请用 Sonquill App 扫描二维码"));

    // What the screen shows, read back by a QR reader.
    QTemporaryDir dir;
    const QString file = dir.filePath("qr.png");
    ASSERT_TRUE(login->qrImageView()->grab().save(file));
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", file});
    ASSERT_TRUE(zbar.waitForFinished(testsupport::scaledMs(20000)));
    ASSERT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    const auto decoded = nlohmann::json::parse(zbar.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
    EXPECT_EQ(decoded, issued);
    if (const QByteArray shots = qgetenv("SK_SCREENSHOT_DIR"); !shots.isEmpty())
        window->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("login-qr.png")));
}

// The QR card at both window sizes: the code, at its 120 points, and its status line
// stand in the middle of the card's room under the heading, not at its top with the
// lower third left empty.
TEST_F(LoginScreen, QrCodeStandsInTheMiddleOfTheCard)
{
    server->script("user/login/scan/uuid", Reply::success({{"value", "id-1"}}));
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return !login->qrImageView()->pixmap().isNull(); }));
    QWidget* card = login->qrContainerView()->parentWidget();
    for (const QSize& size : {window->minimumSize(), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        pump(50);
        EXPECT_EQ(login->qrImageView()->size(), QSize(120, 120));
        const auto in = [card](QWidget* widget) { return QRect(widget->mapTo(card, QPoint(0, 0)), widget->size()); };
        const int headingBottom = in(login->segementTitleLabel()).bottom();
        const int codeTop = in(login->qrImageView()).top();
        const int statusBottom = in(login->qrLabel()).bottom();
        ASSERT_LT(headingBottom, codeTop);
        ASSERT_LT(codeTop, statusBottom);
        ASSERT_LT(statusBottom, card->height());
        // The code and its status line are centred in the room under the heading, to
        // within a line of text.
        const int above = codeTop - headingBottom;
        const int below = card->height() - statusBottom;
        EXPECT_LE(std::abs(above - below), 24) << "room above " << above << ", below " << below;
    }
}

// "用户协议" clicked where the desktop has no browser, with no opener at all and with an
// opener that starts and finds none: a toast says so.
TEST_F(LoginScreen, AgreementLinkWithoutABrowserSaysSo)
{
    for (const bool openerRuns : {false, true}) {
        SCOPED_TRACE(openerRuns ? "the opener finds no browser" : "no opener");
        std::optional<NoDesktopOpener> nothingOpens;
        std::optional<FakeDesktopOpener> opener;
        if (openerRuns)
            opener.emplace(3);
        else
            nothingOpens.emplace();
        for (ToastView* old : login->findChildren<ToastView*>())
            delete old;
        clickAgreementLink(login);
        ASSERT_TRUE(waitFor([&] { return !login->findChildren<ToastView*>().isEmpty(); }));
        const ToastView* toast = login->findChildren<ToastView*>().last();
        EXPECT_EQ(toast->message(), WebPageOpener::kNoBrowserMessage);
        EXPECT_EQ(toast->style(), ToastDisplayStyle::error);
        EXPECT_TRUE(toast->isVisible());
        if (opener) {
            EXPECT_EQ(opener->openedUrls(), QStringList {QStringLiteral("https://pages.example.invalid/pages/agreement.html")});
        }
    }
}

TEST_F(LoginScreen, QrPollsRunOneAtATime)
{
    login->setTimingForTesting(1s, 40ms);
    server->script("user/login/scan/info", Reply::success({{"code", -1}}).after(300ms));
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= 1; }));
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= 4; }, 10000));
    // Overlapping polls would send one every 40 ms; one at a time, one per answer, which
    // takes 300 ms however fast the machine.
    const size_t polls = requestsFor("user/login/scan/info");
    EXPECT_LE(polls, size_t(sinceFirst.elapsed() / 300) + 2) << "in " << sinceFirst.elapsed() << " ms";
    EXPECT_EQ(lastParam("user/login/scan/info", "login_id"), login->qrInfoValue());
}

TEST_F(LoginScreen, QrPollingStopsWhileHiddenAndStartsOverWithANewCode)
{
    login->setTimingForTesting(1s, 40ms);
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= 2; }));
    EXPECT_EQ(login->qrLabel()->text(), QStringLiteral("登录中..."));
    const std::string firstId = lastParam("user/login/scan/info", "login_id");

    window->hide();
    pump(100);
    // A poll the client had already sent may still reach the server; nothing after it.
    const size_t polls = requestsFor("user/login/scan/info");
    pump(300);
    EXPECT_LE(requestsFor("user/login/scan/info"), polls + 1);
    EXPECT_FALSE(login->isPolling());

    window->show();
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") > polls; }));
    EXPECT_EQ(requestsFor("user/login/scan/uuid"), 2u);
    EXPECT_NE(lastParam("user/login/scan/info", "login_id"), firstId);
}

TEST_F(LoginScreen, ConfirmedQrCodeSignsInAndStopsPolling)
{
    login->setTimingForTesting(1s, 40ms);
    server->script("user/login/scan/info", Reply::success({{"code", 1}, {"data", accountJson("qr-access", "qr-refresh")}}));
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
    EXPECT_EQ(UserAccountManager::shared().userInfo->token, "qr-access");
    const size_t polls = requestsFor("user/login/scan/info");
    EXPECT_EQ(polls, 1u);
    pump(300);
    EXPECT_EQ(requestsFor("user/login/scan/info"), polls);
}

TEST_F(LoginScreen, QrPollAnswersSetTheStatusLine)
{
    struct Case {
        const char* name;
        nlohmann::json result;
        QString label;
    };
    const QString prompt = QStringLiteral("请用 Sonquill App 扫描二维码");
    const Case cases[] = {
        {"scanned", {{"code", 0}}, QStringLiteral("登录中...")},
        {"not scanned", {{"code", -1}}, prompt},
        {"no code", nlohmann::json::object(), prompt},
        {"text code", {{"code", "1"}}, prompt},
        {"confirmed with unreadable data", {{"code", 1}, {"data", {{"userid", 5}}}}, QStringLiteral("登录成功")},
    };
    login->setTimingForTesting(1s, 40ms);
    click(login->qrSegementButton());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login->qrLabel()->setText("-");
        server->script("user/login/scan/info", Reply::success(c.result));
        const size_t polls = requestsFor("user/login/scan/info");
        ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= polls + 2; }));
        EXPECT_EQ(login->qrLabel()->text(), c.label);
        // Nothing of this signs anybody in, and the poll goes on.
        EXPECT_FALSE(UserAccountManager::shared().userInfo.has_value());
        EXPECT_TRUE(login->isPolling());
    }
    // An unknown code changes nothing (once the answer to a poll sent before has come).
    server->script("user/login/scan/info", Reply::success({{"code", 7}}));
    size_t polls = requestsFor("user/login/scan/info");
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= polls + 1; }));
    login->qrLabel()->setText("-");
    polls = requestsFor("user/login/scan/info");
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= polls + 2; }));
    EXPECT_EQ(login->qrLabel()->text(), "-");
}

TEST_F(LoginScreen, ExpiredQrCodeIsReplacedByANewOne)
{
    login->setTimingForTesting(1s, 40ms);
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return !login->qrInfoValue().empty(); }));
    const std::string first = login->qrInfoValue();
    server->script("user/login/scan/info", Reply::failure("010301", "二维码已过期"));
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/uuid") == 2; }));
    server->clearScripts();
    ASSERT_FALSE(toasts.shown.empty());
    EXPECT_EQ(toasts.shown.front().message, QStringLiteral("二维码失效, 请重新扫描"));
    EXPECT_EQ(toasts.shown.front().style, ToastDisplayStyle::error);
    ASSERT_TRUE(waitFor([&] { return !login->qrInfoValue().empty() && login->qrInfoValue() != first; }));
    const size_t polls = requestsFor("user/login/scan/info");
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") > polls; }));
    EXPECT_EQ(lastParam("user/login/scan/info", "login_id"), login->qrInfoValue());

    // Other failures leave the code and the poll as they are: polls go one at a time, so
    // a second one after the failure shows the first failed answer was taken.
    server->script("user/login/scan/info", Reply::failure("100001", "系统繁忙"));
    const size_t beforeFailures = requestsFor("user/login/scan/info");
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= beforeFailures + 2; }));
    EXPECT_EQ(requestsFor("user/login/scan/uuid"), 2u);
    EXPECT_TRUE(login->isPolling());
}

TEST_F(LoginScreen, LeavingQrModeStopsThePollAndOnlyTheLatestCodeIsPolled)
{
    login->setTimingForTesting(1s, 40ms);
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/scan/info") >= 1; }));
    click(login->phoneSegementButton());
    EXPECT_FALSE(login->isPolling());
    EXPECT_TRUE(login->phoneSegementButton()->isChecked());
    EXPECT_FALSE(login->qrSegementButton()->isChecked());
    EXPECT_TRUE(login->phoneInputBox()->isVisible());
    // A poll the client had already sent may still reach the server; nothing after it.
    const size_t polls = requestsFor("user/login/scan/info");
    pump(300);
    EXPECT_LE(requestsFor("user/login/scan/info"), polls + 1);

    // Two codes asked for at once: the later one is polled.
    server->script("user/login/scan/uuid", Reply::success({{"value", "slow-id"}}).after(400ms));
    click(login->qrSegementButton());
    server->script("user/login/scan/uuid", Reply::success({{"value", "fast-id"}}));
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return lastParam("user/login/scan/info", "login_id") == "fast-id"; }));
    // The earlier request's late answer changes nothing.
    pump(700);
    EXPECT_EQ(login->qrInfoValue(), "fast-id");
    EXPECT_EQ(lastParam("user/login/scan/info", "login_id"), "fast-id");
}

// What a sign-in and a sign-out leave in the application log, read back from the
// encrypted files: no token, and the phone number only masked.
TEST_F(LoginScreen, DecodedLogHoldsNoTokenAndNoFullPhoneNumber)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    LogHelper::xlogInit();

    type(login->phoneNumberTextFiled(), kPhone);
    type(login->verifyCodeTextFiled(), "246810");
    login->checkPrivicyLabel()->setChecked(true);
    click(login->loginButton());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
    ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
    pump(100);
    UserAccountManager::shared().logout();
    ASSERT_EQ(window->contentViewController(), login);

    LogHelper::xLogFlush();
    const std::string text = testsupport::decodedLogText(LogHelper::logDirectory(), keys.privateKey);
    LogHelper::xLogDeinit();
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");

    EXPECT_NE(text.find("userInfoChangedSubject, -reason: loginedSuccess"), std::string::npos);
    EXPECT_NE(text.find("userInfoChangedSubject, -reason: logout -info: nil"), std::string::npos);
    EXPECT_NE(text.find("138****5678"), std::string::npos);
    EXPECT_EQ(text.find(kPhone), std::string::npos) << text.substr(text.find(kPhone) > 300 ? text.find(kPhone) - 300 : 0, 400);
    EXPECT_EQ(text.find("access-tok-1"), std::string::npos);
    EXPECT_EQ(text.find("refresh-tok-1"), std::string::npos);
}
