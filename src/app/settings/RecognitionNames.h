#pragma once

#include <QString>

#include <string>

// The shown names of the recognition languages and domains. An installed translation
// wins; without one the built-in Chinese names are used, so that no raw key such as
// "cn_lang_name" ever reaches the screen.
class RecognitionNames {
public:
    static QString text(const std::string& key);
};
