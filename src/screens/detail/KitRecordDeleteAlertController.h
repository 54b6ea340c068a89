#pragma once

#include "uikit/controls/KitPlainAlertController.h"

#include <functional>

// The confirmation sheet of the record detail's delete button.
class KitRecordDeleteAlertController : public KitPlainAlertController {
    Q_OBJECT
public:
    explicit KitRecordDeleteAlertController(QWidget* presenting = nullptr);

    // Runs when the user confirms; cancel and close only dismiss the sheet.
    std::function<void()> clickDeleteButtonClosure;
};
