#include <QCoreApplication>

#include <gtest/gtest.h>

// Every suite runs with an application object on the main thread, so MainQueue and
// main-thread subscriptions work as they do in the application.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
