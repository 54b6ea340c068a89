#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {
// A suite that lays out text defines this to return true: its executable then runs in a
// QGuiApplication (offscreen unless the run asks for another platform).
bool wantsGuiApplication() __attribute__((weak));
} // namespace testsupport

// Every suite runs with an application object on the main thread, so MainQueue and
// main-thread subscriptions work as they do in the application.
int main(int argc, char** argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (testsupport::wantsGuiApplication != nullptr && testsupport::wantsGuiApplication()) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
