#include "uikit/helpers/TopContentViewController.h"

#include <QApplication>
#include <QMainWindow>
#include <QStackedWidget>
#include <QWindow>

namespace {

// Menus, tool tips and the like are windows to the desktop but nobody's screen.
bool isScreenWindow(const QWidget* widget)
{
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

QWidget* contentOf(QWidget* window)
{
    QWidget* content = window;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        content = main->centralWidget();
    if (auto* stack = qobject_cast<QStackedWidget*>(content))
        content = stack->currentWidget();
    return content;
}

} // namespace

QWidget* topContentViewController()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return nullptr;
    // Qt lists its windows newest first (a widget gets its window when it is first shown
    // or asked for one); the widgets themselves come in no order.
    const QWindowList windows = QGuiApplication::allWindows();
    QWidget* first = nullptr;
    qsizetype firstIndex = -1;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!isScreenWindow(widget) || widget->windowHandle() == nullptr)
            continue;
        const qsizetype index = windows.indexOf(widget->windowHandle());
        if (index > firstIndex) {
            first = widget;
            firstIndex = index;
        }
    }
    return first ? contentOf(first) : nullptr;
}
