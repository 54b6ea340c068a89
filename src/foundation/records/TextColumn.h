#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// A text column of a model that may be absent (SQL NULL): what std::optional<std::string>
// is, in 8 bytes instead of 40. A record model has some twenty-five of them and is built
// by the thousand for a record list; at 40 bytes each the model no longer fits the
// allocator's small-object sizes and every list pays for it. An absent text costs nothing,
// a present one its string.
//
// It reads and writes like the optional it stands for: has_value(), `if (text)`, `*text`,
// `text->size()`, value_or(), reset(), assignment from text, a C string, an optional or
// std::nullopt, comparison with all of these, and conversion to std::optional<std::string>.
class TextColumn {
public:
    TextColumn() noexcept = default;
    TextColumn(std::nullopt_t) noexcept {}
    TextColumn(const std::string& text) : m_text(std::make_unique<std::string>(text)) {}
    TextColumn(std::string&& text) : m_text(std::make_unique<std::string>(std::move(text))) {}
    TextColumn(const char* text) : m_text(text ? std::make_unique<std::string>(text) : nullptr) {}
    TextColumn(const std::optional<std::string>& text) : m_text(text ? std::make_unique<std::string>(*text) : nullptr) {}
    TextColumn(std::optional<std::string>&& text)
        : m_text(text ? std::make_unique<std::string>(std::move(*text)) : nullptr)
    {
    }
    TextColumn(const TextColumn& other) : m_text(other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr) {}
    TextColumn(TextColumn&&) noexcept = default;
    ~TextColumn() = default;

    TextColumn& operator=(const TextColumn& other);
    TextColumn& operator=(TextColumn&&) noexcept = default;
    TextColumn& operator=(std::nullopt_t) noexcept
    {
        m_text.reset();
        return *this;
    }
    TextColumn& operator=(const std::string& text);
    TextColumn& operator=(std::string&& text);
    TextColumn& operator=(const char* text);
    TextColumn& operator=(const std::optional<std::string>& text);
    TextColumn& operator=(std::optional<std::string>&& text);

    bool has_value() const noexcept { return m_text != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    std::string& operator*() & { return *m_text; }
    const std::string& operator*() const& { return *m_text; }
    std::string* operator->() { return m_text.get(); }
    const std::string* operator->() const { return m_text.get(); }
    // Throws std::bad_optional_access when absent, as the optional does.
    const std::string& value() const;
    std::string& value();
    std::string value_or(std::string_view fallback) const { return m_text ? *m_text : std::string(fallback); }

    void reset() noexcept { m_text.reset(); }
    std::string& emplace(std::string_view text);
    // The text, when there is one, as a view that lives as long as the text is unchanged.
    std::optional<std::string_view> view() const
    {
        return m_text ? std::optional<std::string_view>(*m_text) : std::nullopt;
    }

    operator std::optional<std::string>() const { return m_text ? std::optional<std::string>(*m_text) : std::nullopt; }

    friend bool operator==(const TextColumn& a, const TextColumn& b) { return a.view() == b.view(); }
    friend bool operator==(const TextColumn& a, const std::optional<std::string>& b)
    {
        return a.has_value() == b.has_value() && (!b || *a.m_text == *b);
    }
    friend bool operator==(const TextColumn& a, const std::string& b) { return a.m_text && *a.m_text == b; }
    friend bool operator==(const TextColumn& a, const char* b) { return a.m_text && b && *a.m_text == b; }
    friend bool operator==(const TextColumn& a, std::nullopt_t) { return !a.m_text; }

    // Test output: the text in quotes, or nullopt.
    friend std::ostream& operator<<(std::ostream& out, const TextColumn& text)
    {
        return text ? out << '"' << *text << '"' : out << "nullopt";
    }

private:
    std::unique_ptr<std::string> m_text;
};
