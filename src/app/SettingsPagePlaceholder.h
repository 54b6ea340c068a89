#pragma once

#include "app/PlaceholderPage.h"

// Stands in the main screen for the settings screen until it exists.
class SettingsPagePlaceholder : public PlaceholderPage {
    Q_OBJECT
public:
    explicit SettingsPagePlaceholder(QWidget* parent = nullptr);
};
