#pragma once

#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecDomain.h"

#include <string>

// The shown names of the recognition languages and domains. Menus find a language or a
// domain back by comparing these names, so every name is unique across both lists. An
// installed translation wins; without one the built-in Chinese names are used, so that
// no raw key such as "cn_lang_name" ever reaches the screen.
class RecognitionDisplayNames {
public:
    static std::string text(const std::string& key);
    static std::string languageName(LanguageCode language) { return text(language.displayKey()); }
    static std::string domainName(RecDomain domain) { return text(domain.displayKey()); }
};
