#pragma once

#include "app/PlaceholderPage.h"

// Stands in the main screen for the record list and detail until they exist.
class RecordPagePlaceholder : public PlaceholderPage {
    Q_OBJECT
public:
    explicit RecordPagePlaceholder(QWidget* parent = nullptr);
};
