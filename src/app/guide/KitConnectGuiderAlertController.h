#pragma once

#include "app/guide/GuideSheet.h"

class QLabel;

enum class GuiderType { connectBuds, connectFailure, soundError };

// A hint for one connection problem: bringing the earbuds near, another app holding the
// earbuds' data link, or the sound devices not being the kit.
class KitConnectGuiderAlertController : public GuideSheet {
    Q_OBJECT
public:
    explicit KitConnectGuiderAlertController(GuiderType type = GuiderType::connectBuds, QWidget* parent = nullptr);

    GuiderType type() const { return m_type; }
    void clickClose() { closeButtonClick(); }

    QLabel* titleLabel = nullptr;
    QLabel* subTitleLabel = nullptr;
    QLabel* imageView = nullptr;
    // The catalogue name of the picture, empty for none.
    const QString& imageName() const { return m_imageName; }

private:
    GuiderType m_type;
    QString m_imageName;
};
