#include <QApplication>

#include <gtest/gtest.h>

// The menu suites make widgets, so they run in a QApplication (offscreen unless the run
// asks for another platform). This main stands in for the shared one, which only makes
// a QGuiApplication.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
