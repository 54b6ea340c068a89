#pragma once

#include "uikit/controls/SimpleBackImageType.h"

#include <QColor>
#include <QDialog>

#include <functional>
#include <optional>

class MouseEffectCloseButton;
class QLabel;
class QScrollArea;
class SimpleBackImageButton;

// The confirmation sheet: a title, a message, OK, cancel and a close button. Set the
// texts and looks, then open() it as a window-modal sheet over the presenting window.
// It closes itself first and then reports the choice to clickBlock: true for OK, false
// for cancel or close. Empty texts keep the sheet's own ("提示", "确定").
class KitPlainAlertController : public QDialog {
    Q_OBJECT
public:
    explicit KitPlainAlertController(QWidget* presenting = nullptr);

    std::optional<SimpleBackImageType> okButtonBackType;
    std::optional<QColor> okButtonTitleColor;
    std::optional<SimpleBackImageType> cancelButtonBackType;
    std::optional<QColor> cancelButtonTitleColor;
    QString alertTitle;
    QString content;
    QString okButtonTitle;
    QString cancelButtonTitle = QStringLiteral("取消");
    std::function<void(bool)> clickBlock;

    // Applies the values above (once) and shows the sheet without blocking.
    void open() override;
    // Applies the values above (once) and gives the sheet the size open() shows it at,
    // for a caller that places it first.
    void layOut();

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* contentLabel() const { return m_contentLabel; }
    // The message's area: a long message scrolls in it.
    QScrollArea* contentScrollArea() const { return m_contentScroll; }
    static constexpr int kMaximumMessageHeight = 320;
    SimpleBackImageButton* okButton() const { return m_okButton; }
    SimpleBackImageButton* cancelButton() const { return m_cancelButton; }
    MouseEffectCloseButton* closeButton() const { return m_closeButton; }

    void okButtonClick();
    void cancelButtonClick();
    void closeButtonClick();
    // Escape or the window manager closing the sheet count as cancel.
    void reject() override;

protected:
    void viewDidLoad();
    // Return and Enter take OK, or the button the focus was moved to; Escape cancels.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(bool ok);
    void fitMessage();

    QLabel* m_titleLabel = nullptr;
    QLabel* m_contentLabel = nullptr;
    QScrollArea* m_contentScroll = nullptr;
    SimpleBackImageButton* m_okButton = nullptr;
    SimpleBackImageButton* m_cancelButton = nullptr;
    MouseEffectCloseButton* m_closeButton = nullptr;
    bool m_loaded = false;
    bool m_finished = false;
};
