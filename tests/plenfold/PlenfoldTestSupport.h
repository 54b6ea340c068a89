#pragma once

#include <Plenfold/Plenfold.h>

#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

// Helpers for driving shown menus through their widgets. The library exports only its
// public classes, so the tests find its views by class name and read their
// properties through the meta-object system.
namespace plenfoldtest {

// A visible window with a button that menus open from.
struct ParentWindow {
    ParentWindow();
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
};

// The visible menu window, if one is open.
QWidget* shownMenuWindow();
QList<QWidget*> widgetsOfClass(QWidget* root, const char* className);
// Sends a press and a release (or a double click) through the platform window, the
// way a real click arrives, at a point of the given widget.
void click(QWidget* widget, QPoint position);
void doubleClick(QWidget* widget, QPoint position);
void moveMouse(QWidget* widget, QPoint position);
// A wheel event as it reaches the widget after bubbling up from the one under the
// pointer; true when the widget took it, so that it goes no further.
bool wheel(QWidget* widget, QPoint position, int deltaY);
void wait(int milliseconds);
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 3000);

QIcon maskIcon();

// A configuration with single values replaced.
class TestConfiguration : public Plenfold::MenuConfiguration {
public:
    std::optional<std::optional<qreal>> maximumHeight;
    std::optional<bool> remembersSelection;
    std::optional<QColor> checkmarkColor;
    std::optional<double> fadeDuration;
    std::optional<QString> titleFontFamily;

    std::optional<qreal> maximumContentHeight() const override;
    bool rememberSelection() const override;
    QColor menuItemCheckmarkColor() const override;
    double animationDuration() const override;
};

} // namespace plenfoldtest
