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
    if (text.size() > limitCount)
        return false;
    const QStringView digits = text.startsWith('+') ? QStringView(text).mid(1) : QStringView(text);
    if (digits.isEmpty())
        return false;
    for (QChar c : digits)
        if (c < '0' || c > '9')
            return false;
    // It must also fit a signed 64-bit number.
    bool ok = false;
    [[maybe_unused]] const qint64 number = digits.toLongLong(&ok, 10);
    return ok;
}
