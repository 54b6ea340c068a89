#pragma once

#include "foundation/DefaultCodable.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recognition language. The raw value is the form in JSON, in the database and towards
// the speech and translation services; the case name is the name in code.
class LanguageCode {
public:
    enum Value {
        cn, cnen, en, ja, ko, es, ru, fr, de, it,
        cn_guangdong, cn_henan, cn_hebei, cn_sichuan, cn_yunnan, cn_guizhou, cn_chongqing,
        cn_tianjin, cn_dongbei, cn_gansu, cn_shandong, cn_taiyuan,
    };

    constexpr LanguageCode(Value value = cn)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    // Only an exact raw value gives a language; case names do not.
    static std::optional<LanguageCode> fromRawValue(std::string_view rawValue);
    static const std::vector<LanguageCode>& allCases();

    std::string rawValue() const;
    std::string caseName() const;
    // The localisation key of the language's display text: the raw value and "_lang_name".
    std::string displayKey() const;

    nlohmann::json encode() const { return rawValue(); }
    static std::optional<LanguageCode> decodeStrict(const nlohmann::json& json);

private:
    Value m_value;
};

struct DefaultLanguageCodeStrategy {
    using RawValue = LanguageCode;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return LanguageCode::allCases().front(); }
};

std::ostream& operator<<(std::ostream& out, const LanguageCode& code);
