/*
 * Maps each RecDomain to its raw value through one array indexed by the enum's numeric value; the
 * case name reuses the raw value. JSON decoding accepts only a string holding an exact raw value.
 */
#include "foundation/account/RecDomain.h"

#include <array>
#include <ostream>

namespace {

// Entry i belongs to enumerator i, so the order must follow the enum's declaration.
constexpr std::array<const char*, 10> kRawValues{
    "normal", "court", "edu", "finance", "medical", "tech", "gov", "company", "ecom", "life"};

} // namespace

std::optional<RecDomain> RecDomain::fromRawValue(std::string_view rawValue)
{
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        if (rawValue == kRawValues[i])
            return RecDomain(static_cast<Value>(i));
    }
    return std::nullopt;
}

const std::vector<RecDomain>& RecDomain::allCases()
{
    static const std::vector<RecDomain> cases = [] {
        std::vector<RecDomain> all;
        for (size_t i = 0; i < kRawValues.size(); ++i)
            all.emplace_back(static_cast<Value>(i));
        return all;
    }();
    return cases;
}

std::string RecDomain::rawValue() const
{
    return kRawValues.at(m_value);
}

std::string RecDomain::displayKey() const
{
    // For example, finance gives "domain_finance".
    return "domain_" + rawValue();
}

std::optional<RecDomain> RecDomain::decodeStrict(const nlohmann::json& json)
{
    if (!json.is_string())
        return std::nullopt;
    return fromRawValue(json.get_ref<const std::string&>());
}

std::ostream& operator<<(std::ostream& out, const RecDomain& domain)
{
    // The case name equals the raw value, so this prints, for example, "court".
    return out << domain.caseName();
}
