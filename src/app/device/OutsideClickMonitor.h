#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

// Watches every left and right mouse press of the application and reports where it
// happened (global coordinates), without ever taking the press away from the widget
// it is meant for. Presses inside an open popup menu are not reported: they belong to
// the menu. Removing the monitor is deleting it.
class OutsideClickMonitor : public QObject {
    Q_OBJECT
public:
    explicit OutsideClickMonitor(std::function<void(const QPoint&)> onPress, QObject* parent = nullptr);
    ~OutsideClickMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QPoint&)> m_onPress;
};
