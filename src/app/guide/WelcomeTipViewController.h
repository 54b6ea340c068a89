#pragma once

#include "app/guide/GuideSheet.h"

class QFrame;
class QLabel;
class TintColorButton;

// The connection guide of the welcome screen, in three tabs: how the kit connects, how
// each earbuds edition enters pairing, and what to do when pairing does not finish.
class WelcomeTipViewController : public GuideSheet {
    Q_OBJECT
public:
    explicit WelcomeTipViewController(QWidget* parent = nullptr);

    void connectButtonClick();
    void pairButtonClick();
    void failButtonClick();
    // The links inside the tabs that lead to the second and the third tab.
    void howPairButtonClick();
    void failToPairButton();

    QLabel* titleLabel = nullptr;
    TintColorButton* connectButton = nullptr;
    TintColorButton* pairButton = nullptr;
    TintColorButton* failButton = nullptr;
    QLabel* guideThreeLabel = nullptr;
    QFrame* guideOneBox = nullptr;
    QFrame* guideTwoBox = nullptr;
    QFrame* guideThreeBox = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows one tab: the other two tab buttons turn on, its box shows, the others hide.
    void showTab(int index);
    bool tabAlreadyShown(TintColorButton* sender);
};
