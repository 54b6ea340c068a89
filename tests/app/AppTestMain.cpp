#include <QApplication>

#include <gtest/gtest.h>

// The shell's suites drive windows, so they run in a QApplication (offscreen unless the
// run asks for another platform, as the demo test does with Xvfb). This main stands in
// for the shared one, which makes no QApplication.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
