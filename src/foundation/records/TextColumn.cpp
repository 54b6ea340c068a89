#include "foundation/records/TextColumn.h"

#include <new>

TextColumn::TextColumn(TextColumn&& other) noexcept
{
    if (!other.placed()) {
        m_bits = other.m_bits; // its own string: take it
        other.m_bits = 0;
        return;
    }
    // A placed string stays with the storage it was placed in; its text moves to a string
    // of this column's own (32 bytes: failing that allocation ends the program, as any
    // exception out of a noexcept move does).
    m_bits = own(new std::string(std::move(*other.get())));
    other.reset();
}

TextColumn& TextColumn::operator=(TextColumn&& other) noexcept
{
    if (this == &other)
        return *this;
    if (!other.placed()) {
        reset();
        m_bits = other.m_bits;
        other.m_bits = 0;
        return *this;
    }
    if (m_bits)
        *get() = std::move(*other.get());
    else
        m_bits = own(new std::string(std::move(*other.get())));
    other.reset();
    return *this;
}

TextColumn& TextColumn::operator=(const TextColumn& other)
{
    if (this != &other) {
        if (other.m_bits)
            *this = *other.get();
        else
            reset();
    }
    return *this;
}

TextColumn& TextColumn::operator=(const std::string& text)
{
    // Reuse the string already there: updates of a model's text allocate no more than
    // the text itself needs.
    if (m_bits)
        *get() = text;
    else
        m_bits = own(new std::string(text));
    return *this;
}

TextColumn& TextColumn::operator=(std::string&& text)
{
    if (m_bits)
        *get() = std::move(text);
    else
        m_bits = own(new std::string(std::move(text)));
    return *this;
}

TextColumn& TextColumn::operator=(const char* text)
{
    if (text == nullptr)
        reset();
    else
        emplace(text);
    return *this;
}

TextColumn& TextColumn::operator=(const std::optional<std::string>& text)
{
    if (text)
        *this = *text;
    else
        reset();
    return *this;
}

TextColumn& TextColumn::operator=(std::optional<std::string>&& text)
{
    if (text)
        *this = std::move(*text);
    else
        reset();
    return *this;
}

const std::string& TextColumn::value() const
{
    if (!m_bits)
        throw std::bad_optional_access();
    return *get();
}

std::string& TextColumn::value()
{
    if (!m_bits)
        throw std::bad_optional_access();
    return *get();
}

std::string& TextColumn::emplace(std::string_view text)
{
    if (m_bits)
        get()->assign(text);
    else
        m_bits = own(new std::string(text));
    return *get();
}

void TextColumn::place(void* slot, std::string_view text)
{
    reset();
    m_bits = reinterpret_cast<std::uintptr_t>(new (slot) std::string(text)) | kPlaced;
}
