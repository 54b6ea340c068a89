// The reference of the start benchmark (AppStartBench.cpp): the least a Qt Widgets
// program does to show a window. It reports the moment its window is first exposed as
// the application does (SONQUILL_REPORT_FIRST_WINDOW), then stays until it is ended.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace {

class FirstWindowReporter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-window-exposed %lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstWindowReporter reporter;
    if (qEnvironmentVariableIsSet("SONQUILL_REPORT_FIRST_WINDOW"))
        app.installEventFilter(&reporter);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setCentralWidget(new QLabel(QStringLiteral("一个窗口")));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
