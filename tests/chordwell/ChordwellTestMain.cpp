#include <QApplication>

#include <gtest/gtest.h>

// The field is a widget, so this suite runs in a QApplication (offscreen unless the run
// asks for another platform). Defining main here keeps the shared test main out.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
