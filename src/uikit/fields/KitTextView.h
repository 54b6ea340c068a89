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
};
