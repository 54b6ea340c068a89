/*
 * Turns a recognition language and domain into the speech service's parameters and derives the
 * transcript's translation presets from the language. Chinese is detected by a substring test on
 * the raw value.
 */
#include "speech/params/KitRecognitionParameters.h"

#include "foundation/account/RecognitionDisplayNames.h"

std::string KitRecognitionParameters::languageParam(LanguageCode language)
{
    switch (language) {
    case LanguageCode::cn_guangdong:
    case LanguageCode::cn_henan:
    case LanguageCode::en:
    case LanguageCode::ja:
    case LanguageCode::ko:
    case LanguageCode::es:
    case LanguageCode::ru:
    case LanguageCode::fr:
    case LanguageCode::de:
    case LanguageCode::it:
        // These codes are sent as their raw value unchanged.
        return language.rawValue();
    case LanguageCode::cn_sichuan:
    case LanguageCode::cn_yunnan:
    case LanguageCode::cn_guizhou:
    case LanguageCode::cn_chongqing:
        // The four south-western dialects share one parameter.
        return "cn_xinanese";
    case LanguageCode::cn:
    case LanguageCode::cnen:
    case LanguageCode::cn_hebei:
    case LanguageCode::cn_tianjin:
    case LanguageCode::cn_dongbei:
    case LanguageCode::cn_gansu:
    case LanguageCode::cn_shandong:
    case LanguageCode::cn_taiyuan:
        return "cn";
    }
    // Reached only for a value outside the listed enumerators; it falls back to Mandarin.
    return "cn";
}

std::string KitRecognitionParameters::domainParam(RecDomain domain)
{
    return domain == RecDomain::normal ? std::string() : domain.rawValue();
}

bool KitRecognitionParameters::isChinese(LanguageCode language)
{
    // The test is a substring match, so "cnen" and every "cn_" dialect count as Chinese, and "en"
    // does not.
    return language.rawValue().find("cn") != std::string::npos;
}

KitTranslationPresets KitRecognitionParameters::presetsAtStart(LanguageCode language)
{
    const bool chinese = isChinese(language);
    // Chinese gives {off, English}; any other language gives {on, Chinese}.
    return {!chinese, chinese ? LanguageCode::en : LanguageCode::cn};
}

KitTranslationPresets KitRecognitionParameters::presetsAfterLanguageChange(LanguageCode language,
                                                                           KitTranslationPresets current)
{
    // The current target is kept, so turning translation back on later resumes towards it.
    if (isChinese(language))
        return {false, current.translateLanguage};
    return {true, LanguageCode::cn};
}

std::string KitRecognitionParameters::translationTitle(LanguageCode target)
{
    return RecognitionDisplayNames::languageName(target);
}
