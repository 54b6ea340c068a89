#pragma once

#include <compare>
#include <cstdint>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// A text column of a model that may be absent (SQL NULL): what std::optional<std::string>
// is, in 8 bytes instead of 40. A record model has some twenty-five of them, a sentence
// eleven, and both are built by the thousand for a list or a transcript; at 40 bytes each
// the models no longer fit the allocator's small-object sizes and every list pays for it.
// An absent text costs nothing, a present one its string.
//
// It reads and writes like the optional it stands for: has_value(), `if (text)`, `*text`,
// `text->size()`, value_or(), reset(), assignment from text, a C string, an optional or
// std::nullopt, comparison with all of these, and conversion to std::optional<std::string>.
//
// Its string is either its own (allocated alone) or placed in storage the model shares with
// its other texts (RowBlock: a row read from the database is one allocation, not one per
// text). A placed string is destroyed in place and never freed here; moving it out of the
// model makes a string of its own, so no text outlives the storage it was placed in.
class TextColumn {
public:
    TextColumn() noexcept = default;
    TextColumn(std::nullopt_t) noexcept {}
    TextColumn(const std::string& text) : m_bits(own(new std::string(text))) {}
    TextColumn(std::string&& text) : m_bits(own(new std::string(std::move(text)))) {}
    TextColumn(const char* text) : m_bits(text ? own(new std::string(text)) : 0) {}
    TextColumn(const std::optional<std::string>& text) : m_bits(text ? own(new std::string(*text)) : 0) {}
    TextColumn(std::optional<std::string>&& text) : m_bits(text ? own(new std::string(std::move(*text))) : 0) {}
    TextColumn(const TextColumn& other) : m_bits(other.m_bits ? own(new std::string(*other.get())) : 0) {}
    TextColumn(TextColumn&& other) noexcept;
    ~TextColumn() { destroy(); }

    TextColumn& operator=(const TextColumn& other);
    TextColumn& operator=(TextColumn&& other) noexcept;
    TextColumn& operator=(std::nullopt_t) noexcept
    {
        reset();
        return *this;
    }
    TextColumn& operator=(const std::string& text);
    TextColumn& operator=(std::string&& text);
    TextColumn& operator=(const char* text);
    TextColumn& operator=(const std::optional<std::string>& text);
    TextColumn& operator=(std::optional<std::string>&& text);

    bool has_value() const noexcept { return m_bits != 0; }
    explicit operator bool() const noexcept { return has_value(); }

    std::string& operator*() & { return *get(); }
    const std::string& operator*() const& { return *get(); }
    std::string* operator->() { return get(); }
    const std::string* operator->() const { return get(); }
    // Throws std::bad_optional_access when absent, as the optional does.
    const std::string& value() const;
    std::string& value();
    std::string value_or(std::string_view fallback) const { return m_bits ? *get() : std::string(fallback); }

    void reset() noexcept
    {
        destroy();
        m_bits = 0;
    }
    std::string& emplace(std::string_view text);
    // Makes the text a string built at `slot`, storage the caller keeps alive (and
    // unmoved) for as long as this column lives. The column must be absent.
    void place(void* slot, std::string_view text);
    // The text, when there is one, as a view that lives as long as the text is unchanged.
    std::optional<std::string_view> view() const
    {
        return m_bits ? std::optional<std::string_view>(*get()) : std::nullopt;
    }

    operator std::optional<std::string>() const { return m_bits ? std::optional<std::string>(*get()) : std::nullopt; }

    friend bool operator==(const TextColumn& a, const TextColumn& b) { return a.view() == b.view(); }
    friend bool operator==(const TextColumn& a, const std::optional<std::string>& b)
    {
        return a.has_value() == b.has_value() && (!b || *a.get() == *b);
    }
    friend bool operator==(const TextColumn& a, const std::string& b) { return a.m_bits && *a.get() == b; }
    friend bool operator==(const TextColumn& a, const char* b) { return a.m_bits && b && *a.get() == b; }
    friend bool operator==(const TextColumn& a, std::nullopt_t) { return !a.m_bits; }

    // Test output: the text in quotes, or nullopt.
    friend std::ostream& operator<<(std::ostream& out, const TextColumn& text)
    {
        return text ? out << '"' << *text << '"' : out << "nullopt";
    }

private:
    // The string's address, its lowest bit set when the string is placed (not owned):
    // strings are aligned to at least 8 bytes, so the bit is free.
    static constexpr std::uintptr_t kPlaced = 1;
    static_assert(alignof(std::string) > 1);

    static std::uintptr_t own(std::string* text) noexcept { return reinterpret_cast<std::uintptr_t>(text); }
    std::string* get() const noexcept { return reinterpret_cast<std::string*>(m_bits & ~kPlaced); }
    bool placed() const noexcept { return (m_bits & kPlaced) != 0; }
    void destroy() noexcept
    {
        if (placed())
            get()->~basic_string();
        else
            delete get();
    }

    std::uintptr_t m_bits = 0;
};
