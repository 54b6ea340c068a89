/*
 * Declares the sheet that shows one earbuds edition's pairing steps. The edition is fixed at
 * construction and read back through device(), and the constructor creates and fills the four
 * public labels.
 */
#pragma once

#include "app/guide/GuideSheet.h"

class QLabel;

// The three earbuds editions.
enum class WelComeGuiderDevice { vanta, mirel, orsa };

// The pairing steps of one earbuds edition.
class WelcomeGuiderController : public GuideSheet {
    Q_OBJECT
public:
    explicit WelcomeGuiderController(WelComeGuiderDevice device = WelComeGuiderDevice::vanta, QWidget* parent = nullptr);

    WelComeGuiderDevice device() const { return m_device; }

    QLabel* imageView = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* subTitleLabel = nullptr;
    QLabel* footerLabel = nullptr;

private:
    WelComeGuiderDevice m_device;
};
