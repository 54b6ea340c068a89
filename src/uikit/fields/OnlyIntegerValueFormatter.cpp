/*
 * Implements the validator: validate passes the whole input to isPartialStringValid and answers
 * Acceptable or Invalid, so a text is never held as Intermediate.
 */
#include "uikit/fields/OnlyIntegerValueFormatter.h"

OnlyIntegerValueFormatter::OnlyIntegerValueFormatter(QObject* parent)
    : QValidator(parent)
{
}

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int&) const
{
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

bool OnlyIntegerValueFormatter::isPartialStringValid(const QString& text) const
{
    if (text.isEmpty())
        return true;
    // The limit counts the sign: with the default 6, "+12345" passes and "1234567" fails.
    if (text.size() > limitCount)
        return false;
    const bool signedText = text.startsWith('+') || text.startsWith('-');
    const QStringView digits = signedText ? QStringView(text).mid(1) : QStringView(text);
    if (digits.isEmpty())
        return false;
    for (QChar c : digits)
        if (c < '0' || c > '9')
            return false;
    // It must also fit a signed 64-bit number (the sign counts: -9223372036854775808 does).
    bool ok = false;
    // Digits alone may still overflow, and toLongLong then sets ok to false.
    [[maybe_unused]] const qint64 number = QStringView(text).toLongLong(&ok, 10);
    return ok;
}
