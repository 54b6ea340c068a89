#pragma once

#include "foundation/LenientDecoding.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// How a value type is written to and strictly read from JSON. Types of our own provide
// `nlohmann::json encode() const` and `static std::optional<T> decodeStrict(const json&)`.
template <class T>
struct JsonCoding {
    static nlohmann::json encode(const T& value) { return value.encode(); }
    static std::optional<T> decode(const nlohmann::json& json) { return T::decodeStrict(json); }
};

template <>
struct JsonCoding<bool> {
    static nlohmann::json encode(bool value) { return value; }
    static std::optional<bool> decode(const nlohmann::json& json)
    {
        if (json.is_boolean())
            return json.get<bool>();
        return std::nullopt;
    }
};

template <>
struct JsonCoding<int64_t> {
    static nlohmann::json encode(int64_t value) { return value; }
    static std::optional<int64_t> decode(const nlohmann::json& json) { return lenient::wholeInt64(json); }
};

template <>
struct JsonCoding<double> {
    static nlohmann::json encode(double value) { return value; }
    static std::optional<double> decode(const nlohmann::json& json)
    {
        if (json.is_number())
            return json.get<double>();
        return std::nullopt;
    }
};

template <>
struct JsonCoding<std::string> {
    static nlohmann::json encode(const std::string& value) { return value; }
    static std::optional<std::string> decode(const nlohmann::json& json)
    {
        if (json.is_string())
            return json.get<std::string>();
        return std::nullopt;
    }
};

// Dates are written as the seconds since 2001-01-01 00:00 UTC, a JSON number, the form
// that the application's earlier documents used.
template <>
struct JsonCoding<std::chrono::system_clock::time_point> {
    static constexpr double kReferenceDateSeconds = 978307200.0;
    static nlohmann::json encode(std::chrono::system_clock::time_point value)
    {
        const double seconds = std::chrono::duration<double>(value.time_since_epoch()).count();
        return seconds - kReferenceDateSeconds;
    }
    static std::optional<std::chrono::system_clock::time_point> decode(const nlohmann::json& json)
    {
        if (!json.is_number())
            return std::nullopt;
        const std::chrono::duration<double> since(json.get<double>() + kReferenceDateSeconds);
        // A date the clock cannot hold (about 292 years either side of 1970 in
        // nanoseconds) reads as the field's default.
        constexpr double kLimit = 9.2e9;
        if (!std::isfinite(since.count()) || since.count() >= kLimit || since.count() <= -kLimit)
            return std::nullopt;
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    }
};

template <class E>
struct JsonCoding<std::vector<E>> {
    static nlohmann::json encode(const std::vector<E>& values)
    {
        auto array = nlohmann::json::array();
        for (const auto& value : values)
            array.push_back(JsonCoding<E>::encode(value));
        return array;
    }
    static std::optional<std::vector<E>> decode(const nlohmann::json& json)
    {
        if (!json.is_array())
            return std::nullopt;
        std::vector<E> values;
        for (const auto& element : json) {
            auto value = JsonCoding<E>::decode(element);
            if (!value)
                return std::nullopt;
            values.push_back(std::move(*value));
        }
        return values;
    }
};

// How a wrapped field reads its named member: leniently (Bool, the plain 64-bit integer,
// text) or strictly by the value type's own JSON rules.
enum class DefaultCodableRead { LenientBool, LenientInt, LenientString, Strict };

// A field that always has a value: a missing, null or unusable member gives the field its
// strategy's default, so one bad member never makes the whole document fail.
template <class Strategy>
struct DefaultCodable {
    using RawValue = typename Strategy::RawValue;

    RawValue wrappedValue = Strategy::defaultRawValue();

    DefaultCodable() = default;
    DefaultCodable(RawValue value)
        : wrappedValue(std::move(value))
    {
    }
    DefaultCodable& operator=(RawValue value)
    {
        wrappedValue = std::move(value);
        return *this;
    }

    operator const RawValue&() const { return wrappedValue; }
    const RawValue* operator->() const { return &wrappedValue; }
    RawValue* operator->() { return &wrappedValue; }

    friend bool operator==(const DefaultCodable& a, const DefaultCodable& b) { return a.wrappedValue == b.wrappedValue; }

    // The keyed read: the field as a named member of a JSON object.
    static DefaultCodable decodeMember(const nlohmann::json& object, const std::string& key)
    {
        std::optional<RawValue> value;
        if constexpr (Strategy::read == DefaultCodableRead::LenientBool) {
            value = lenient::decodeLenientBool(object, key);
        } else if constexpr (Strategy::read == DefaultCodableRead::LenientInt) {
            value = lenient::decodeLenientInt(object, key);
        } else if constexpr (Strategy::read == DefaultCodableRead::LenientString) {
            value = lenient::decodeLenientString(object, key);
        } else {
            if (object.is_object()) {
                auto it = object.find(key);
                if (it != object.end() && !it->is_null())
                    value = JsonCoding<RawValue>::decode(*it);
            }
        }
        if (value)
            return DefaultCodable(std::move(*value));
        return DefaultCodable(Strategy::defaultRawValue());
    }

    // The field read on its own, as a single JSON value (an array element, say).
    static DefaultCodable decodeSingle(const nlohmann::json& json)
    {
        if (auto value = JsonCoding<RawValue>::decode(json))
            return DefaultCodable(std::move(*value));
        return DefaultCodable(Strategy::defaultRawValue());
    }

    // Written exactly as a plain field of type RawValue, also when it holds the default.
    nlohmann::json encode() const { return JsonCoding<RawValue>::encode(wrappedValue); }
};

struct DefaultFalseStrategy {
    using RawValue = bool;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientBool;
    static RawValue defaultRawValue() { return false; }
};

struct DefaultTrueStrategy {
    using RawValue = bool;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientBool;
    static RawValue defaultRawValue() { return true; }
};

struct DefaultIntStrategy {
    using RawValue = int64_t;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientInt;
    static RawValue defaultRawValue() { return 0; }
};

struct DefaultIntNegativeOneStrategy {
    using RawValue = int64_t;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientInt;
    static RawValue defaultRawValue() { return -1; }
};

struct DefaultIntOneStrategy {
    using RawValue = int64_t;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientInt;
    static RawValue defaultRawValue() { return 1; }
};

// The explicitly sized 64-bit integer is read strictly, unlike the plain integer.
struct DefaultInt64Strategy {
    using RawValue = int64_t;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return 0; }
};

struct DefaultDoubleStrategy {
    using RawValue = double;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return 0.0; }
};

struct DefaultCGFloatStrategy {
    using RawValue = double;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return 0.0; }
};

struct DefaultEmptyStringStrategy {
    using RawValue = std::string;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientString;
    static RawValue defaultRawValue() { return {}; }
};

// A fresh upper-case UUID each time the default is taken.
struct DefaultUUIDStringStrategy {
    using RawValue = std::string;
    static constexpr DefaultCodableRead read = DefaultCodableRead::LenientString;
    static RawValue defaultRawValue();
};

template <class Element>
struct DefaultEmptyArrayStrategy {
    using RawValue = std::vector<Element>;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return {}; }
};

// The moment the default is taken.
struct DefaultDateStrategy {
    using RawValue = std::chrono::system_clock::time_point;
    static constexpr DefaultCodableRead read = DefaultCodableRead::Strict;
    static RawValue defaultRawValue() { return std::chrono::system_clock::now(); }
};
