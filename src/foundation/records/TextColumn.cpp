#include "foundation/records/TextColumn.h"

TextColumn& TextColumn::operator=(const TextColumn& other)
{
    if (this != &other) {
        if (other.m_text)
            *this = *other.m_text;
        else
            m_text.reset();
    }
    return *this;
}

TextColumn& TextColumn::operator=(const std::string& text)
{
    // Reuse the string already there: updates of a model's text allocate no more than
    // the text itself needs.
    if (m_text)
        *m_text = text;
    else
        m_text = std::make_unique<std::string>(text);
    return *this;
}

TextColumn& TextColumn::operator=(std::string&& text)
{
    if (m_text)
        *m_text = std::move(text);
    else
        m_text = std::make_unique<std::string>(std::move(text));
    return *this;
}

TextColumn& TextColumn::operator=(const char* text)
{
    if (text == nullptr)
        m_text.reset();
    else
        emplace(text);
    return *this;
}

TextColumn& TextColumn::operator=(const std::optional<std::string>& text)
{
    if (text)
        *this = *text;
    else
        m_text.reset();
    return *this;
}

TextColumn& TextColumn::operator=(std::optional<std::string>&& text)
{
    if (text)
        *this = std::move(*text);
    else
        m_text.reset();
    return *this;
}

const std::string& TextColumn::value() const
{
    if (!m_text)
        throw std::bad_optional_access();
    return *m_text;
}

std::string& TextColumn::value()
{
    if (!m_text)
        throw std::bad_optional_access();
    return *m_text;
}

std::string& TextColumn::emplace(std::string_view text)
{
    if (m_text)
        m_text->assign(text);
    else
        m_text = std::make_unique<std::string>(text);
    return *m_text;
}
