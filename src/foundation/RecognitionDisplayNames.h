#pragma once

#include <optional>
#include <string>

// The built-in Chinese names of the recognition languages ("<raw value>_lang_name") and
// domains ("domain_<raw value>"), used when no installed translation names them. Menus
// find a language back by comparing titles, so every screen and the engines must read
// the same names.
class RecognitionDisplayNames {
public:
    static std::optional<std::string> builtIn(const std::string& key);
};
