/*
 * Creates the QApplication that widget tests need from the command-line arguments.
 */
#include <QApplication>

namespace testsupport {

QCoreApplication* createApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

} // namespace testsupport
