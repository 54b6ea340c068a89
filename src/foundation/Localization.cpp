#include "foundation/Localization.h"

#include "foundation/RecognitionDisplayNames.h"

#include <QCoreApplication>

std::string Localization::localized(const std::string& key)
{
    // Translations are installed as Qt translators. Without one, the recognition
    // languages and domains keep their built-in names and any other key shows itself.
    const std::string translated = QCoreApplication::translate("Sonquill_Kit", key.c_str()).toStdString();
    if (translated != key && !translated.empty())
        return translated;
    return RecognitionDisplayNames::builtIn(key).value_or(translated);
}
