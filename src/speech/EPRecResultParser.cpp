/*
 * Turns the speech service's JSON messages into transcript pieces. parseMessageResult walks the
 * words under cn.st.rt, gathering text for one piece at a time and closing it whenever a paragraph
 * word or a new speaker arrives after some text, with every time shifted by the audio offset;
 * parseTransResult reads a single translation piece. The helpers read members tolerantly: a
 * missing, null or mistyped value becomes a null pointer, empty text, an empty array or 0, and
 * time sums saturate at the int64 limits.
 */
#include "speech/EPRecResultParser.h"

#include "foundation/log/LogHelper.h"

#include <QRegularExpression>
#include <QString>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

using nlohmann::json;

// Null when the pointer is null, not an object, or the key is missing or null, so lookups chain
// (member(member(&m, "cn"), "st")) with no checks in between.
const json* member(const json* object, const char* key)
{
    if (object == nullptr || !object->is_object())
        return nullptr;
    const auto found = object->find(key);
    if (found == object->end() || found->is_null())
        return nullptr;
    return &*found;
}

// The integer a member stands for: numbers directly, text by its leading digits (as the
// service sometimes sends times as text); anything else is 0.
int64_t integerValue(const json* value)
{
    if (value == nullptr)
        return 0;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        const auto raw = value->get<uint64_t>();
        // Unsigned values above int64 max clamp to it instead of wrapping negative.
        return raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(raw);
    }
    if (value->is_number_float()) {
        const double raw = value->get<double>();
        if (std::isnan(raw))
            return 0;
        // Floats outside the int64 range clamp to its limits, since casting them would be
        // undefined; the rest truncate toward zero, so 12.9 gives 12.
        if (raw >= 9.2e18)
            return std::numeric_limits<int64_t>::max();
        if (raw <= -9.2e18)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(raw);
    }
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        std::string_view digits(text);
        while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
            digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        int64_t result = 0;
        // from_chars stops at the first non-digit, so " +120ms" gives 120 and text with no leading
        // digits gives 0; too many digits saturate by sign.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        if (error == std::errc::result_out_of_range)
            return !digits.empty() && digits.front() == '-' ? std::numeric_limits<int64_t>::min()
                                                            : std::numeric_limits<int64_t>::max();
        return error == std::errc() ? result : 0;
    }
    return 0;
}

bool isText(const json* value, std::string_view text)
{
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::string textValue(const json* value)
{
    if (value != nullptr && value->is_string())
        return value->get<std::string>();
    return {};
}

// A speaker label as text; a number stands for its decimal form. Absent when missing.
std::optional<std::string> roleLabel(const json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_number())
        return std::to_string(integerValue(value));
    return std::nullopt;
}

const json& arrayOrEmpty(const json* value)
{
    // Static, so the returned reference stays valid when there is no array to loop over.
    static const json empty = json::array();
    return value != nullptr && value->is_array() ? *value : empty;
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    // Overflow needs both operands to share b's sign, so b's sign picks the limit.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t saturatingTimesTen(int64_t value)
{
    int64_t product = 0;
    if (__builtin_mul_overflow(value, int64_t {10}, &product))
        return value > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return product;
}

// "0" and 0 mark a final result; a missing type counts as 0.
bool isFinalType(const json* type)
{
    if (type == nullptr)
        return true;
    if (type->is_string())
        return type->get_ref<const std::string&>() == "0";
    if (type->is_number())
        return type->is_number_float() ? type->get<double>() == 0.0 : integerValue(type) == 0;
    return false;
}

} // namespace

std::vector<EPRecResultModel> EPRecResultParser::parseMessageResult(const json& message, uint64_t audioTimeOffset)
{
    // Clamped so that the signed additions below take it as is.
    const int64_t offset = audioTimeOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(audioTimeOffset);
    // A missing or non-object cn.st leaves st null; every read below then gives 0, empty or final,
    // so the result is one empty piece at the offset.
    const json* st = member(member(&message, "cn"), "st");
    if (st != nullptr && !st->is_object())
        st = nullptr;
    const int64_t segmentBegin = integerValue(member(st, "bg"));
    const int64_t segmentEnd = integerValue(member(st, "ed"));

    std::vector<EPRecResultModel> pieces;
    EPRecResultModel piece;
    std::string buffer;
    const json* segId = member(&message, "seg_id");
    piece.seg_id = static_cast<uint64_t>(std::max<int64_t>(0, integerValue(segId)));
    piece.isFinish = isFinalType(member(st, "type"));

    // Closes the piece at t (10 ms units from the segment start) and opens the next one,
    // which is final whatever the message says and starts 100 ms after the closed one ends.
    const auto closePiece = [&](int64_t t) {
        piece.rawContent = pieces.empty() ? piece.prefixPunctuation.value_or("") + buffer : buffer;
        piece.content = buffer;
        if (pieces.empty())
            piece.bg = saturatingAdd(segmentBegin, offset);
        // With segmentBegin 1000, offset 5000 and t 50, the piece ends at 1000 + 500 + 5000 = 6500
        // and the next starts at 6600.
        const int64_t end = saturatingAdd(saturatingAdd(segmentBegin, saturatingTimesTen(t)), offset);
        piece.ed = end;
        pieces.push_back(std::move(piece));
        piece = EPRecResultModel {};
        piece.isFinish = true;
        piece.bg = saturatingAdd(end, 100);
        buffer.clear();
    };

    for (const json& block : arrayOrEmpty(member(st, "rt"))) {
        const json& wordSlots = arrayOrEmpty(member(&block, "ws"));
        // Only the first word slot of each block is checked for marks; marks in later slots go
        // into the text.
        for (size_t slotIndex = 0; slotIndex < wordSlots.size(); ++slotIndex) {
            for (const json& word : arrayOrEmpty(member(&wordSlots[slotIndex], "cw"))) {
                const json* kind = member(&word, "wp");
                if (slotIndex == 0) {
                    // A mark is a word whose wp is "p", or missing, or a non-string worth 0; it
                    // stays out of the text and is kept as prefixPunctuation only while the piece
                    // is final, the last mark winning.
                    const bool punctuation =
                        isText(kind, "p") || ((kind == nullptr || !kind->is_string()) && integerValue(kind) == 0);
                    if (punctuation) {
                        // The service opens a segment with the mark that ends the previous sentence.
                        if (piece.isFinish)
                            piece.prefixPunctuation = textValue(member(&word, "w"));
                        continue;
                    }
                }
                const std::optional<std::string> role = roleLabel(member(&word, "rl"));
                // A "g" word starts a paragraph: text gathered so far is closed as its own piece
                // ending at the word's we time, and the new piece takes the word's label, or ""
                // without one.
                if (isText(kind, "g")) {
                    KITLOG("new pa");
                    if (!buffer.empty()) {
                        KITLOG("split sentence.... G");
                        closePiece(integerValue(member(&word, "we")));
                    }
                    piece.rl = role.value_or("");
                    piece.shouldSplitParagraph = true;
                }
                // A word without a label keeps the current speaker.
                if (role.has_value() && *role != "0") {
                    KITLOG("new rl");
                    if (!buffer.empty()) {
                        KITLOG("split sentence.... rl");
                        // The closing piece is labelled "0" and ends at this word's wb time; the
                        // new label goes to the piece that follows.
                        piece.rl = "0";
                        const std::string label = *role;
                        closePiece(integerValue(member(&word, "wb")));
                        piece.rl = label;
                    } else {
                        piece.rl = *role;
                    }
                    piece.shouldSplitParagraph = true;
                }
                // Every word that is not a skipped mark, "g" words included, adds its text to the
                // piece now open.
                buffer += textValue(member(&word, "w"));
            }
        }
    }

    // The open piece always goes out, even empty, so there is at least one piece; it ends at the
    // segment end rather than at a word time.
    piece.rawContent = pieces.empty() ? piece.prefixPunctuation.value_or("") + buffer : buffer;
    piece.content = buffer;
    if (pieces.empty())
        piece.bg = saturatingAdd(segmentBegin, offset);
    piece.ed = saturatingAdd(segmentEnd, offset);
    // Pieces opened by a split are always final, so after any split the last piece carries the
    // segment; invalid UTF-8 is replaced instead of throwing.
    if (piece.isFinish && st != nullptr)
        piece.quorResult = st->dump(-1, ' ', false, json::error_handler_t::replace);
    pieces.push_back(std::move(piece));
    return pieces;
}

EPRecResultModel EPRecResultParser::parseTransResult(const json& message)
{
    EPRecResultModel piece;
    piece.seg_id = static_cast<uint64_t>(std::max<int64_t>(0, integerValue(member(&message, "segId"))));
    piece.content = textValue(member(&message, "dst"));
    piece.rawContent = piece.content;
    // A missing or non-numeric type reads as 0, so such a message counts as final.
    piece.isFinish = integerValue(member(&message, "type")) == 0;
    if (!piece.content.empty()) {
        // One leading Unicode punctuation mark moves to prefixPunctuation while rawContent keeps
        // the full text: "，好的" gives prefix "，" and content "好的".
        static const QRegularExpression leadingMark(QStringLiteral("^\\p{P}"));
        const QString text = QString::fromStdString(piece.content);
        const QRegularExpressionMatch match = leadingMark.match(text);
        if (match.hasMatch()) {
            piece.prefixPunctuation = match.captured(0).toStdString();
            piece.content = text.mid(match.capturedLength(0)).toStdString();
        }
    }
    return piece;
}
