#pragma once

#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class TintColorButton;

// One paired headset in the pairing list: its model's icon, name and link state; the
// delete button shows while the pointer is over the row.
class PairDeviceCell : public QWidget {
    Q_OBJECT
public:
    explicit PairDeviceCell(QWidget* parent = nullptr);

    std::function<void()> deleteBlock;

    QLabel* connectLabel = nullptr;
    QLabel* iconImageView = nullptr;
    QLabel* nameLabel = nullptr;
    QFrame* containerView = nullptr;
    TintColorButton* deleteButton = nullptr;

    void mouseEntered();
    void mouseExited();
    void deleteButtonClick();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setBackground(const QColor& colour);
};
