#include "foundation/Localization.h"

#include <QCoreApplication>

std::string Localization::localized(const std::string& key)
{
    // Translations are installed as Qt translators; without one the key itself is shown.
    const QString translated = QCoreApplication::translate("Sonquill_Kit", key.c_str());
    return translated.toStdString();
}
