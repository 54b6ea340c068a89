#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

// The walk drives the application's windows on a real X server, as a user's desktop
// shows them (the test services' Xvfb). Without one there is nothing to walk through.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("SKIP: the walk needs an X display (run it through scripts/with-test-services)\n");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonquill_Kit"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sonquill Kit"));
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
