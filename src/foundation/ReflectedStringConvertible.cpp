/*
 * Builds the two text forms of a self-describing model from its ReflectedField list.
 * normalDescription sorts the fields by label and prints each value through valueText, which
 * recurses into arrays, dictionaries and nested models. jsonDescription maps the same values
 * through jsonValue into a nlohmann object. Both forms skip unlabelled fields.
 */
#include "foundation/ReflectedStringConvertible.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Seventeen significant digits let a double read back exactly, so 0.1 prints as
// 0.10000000000000001.
std::string doubleText(double value)
{
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

std::string valueText(const ReflectedValue& value);

std::string elementText(const ReflectedValue& value)
{
    // Inside containers text keeps its quotes, as a list of texts prints.
    if (value.kind == ReflectedValue::Kind::Text)
        return "\"" + value.text + "\"";
    return valueText(value);
}

std::string valueText(const ReflectedValue& value)
{
    switch (value.kind) {
    case ReflectedValue::Kind::Text:
    case ReflectedValue::Kind::Plain:
        return value.text;
    case ReflectedValue::Kind::Bool:
        return value.boolValue ? "true" : "false";
    case ReflectedValue::Kind::Int:
        return std::to_string(value.intValue);
    case ReflectedValue::Kind::UInt:
        return std::to_string(value.uintValue);
    case ReflectedValue::Kind::Double:
        return doubleText(value.doubleValue);
    case ReflectedValue::Kind::Model:
        // A model whose field list is absent prints as its type name with empty parentheses.
        return ReflectedStringConvertible::normalDescription(value.typeName,
                                                             value.fields ? *value.fields : std::vector<ReflectedField>{});
    case ReflectedValue::Kind::Array: {
        // Elements join with ", ": the texts x and y give ["x", "y"], and no elements give [].
        std::string out = "[";
        for (size_t i = 0; i < value.elements.size(); ++i)
            out += (i ? ", " : "") + elementText(value.elements[i]);
        return out + "]";
    }
    case ReflectedValue::Kind::Dictionary: {
        // An empty dictionary prints [:], which differs from the [] of an empty array.
        if (value.members.empty())
            return "[:]";
        std::string out = "[";
        // Keys stay unquoted while text values are quoted, so key a with text x prints [a: "x"].
        for (size_t i = 0; i < value.members.size(); ++i)
            out += (i ? ", " : "") + value.members[i].key + ": " + elementText(value.members[i].value);
        return out + "]";
    }
    }
    // Reached only when kind holds a value outside the enumeration.
    return {};
}

nlohmann::json jsonObject(const std::vector<ReflectedField>& fields);

// Text and plain values both become JSON strings, so the quoting difference of the normal style is
// lost here.
nlohmann::json jsonValue(const ReflectedValue& value)
{
    switch (value.kind) {
    case ReflectedValue::Kind::Model:
        return jsonObject(value.fields ? *value.fields : std::vector<ReflectedField>{});
    case ReflectedValue::Kind::Bool:
        return value.boolValue;
    case ReflectedValue::Kind::Int:
        return value.intValue;
    case ReflectedValue::Kind::UInt:
        return value.uintValue;
    case ReflectedValue::Kind::Double:
        // JSON has no form for infinity or NaN; the text keeps the description readable.
        if (!std::isfinite(value.doubleValue))
            return doubleText(value.doubleValue);
        return value.doubleValue;
    case ReflectedValue::Kind::Array: {
        auto array = nlohmann::json::array();
        for (const auto& element : value.elements)
            array.push_back(jsonValue(element));
        return array;
    }
    case ReflectedValue::Kind::Dictionary: {
        auto object = nlohmann::json::object();
        // The object keeps its keys sorted, and a repeated key keeps the last value.
        for (const auto& [key, member] : value.members)
            object[key] = jsonValue(member);
        return object;
    }
    case ReflectedValue::Kind::Text:
    case ReflectedValue::Kind::Plain:
        return value.text;
    }
    return nullptr;
}

nlohmann::json jsonObject(const std::vector<ReflectedField>& fields)
{
    auto object = nlohmann::json::object();
    for (const auto& field : fields) {
        // A repeated label overwrites the value of the earlier field.
        if (!field.label.empty())
            object[field.label] = jsonValue(field.value);
    }
    return object;
}

} // namespace

ReflectedValue ReflectedValue::makeText(std::string value)
{
    ReflectedValue v;
    v.kind = Kind::Text;
    v.text = std::move(value);
    return v;
}

ReflectedValue ReflectedValue::makePlain(std::string value)
{
    ReflectedValue v;
    v.kind = Kind::Plain;
    v.text = std::move(value);
    return v;
}

ReflectedValue ReflectedValue::makeBool(bool value)
{
    ReflectedValue v;
    v.kind = Kind::Bool;
    v.boolValue = value;
    return v;
}

ReflectedValue ReflectedValue::makeInt(int64_t value)
{
    ReflectedValue v;
    v.kind = Kind::Int;
    v.intValue = value;
    return v;
}

ReflectedValue ReflectedValue::makeUInt(uint64_t value)
{
    ReflectedValue v;
    v.kind = Kind::UInt;
    v.uintValue = value;
    return v;
}

ReflectedValue ReflectedValue::makeDouble(double value)
{
    ReflectedValue v;
    v.kind = Kind::Double;
    v.doubleValue = value;
    return v;
}

ReflectedValue ReflectedValue::makeOptionalText(const std::optional<std::string>& value)
{
    // An absent text shows as a bare nil; a present one shows as quoted text in the normal style.
    return value ? makeText(*value) : makePlain("nil");
}

std::string ReflectedStringConvertible::description() const
{
    return normalDescription(reflectedTypeName(), reflectedFields());
}

std::string ReflectedStringConvertible::jsonDescription() const
{
    return jsonDescription(reflectedFields());
}

std::string ReflectedStringConvertible::styledDescription(Style style) const
{
    return style == Style::json ? jsonDescription() : description();
}

ReflectedValue ReflectedStringConvertible::asReflectedValue() const
{
    ReflectedValue v;
    v.kind = ReflectedValue::Kind::Model;
    v.typeName = reflectedTypeName();
    // The fields are copied at this call, so later changes to the model do not show in the nested
    // value.
    v.fields = std::make_shared<std::vector<ReflectedField>>(reflectedFields());
    return v;
}

std::string ReflectedStringConvertible::normalDescription(const std::string& typeName,
                                                          const std::vector<ReflectedField>& fields)
{
    // Labels compare byte-wise, which for UTF-8 is code-point order; the sort is stable.
    std::vector<ReflectedField> sorted = fields;
    // Sorting happens before unlabelled fields are dropped. Fields labelled b then a print as T(a:
    // …, b: …), and equal labels keep their given order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ReflectedField& a, const ReflectedField& b) { return a.label < b.label; });
    std::string out = typeName + "(";
    bool first = true;
    for (const auto& field : sorted) {
        if (field.label.empty())
            continue;
        if (!first)
            out += ", ";
        first = false;
        out += field.label + ": ";
        // Top-level text is quoted here because valueText prints text bare.
        if (field.value.kind == ReflectedValue::Kind::Text)
            out += "\"" + field.value.text + "\"";
        else
            out += valueText(field.value);
    }
    return out + ")";
}

// Indented by two spaces; non-ASCII text is written as UTF-8 rather than escaped.
std::string ReflectedStringConvertible::jsonDescription(const std::vector<ReflectedField>& fields)
{
    // std::map keeps the members sorted; invalid UTF-8 is replaced rather than thrown on.
    return jsonObject(fields).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
