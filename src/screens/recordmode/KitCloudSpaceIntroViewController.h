#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

// The offer of the cloud space (automatic cloud backup): a short text on the free
// minutes and the user's answer. It closes itself first and then reports the choice to
// clickBlock: true to open the cloud space, false to refuse; the close button only
// closes.
class KitCloudSpaceIntroViewController : public QDialog {
    Q_OBJECT
public:
    explicit KitCloudSpaceIntroViewController(QWidget* presenting = nullptr);

    std::function<void(bool)> clickBlock;

    QLabel* smallLabel() const { return m_smallLabel; }
    QAbstractButton* openButton() const { return m_openButton; }
    QAbstractButton* cancelButton() const { return m_cancelButton; }
    QAbstractButton* closeButton() const { return m_closeButton; }

    // The text on the free minutes, its first part in one colour and the offer in another.
    static QString smallLabelHtml();

    void openButtonClick();
    void cancelButtonClick();
    void closeButtonClick();

private:
    void finish(std::optional<bool> choice);

    QLabel* m_smallLabel = nullptr;
    QAbstractButton* m_openButton = nullptr;
    QAbstractButton* m_cancelButton = nullptr;
    QAbstractButton* m_closeButton = nullptr;
};
