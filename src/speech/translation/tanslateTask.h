#pragma once

#include "foundation/account/LanguageCode.h"

#include <string>

// One text waiting for the translation service, with the sentence it belongs to so that
// its answer can find that sentence again whatever happened to the queue in between.
struct tanslateTask {
    std::string rawText;
    bool isFinal = false;
    LanguageCode srcLang = LanguageCode::cn;
    LanguageCode tgtLang = LanguageCode::cn;
    std::string transText;
    std::string recordId;
    std::string sentenceId;
};
