#pragma once

#include <QTextEdit>

// A text view inside a scrolling list: the wheel scrolls the list, never the text. Each
// wheel event goes to the view that holds the text view; without one it is dropped.
class KitTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit KitTextView(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    // With the keyboard focus, the toolkit's focus ring inside the frame.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
