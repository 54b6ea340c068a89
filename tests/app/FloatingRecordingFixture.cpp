/*
 * Wraps the recording engine fixture's setup and teardown around a launched application: the
 * engine first, then media record mode and a signed-in account past the welcome guide, then window
 * and delegate; teardown runs in reverse.
 */
#include "FloatingRecordingFixture.h"

#include "foundation/account/UserAccountItem.h"
#include "foundation/account/UserAccountManager.h"
#include "screens/recording/CurrentRecordMode.h"

using namespace std::chrono_literals;

void FloatingRecordingFixture::startSignedInApplication()
{
    RecordingEngineFixture::SetUp();
    currentRecordMode = kCurrentRecordModeMedia;
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(
        {{"userid", "u-7"}, {"register", false}, {"logintype", "0"}, {"userinfo", {{"caller", "13800000000"}}},
         {"token", "t"}, {"refreshtoken", "r"}, {"token_expire", 2592000}, {"refreshtoken_expire", 2592000}}));
    UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
    window = std::make_unique<KitWindowController>();
    AppDelegate::Options options;
    options.startDeviceLink = false;
    options.useTrayIcon = false;
    // The delegate keeps the window's raw pointer, so the window must outlive it.
    delegate = std::make_unique<AppDelegate>(window.get(), options);
    delegate->applicationDidFinishLaunching();
    window->show();
}

void FloatingRecordingFixture::endApplication()
{
    delegate.reset();
    window.reset();
    // Lets queued events run out before the engine fixture tears down.
    settle(50ms);
    RecordingEngineFixture::TearDown();
}
