/*
 * Builds the UUID strategy's default: a new random upper-case UUID without braces.
 */
#include "foundation/DefaultCodable.h"

#include <QUuid>

std::string DefaultUUIDStringStrategy::defaultRawValue()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}
