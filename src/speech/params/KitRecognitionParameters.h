#pragma once

#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecDomain.h"

#include <string>

// What a transcript data source translates to, and whether it translates at all.
struct KitTranslationPresets {
    bool translateEnable = false;
    LanguageCode translateLanguage = LanguageCode::cn;

    friend bool operator==(const KitTranslationPresets&, const KitTranslationPresets&) = default;
};

// How both recording engines start their recognition clients and preset translation
// from the recognition language. Pure functions of their arguments.
class KitRecognitionParameters {
public:
    // The call engine's two clients keep short pauses in a sentence; the media client does not.
    static constexpr bool kMediaMinVad = false;
    static constexpr bool kCallMinVad = true;

    // The language the speech service is asked for. It has one model for Mandarin and the
    // northern dialects, one shared by the south-western dialects, and its own for the rest.
    static std::string languageParam(LanguageCode language);
    // "normal" is the service's default and is sent as the empty string.
    static std::string domainParam(RecDomain domain);

    // Chinese is every language whose raw value contains "cn".
    static bool isChinese(LanguageCode language);
    // At the start of a recording: Chinese translates (when asked) to English, anything
    // else to Chinese, and only non-Chinese starts with translation on.
    static KitTranslationPresets presetsAtStart(LanguageCode language);
    // After the user picks another language: a Chinese language turns translation off and
    // keeps the target, any other turns it on towards Chinese.
    static KitTranslationPresets presetsAfterLanguageChange(LanguageCode language, KitTranslationPresets current);
    // The display text of a translation target, for the translation menu's title.
    static std::string translationTitle(LanguageCode target);
};
