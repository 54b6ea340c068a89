#pragma once

#include <cstddef>
#include <string_view>

// Lengths as the cloud and the list preview count them: in UTF-16 code units of the
// UTF-8 text (a character outside the basic plane counts two).
class Utf16Text {
public:
    static size_t length(std::string_view utf8);
};
