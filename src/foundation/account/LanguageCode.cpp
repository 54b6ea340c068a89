/*
 * Maps each LanguageCode to its case name and raw value through one table indexed by the enum's
 * numeric value. Lookups from strings scan the table in order, and JSON decoding accepts only a
 * string holding an exact raw value.
 */
#include "foundation/account/LanguageCode.h"

#include <array>
#include <ostream>

namespace {

struct Entry {
    const char* caseName;
    const char* rawValue;
};

// Row i belongs to enumerator i, so the rows must stay in the enum's declaration order. Some rows
// differ between columns: cn_guangdong is stored and sent as "cn_cantonese".
constexpr std::array<Entry, 22> kEntries{{
    {"cn", "cn"},
    {"cnen", "cn_x_en"},
    {"en", "en"},
    {"ja", "ja"},
    {"ko", "ko"},
    {"es", "es"},
    {"ru", "ru"},
    {"fr", "fr"},
    {"de", "de"},
    {"it", "it"},
    {"cn_guangdong", "cn_cantonese"},
    {"cn_henan", "cn_henanese"},
    {"cn_hebei", "cn_hebei"},
    {"cn_sichuan", "cn_xinanese_sc"},
    {"cn_yunnan", "cn_xinanese_yn"},
    {"cn_guizhou", "cn_xinanese_gz"},
    {"cn_chongqing", "cn_xinanese_cq"},
    {"cn_tianjin", "cn_tianjin"},
    {"cn_dongbei", "cn_dongbei"},
    {"cn_gansu", "cn_gansu"},
    {"cn_shandong", "cn_shandong"},
    {"cn_taiyuan", "cn_taiyuan"},
}};

} // namespace

std::optional<LanguageCode> LanguageCode::fromRawValue(std::string_view rawValue)
{
    // A linear scan where the first match wins: "cn_x_en" matches row 1 and gives cnen, while the
    // case name "cnen" matches no raw value and gives nullopt.
    for (size_t i = 0; i < kEntries.size(); ++i) {
        if (rawValue == kEntries[i].rawValue)
            return LanguageCode(static_cast<Value>(i));
    }
    return std::nullopt;
}

const std::vector<LanguageCode>& LanguageCode::allCases()
{
    // Built once, on the first call, in enum order, so front() is cn, which the default strategy
    // relies on.
    static const std::vector<LanguageCode> cases = [] {
        std::vector<LanguageCode> all;
        for (size_t i = 0; i < kEntries.size(); ++i)
            all.emplace_back(static_cast<Value>(i));
        return all;
    }();
    return cases;
}

std::string LanguageCode::rawValue() const
{
    // at() throws std::out_of_range for a value outside the table, such as an integer cast past
    // the last enumerator.
    return kEntries.at(m_value).rawValue;
}

std::string LanguageCode::caseName() const
{
    return kEntries.at(m_value).caseName;
}

std::string LanguageCode::displayKey() const
{
    // For example, cn_guangdong gives "cn_cantonese_lang_name".
    return rawValue() + "_lang_name";
}

std::optional<LanguageCode> LanguageCode::decodeStrict(const nlohmann::json& json)
{
    if (!json.is_string())
        return std::nullopt;
    return fromRawValue(json.get_ref<const std::string&>());
}

std::ostream& operator<<(std::ostream& out, const LanguageCode& code)
{
    // Streams the case name, not the raw value.
    return out << code.caseName();
}
