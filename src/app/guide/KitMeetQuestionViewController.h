#pragma once

#include "app/guide/GuideSheet.h"

// Help with the problems users meet most: answers only, nothing to change.
class KitMeetQuestionViewController : public GuideSheet {
    Q_OBJECT
public:
    explicit KitMeetQuestionViewController(QWidget* parent = nullptr);

    void clickClose() { closeButtonClick(); }
};
