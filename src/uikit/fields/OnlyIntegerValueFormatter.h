#pragma once

#include <QValidator>

// Lets a field hold only a whole number of at most limitCount characters (a phone number
// or a verification code): the empty text, or digits with an optional leading "+" or "-"
// that read as a signed 64-bit number.
class OnlyIntegerValueFormatter : public QValidator {
    Q_OBJECT
public:
    explicit OnlyIntegerValueFormatter(QObject* parent = nullptr);

    int limitCount = 6;

    State validate(QString& input, int& position) const override;
    // The same check on a whole text.
    bool isPartialStringValid(const QString& text) const;
};
