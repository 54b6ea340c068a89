#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Keeps at most one JSON document per stored type in the standard user defaults, under
// "CodableSaver_" and the type's own name. A stored type declares
//   static constexpr const char* kTypeName;
//   nlohmann::json encode() const;                       // may throw on unencodable data
//   static T decode(const nlohmann::json&);              // throws when the shape is refused
// Nothing is cached: every read goes to the user defaults again.
class CodableSaver {
public:
    template <class T>
    static bool saveItem(const T& value)
    {
        nlohmann::json document;
        try {
            document = value.encode();
            // Dumping checks the texts are valid UTF-8 before anything is stored.
            (void)document.dump();
        } catch (const std::exception& error) {
            logFailure("CodableSaver save 报错失败:", error.what(), T::kTypeName, "saveItem(_:)");
            return false;
        }
        return storeDocument(T::kTypeName, std::move(document));
    }

    template <class T>
    static std::optional<T> getItem()
    {
        auto document = storedDocument(T::kTypeName);
        if (!document)
            return std::nullopt;
        try {
            return T::decode(*document);
        } catch (const std::exception& error) {
            logFailure("CodableSaver get 报错失败:", error.what(), T::kTypeName, "getItem(_:)");
            return std::nullopt;
        }
    }

    // Whether what is stored is exactly the value's document (so that saving it again
    // would change nothing).
    template <class T>
    static bool isStored(const T& value)
    {
        const auto document = storedDocument(T::kTypeName);
        if (!document)
            return false;
        try {
            return *document == value.encode();
        } catch (const std::exception&) {
            return false;
        }
    }

    template <class T>
    static void removeItem()
    {
        removeDocument(T::kTypeName);
    }

    static std::string key(const std::string& typeName) { return "CodableSaver_" + typeName; }

private:
    static bool storeDocument(const std::string& typeName, nlohmann::json document);
    // The stored document, when the entry is one (a JSON object or array); a plain text,
    // number or truth value under the key is not a document.
    static std::optional<nlohmann::json> storedDocument(const std::string& typeName);
    static void removeDocument(const std::string& typeName);
    static void logFailure(const char* text, const std::string& error, const std::string& typeName,
                           const char* function);
};
