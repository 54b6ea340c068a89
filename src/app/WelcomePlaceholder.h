#pragma once

#include "app/PlaceholderPage.h"

#include <functional>

// Stands in the main window for the first-connection welcome flow until it exists.
// Its one button ends the guide the way the flow's last page does: the guide counts as
// finished from then on, and the main screen shows.
class WelcomePlaceholder : public PlaceholderPage {
    Q_OBJECT
public:
    explicit WelcomePlaceholder(QWidget* parent = nullptr);

    // What finishing the guide shows next (the main window's main screen).
    void setFinishHandler(std::function<void()> handler) { m_finish = std::move(handler); }
    void finishGuide();

private:
    std::function<void()> m_finish;
};
