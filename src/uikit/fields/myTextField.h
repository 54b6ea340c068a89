#pragma once

#include <QLabel>

// A label that clicks pass through to whatever lies behind it (the button it sits in).
class myTextField : public QLabel {
    Q_OBJECT
public:
    explicit myTextField(QWidget* parent = nullptr);
    explicit myTextField(const QString& text, QWidget* parent = nullptr);
};
