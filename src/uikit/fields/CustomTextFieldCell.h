#pragma once

#include <QLineEdit>

// A text field whose text sits inset by 36 horizontally and 12 vertically on each side.
// The insets count in its size hint, so it is 24 taller than a plain field.
class CustomTextFieldCell : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kHorizontalInset = 36;
    static constexpr int kVerticalInset = 12;

    explicit CustomTextFieldCell(QWidget* parent = nullptr);

protected:
    // With the keyboard focus, the toolkit's focus ring.
    void paintEvent(QPaintEvent* event) override;
};
