#pragma once

#include "app/PlaceholderPage.h"

// Stands for the floating subtitle window until it exists: a small window above the
// others that says the live subtitles are not built yet.
class FloatingWindowPlaceholder : public PlaceholderPage {
    Q_OBJECT
public:
    explicit FloatingWindowPlaceholder(QWidget* parent = nullptr);
};
