#pragma once

#include "app/guide/GuideSheet.h"

class QImage;
class QLabel;
class TintColorButton;

// The dongle guide: two tabs, what the indicator light tells and what touching the kit
// does, each with its picture.
class KitUserGuideViewController : public GuideSheet {
    Q_OBJECT
public:
    explicit KitUserGuideViewController(QWidget* parent = nullptr);

    void lightButtonClick();
    void opButtonClick();

    TintColorButton* opButton = nullptr;
    TintColorButton* lightButton = nullptr;
    QWidget* lightView = nullptr;
    QWidget* opView = nullptr;
    QLabel* lightDesLabel = nullptr;
    QLabel* imageView = nullptr;
    QLabel* shortPresslabel = nullptr;

    // The catalogue name of the picture shown.
    const QString& imageName() const { return m_imageName; }

private:
    void showImage(const QString& name);

    QString m_imageName;
};
