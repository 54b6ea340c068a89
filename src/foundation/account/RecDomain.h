#pragma once

#include "foundation/DefaultCodable.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recognition domain: the subject vocabulary the speech service is tuned to. Case names
// and raw values are the same.
class RecDomain {
public:
    enum Value { normal, court, edu, finance, medical, tech, gov, company, ecom, life };

    constexpr RecDomain(Value value = normal)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    static std::optional<RecDomain> fromRawValue(std::string_view rawValue);
    static const std::vector<RecDomain>& allCases();

    std::string rawValue() const;
    std::string caseName() const { return rawValue(); }
    // The localisation key of the domain's display text: "domain_" and the raw value.
    std::string displayKey() const;

    nlohmann::json encode() const { return rawValue(); }
    static std::optional<RecDomain> decodeStrict(const nlohmann::json& json);

private:
    Value m_value;
};

struct DefaultDomainStrategy {
    using RawValue = RecDomain;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return RecDomain::allCases().front(); }
};

std::ostream& operator<<(std::ostream& out, const RecDomain& domain);
