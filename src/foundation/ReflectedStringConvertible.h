#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ReflectedField;
struct ReflectedMember;

// One field value as the descriptions see it. Each model builds these from its own field
// table, so a field is listed once and both styles come from the same list.
struct ReflectedValue {
    enum class Kind {
        Text,     // quoted in the normal style, a JSON string
        Plain,    // shown as is; a JSON string (wrapped fields, enumeration cases, nil)
        Bool,
        Int,
        UInt,
        Double,
        Model,    // a nested self-describing model
        Array,
        Dictionary,
    };

    Kind kind = Kind::Plain;
    std::string text;
    bool boolValue = false;
    int64_t intValue = 0;
    uint64_t uintValue = 0;
    double doubleValue = 0;
    std::string typeName;                                        // Model
    std::shared_ptr<std::vector<ReflectedField>> fields;         // Model
    std::vector<ReflectedValue> elements;                        // Array
    std::vector<ReflectedMember> members;                        // Dictionary

    static ReflectedValue makeText(std::string value);
    static ReflectedValue makePlain(std::string value);
    static ReflectedValue makeBool(bool value);
    static ReflectedValue makeInt(int64_t value);
    static ReflectedValue makeUInt(uint64_t value);
    static ReflectedValue makeDouble(double value);
    static ReflectedValue makeOptionalText(const std::optional<std::string>& value);
};

// One key and value of a dictionary.
struct ReflectedMember {
    std::string key;
    ReflectedValue value;
};

struct ReflectedField {
    std::string label; // empty: a field without a label, left out of both styles
    ReflectedValue value;
};

// A model that describes itself from its fields: a one-line normal style for log lines
// and a pretty-printed JSON style with sorted member names.
class ReflectedStringConvertible {
public:
    enum class Style { normal, json };

    virtual ~ReflectedStringConvertible() = default;

    std::string description() const;
    std::string jsonDescription() const;
    std::string styledDescription(Style style) const;

    // The type's own name and its fields in declaration order, base-class fields after
    // the class's own.
    virtual std::string reflectedTypeName() const = 0;
    virtual std::vector<ReflectedField> reflectedFields() const = 0;

    // A nested model as a field value.
    ReflectedValue asReflectedValue() const;

    static std::string normalDescription(const std::string& typeName, const std::vector<ReflectedField>& fields);
    static std::string jsonDescription(const std::vector<ReflectedField>& fields);
};
