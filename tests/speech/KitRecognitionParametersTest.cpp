/*
 * Checks the static tables of KitRecognitionParameters for every LanguageCode and RecDomain. It
 * covers the recognition parameter string and whether a language counts as Chinese. It also covers
 * the translation presets at start and after a language change, the domain parameter and the
 * translation title. Each table test first asserts that its case count equals allCases(), so
 * adding an enum value without a row makes the test fail.
 */
#include "speech/params/KitRecognitionParameters.h"

#include <gtest/gtest.h>

using P = KitRecognitionParameters;

TEST(KitRecognitionParameters, EveryLanguageHasItsParameterAndPresets)
{
    struct Case {
        LanguageCode language;
        const char* param;
        bool chinese;
    };
    // Of the regional Chinese variants, four share cn_xinanese, Guangdong and Henan have their own
    // parameters, and the rest fall back to plain cn; all of them count as Chinese.
    const Case cases[] = {
        {LanguageCode::cn, "cn", true},
        {LanguageCode::cnen, "cn", true},
        {LanguageCode::en, "en", false},
        {LanguageCode::ja, "ja", false},
        {LanguageCode::ko, "ko", false},
        {LanguageCode::es, "es", false},
        {LanguageCode::ru, "ru", false},
        {LanguageCode::fr, "fr", false},
        {LanguageCode::de, "de", false},
        {LanguageCode::it, "it", false},
        {LanguageCode::cn_guangdong, "cn_cantonese", true},
        {LanguageCode::cn_henan, "cn_henanese", true},
        {LanguageCode::cn_hebei, "cn", true},
        {LanguageCode::cn_sichuan, "cn_xinanese", true},
        {LanguageCode::cn_yunnan, "cn_xinanese", true},
        {LanguageCode::cn_guizhou, "cn_xinanese", true},
        {LanguageCode::cn_chongqing, "cn_xinanese", true},
        {LanguageCode::cn_tianjin, "cn", true},
        {LanguageCode::cn_dongbei, "cn", true},
        {LanguageCode::cn_gansu, "cn", true},
        {LanguageCode::cn_shandong, "cn", true},
        {LanguageCode::cn_taiyuan, "cn", true},
    };
    ASSERT_EQ(std::size(cases), LanguageCode::allCases().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.rawValue());
        EXPECT_EQ(P::languageParam(c.language), c.param);
        EXPECT_EQ(P::isChinese(c.language), c.chinese);
        // At the start: Chinese is not translated and would go to English; the rest goes to Chinese.
        const auto start = P::presetsAtStart(c.language);
        // For en this expects {true, cn}: translation on, into Chinese. For cn_sichuan it expects
        // {false, en}: translation off, target English.
        EXPECT_EQ(start, (KitTranslationPresets {!c.chinese, c.chinese ? LanguageCode::en : LanguageCode::cn}));
        // A change of language: Chinese switches off and keeps the target.
        const auto changed = P::presetsAfterLanguageChange(c.language, {true, LanguageCode::ja});
        // Starting from {true, ja}: cn_guizhou gives {false, ja}, keeping the old target, while fr
        // gives {true, cn}, discarding it.
        EXPECT_EQ(changed, (KitTranslationPresets {!c.chinese, c.chinese ? LanguageCode::ja : LanguageCode::cn}));
    }
}

TEST(KitRecognitionParameters, EveryDomainButNormalIsSentByName)
{
    // Only normal maps to an empty string; every other domain's parameter is its own lower-case
    // name.
    const std::pair<RecDomain, const char*> cases[] = {
        {RecDomain::normal, ""},   {RecDomain::court, "court"}, {RecDomain::edu, "edu"},
        {RecDomain::finance, "finance"}, {RecDomain::medical, "medical"}, {RecDomain::tech, "tech"},
        {RecDomain::gov, "gov"},   {RecDomain::company, "company"}, {RecDomain::ecom, "ecom"},
        {RecDomain::life, "life"},
    };
    ASSERT_EQ(std::size(cases), RecDomain::allCases().size());
    for (const auto& [domain, param] : cases)
        EXPECT_EQ(P::domainParam(domain), param) << domain.rawValue();
}

TEST(KitRecognitionParameters, TranslationTitleIsTheTargetsDisplayText)
{
    // Without an installed translation the built-in Chinese names are shown.
    EXPECT_EQ(P::translationTitle(LanguageCode::cn), "普通话");
    EXPECT_EQ(P::translationTitle(LanguageCode::en), "英语");
}
