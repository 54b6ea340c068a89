#pragma once

#include "uikit/text/TextAttributes.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <vector>

class QPainter;

// Text with runs of attributes. Ranges count UTF-16 units, as QString does. The runs
// always cover the whole text, in order; neighbouring runs with equal attributes are one.
// It is a value: copying gives an independent mutable copy.
//
// The setters named after attributes (font, color, ...) set their attribute over the whole
// current text and return the string itself, so that calls chain:
//     AttributedString::matt("标题").font(f).color(c)
class AttributedString {
public:
    struct Run {
        int start = 0;
        int length = 0;
        TextAttributes attributes;
    };

    AttributedString() = default;
    explicit AttributedString(const QString& text, const TextAttributes& attributes = {});

    // A new attributed string of the text, without attributes; and a copy of this one.
    static AttributedString matt(const QString& text);
    AttributedString matt() const { return *this; }

    const QString& string() const { return m_text; }
    int length() const { return int(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }
    const std::vector<Run>& runs() const { return m_runs; }

    // The attributes at a UTF-16 index, with the run that holds them.
    const TextAttributes& attributesAt(int index, int* runStart = nullptr, int* runLength = nullptr) const;
    // Sets the attributes that `attributes` sets over the range (clamped to the text).
    void addAttributes(const TextAttributes& attributes, int start, int length);
    // Replaces all attributes over the range.
    void setAttributes(const TextAttributes& attributes, int start, int length);
    void addObject(const QString& key, const QVariant& value, int start, int length);
    void removeObject(const QString& key, int start, int length);

    AttributedString substring(int start, int length) const;
    void append(const AttributedString& other);
    void append(const QString& text, const TextAttributes& attributes = {});

    // Every value under the key, run by run in order, that holds a T.
    template <class T>
    std::vector<T> objectValues(const QString& key) const
    {
        std::vector<T> values;
        for (const Run& run : m_runs) {
            const auto it = run.attributes.objects.constFind(key);
            if (it != run.attributes.objects.constEnd() && it->template canConvert<T>() && it->metaType() == QMetaType::fromType<T>())
                values.push_back(it->template value<T>());
        }
        return values;
    }

    // Attribute setters over the whole text (range 0 to length).
    AttributedString& font(const QFont& font);
    AttributedString& color(const QColor& color);
    AttributedString& bgColor(const QColor& color);
    // A text that is not a URL sets nothing.
    AttributedString& link(const QString& url);
    AttributedString& linkURL(const QUrl& url);
    AttributedString& oblique(double obliqueness);
    AttributedString& kern(double kern);
    AttributedString& expansion(double expansion);
    AttributedString& underline(int style, const QColor& color);
    AttributedString& strikethrough(int style, const QColor& color);
    AttributedString& stroke(const QColor& color, double width);
    AttributedString& baseline(double offset);
    AttributedString& paraStyle(int alignment, double lineSpacing, double paragraphSpacingBefore, int lineBreakMode);
    AttributedString& paragraphStyle(const ParagraphStyle& style);

    // Text with a fixed line height: character wrapping, minimum and maximum line height
    // both `height`, the font, and the baseline raised by (height - x-height) / 4 so that
    // the glyphs sit in the middle of the taller line.
    static AttributedString generateAttrWithContent(const QString& content, double height, const QFont& font);
    static AttributedString generateAttr(const QString& content, double height, const QFont& font, const QColor& color,
                                         bool justified);

    // The font used where a run sets none: a 12-pixel system font.
    static QFont defaultFont();
    // The Qt format ranges of the runs (paragraph attributes aside).
    QList<QTextLayout::FormatRange> formatRanges(const QFont& baseFont = defaultFont()) const;

    // The size of the laid-out text in a box, unbounded where a side is kUnbounded.
    QSizeF boundingSize(double width, double height) const;
    // The text's width for a height, and its height for a width, each rounded up.
    double textWidth(double height) const;
    double textHeight(double width) const;
    // Draws the text laid out in `width` with its top left at `topLeft`.
    void draw(QPainter* painter, const QPointF& topLeft, double width) const;
    // The grapheme that draw() with an unbounded width shows under x on the first line,
    // as (start, length): the direction of the script counts, so in a right-to-left word
    // the first character is the rightmost. Beyond either end the nearest grapheme;
    // (-1, 0) for an empty text.
    std::pair<int, int> graphemeAtX(double x) const;

    static constexpr double kUnbounded = 3.4028234663852886e38;

    bool operator==(const AttributedString& other) const;
    bool operator!=(const AttributedString& other) const { return !(*this == other); }

private:
    // Sets one attribute over the whole text.
    template <class T, class V>
    AttributedString& setOverAll(std::optional<T> TextAttributes::*field, const V& value)
    {
        changeRange(0, length(), [&](TextAttributes& run) { run.*field = T(value); });
        return *this;
    }
    void changeRange(int start, int length, const std::function<void(TextAttributes&)>& change);
    // Splits the runs so that one starts at `index`; gives its position in m_runs.
    size_t splitAt(int index);
    void coalesce();

    QString m_text;
    std::vector<Run> m_runs;
};
