#include <QGuiApplication>

#include <gtest/gtest.h>

// Every suite runs with an application object on the main thread, so MainQueue and
// main-thread subscriptions work as they do in the application. It is a GUI application
// so that fonts and text layout work; the offscreen platform keeps it headless unless a
// test run asks for another one.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
