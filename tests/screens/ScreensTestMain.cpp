#include <QApplication>

#include <gtest/gtest.h>

// fontconfig keeps per-thread caches that it never frees; text laid out on the rich-text
// label's drawing thread leaves them behind at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// The record screens make widgets, so they run in a QApplication (offscreen unless the
// run asks for another platform). This main stands in for the shared one, which only
// makes a QGuiApplication.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; the threaded style re-runs the test in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
