#pragma once

#include "uikit/controls/SimpleBackImageButton.h"

// The close button of sheets: no title, the close picture, darker while hovered or pressed.
class MouseEffectCloseButton : public SimpleBackImageButton {
    Q_OBJECT
public:
    explicit MouseEffectCloseButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
};
