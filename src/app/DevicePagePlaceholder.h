#pragma once

#include "app/PlaceholderPage.h"

// Stands in the main screen for the device page until that page exists.
class DevicePagePlaceholder : public PlaceholderPage {
    Q_OBJECT
public:
    explicit DevicePagePlaceholder(QWidget* parent = nullptr);
};
