#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>

// Drawing and event helpers for the control suites.
namespace controlstest {

// The widget drawn on a transparent image, without any window background.
QImage render(QWidget& widget);
bool near(const QColor& a, const QColor& b, int tolerance = 3);
void sendEnter(QWidget* widget);
void sendLeave(QWidget* widget);
// A press and release through the widget's window, as a real click arrives.
void clickThroughWindow(QWidget* widget, QPoint position);
// Runs the event loop, deleting what was released with deleteLater().
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 3000);
void wait(int milliseconds);

} // namespace controlstest
