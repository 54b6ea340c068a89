#pragma once

#include "uikit/controls/TintColorButton.h"

// A plain push button with rounded corners and a border. It has the tinted button's
// colour fields, but only the radius and the border colour change its look.
class RoundedButton : public TintColorButton {
    Q_OBJECT
public:
    explicit RoundedButton(const QString& title = QString(), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
