#pragma once

#include <string>

// Texts shown to the user by key. A key with no translation reads as itself.
class Localization {
public:
    static std::string localized(const std::string& key);
};
