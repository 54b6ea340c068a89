#include "speech/layout/KitLiveBubbleText.h"

#include <algorithm>

namespace {

// The start of the UTF-8 character at or before the byte position.
size_t characterStart(const std::string& text, size_t position)
{
    while (position > 0 && position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80)
        --position;
    return position;
}

// At most `count` UTF-16 units from the beginning of the text, without halving a pair.
QString head(const std::string& utf8, int count)
{
    // A UTF-16 unit takes at most 3 bytes of UTF-8; a pair (2 units) takes 4.
    const size_t bytes = characterStart(utf8, std::min(utf8.size(), size_t(count) * 3));
    QString text = QString::fromUtf8(utf8.data(), qsizetype(bytes));
    if (text.size() > count) {
        text.truncate(count);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// At most `count` UTF-16 units from the end of the text, without halving a pair.
QString tail(const std::string& utf8, int count)
{
    const size_t want = std::min(utf8.size(), size_t(count) * 3);
    size_t from = utf8.size() - want;
    while (from < utf8.size() && (static_cast<unsigned char>(utf8[from]) & 0xC0) == 0x80)
        ++from;
    QString text = QString::fromUtf8(utf8.data() + from, qsizetype(utf8.size() - from));
    if (text.size() > count) {
        text = text.right(count);
        if (text.front().isLowSurrogate())
            text.remove(0, 1);
    }
    return text;
}

} // namespace

QString KitLiveBubbleText::displayed(const std::string& utf8, int maxChars)
{
    // Fewer bytes than the budget are always fewer characters.
    if (utf8.size() <= size_t(maxChars))
        return QString::fromStdString(utf8);
    // Counting the characters of a long text costs as much as converting it; a text
    // longer than three bytes per allowed character is surely too long.
    if (utf8.size() <= size_t(maxChars) * 3) {
        const QString whole = QString::fromStdString(utf8);
        if (whole.size() <= maxChars)
            return whole;
    }
    const int half = (maxChars - 1) / 2;
    return head(utf8, half) + kEllipsis + tail(utf8, maxChars - 1 - half);
}

KitLiveBubbleText KitLiveBubbleText::make(const KitRecordingDisplayModel& bubble, int maxChars)
{
    KitLiveBubbleText shown;
    const auto& sentences = bubble.sentences;
    // Walk back from the newest sentence until the budget is spent.
    std::vector<std::pair<size_t, QString>> texts;
    std::vector<QString> translations;
    int used = 0;
    bool cut = false;
    bool newestTrimmed = false;
    for (size_t i = sentences.size(); i-- > 0;) {
        const auto& sentence = sentences[i];
        if (!sentence)
            continue;
        QString content = displayed(sentence->content.value_or(std::string()));
        if (used + content.size() > maxChars) {
            // The newest sentence always shows, its end within the budget if need be.
            if (texts.empty()) {
                content = content.right(std::max(0, maxChars - 1));
                if (!content.isEmpty() && content.front().isLowSurrogate())
                    content.remove(0, 1);
                texts.emplace_back(i, kEllipsis + content);
                translations.push_back(displayed(sentence->translatedContent.value_or(std::string())));
                newestTrimmed = true;
            }
            cut = true;
            break;
        }
        used += int(content.size());
        texts.emplace_back(i, std::move(content));
        translations.push_back(displayed(sentence->translatedContent.value_or(std::string())));
    }
    if (cut && !newestTrimmed)
        shown.text = kEllipsis;
    for (size_t k = texts.size(); k-- > 0;) {
        shown.spans.push_back({texts[k].first, int(shown.text.size()), int(texts[k].second.size())});
        shown.text += texts[k].second;
        shown.translation += translations[k];
    }
    if (!sentences.empty() && sentences.back() && !texts.empty() && texts.front().first == sentences.size() - 1) {
        const auto& last = sentences.back();
        if (!last->isFinal)
            shown.unfinishedLength = int(texts.front().second.size());
        if (!last->transFinish && last->translatedContent.has_value() && !translations.front().isEmpty())
            shown.pendingTranslationLength = int(translations.front().size());
    }
    return shown;
}
