#include "app/device/OutsideClickMonitor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

OutsideClickMonitor::OutsideClickMonitor(std::function<void(const QPoint&)> onPress, QObject* parent)
    : QObject(parent)
    , m_onPress(std::move(onPress))
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
}

OutsideClickMonitor::~OutsideClickMonitor()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool OutsideClickMonitor::eventFilter(QObject*, QEvent* event)
{
    // One press reaches the application filter several times (window, widget, parents);
    // the handler gives the same answer each time, so no press needs telling apart.
    if (event->type() != QEvent::MouseButtonPress || QApplication::activePopupWidget() != nullptr)
        return false;
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton && press->button() != Qt::RightButton)
        return false;
    // The handler may delete this monitor.
    const auto onPress = m_onPress;
    if (onPress)
        onPress(press->globalPosition().toPoint());
    return false;
}
