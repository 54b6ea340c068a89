#pragma once

#include "uikit/text/ParagraphStyle.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QTextCharFormat>
#include <QUrl>
#include <QVariant>

#include <optional>

// The attributes of one run of an attributed string. Each is either set or absent; when
// runs are combined, the attributes that are set override.
struct TextAttributes {
    // Underline and strike-through styles: 0 none, 1 single, 2 thick, 9 double, plus a
    // pattern in the second byte (0x100 dot, 0x200 dash, 0x300 dash-dot, 0x400 dash-dot-dot).
    enum LineStyle { None = 0, Single = 1, Thick = 2, Double = 9, PatternDot = 0x100, PatternDash = 0x200,
                     PatternDashDot = 0x300, PatternDashDotDot = 0x400 };

    std::optional<QFont> font;
    std::optional<QColor> foregroundColor;
    std::optional<QColor> backgroundColor;
    std::optional<QUrl> link;
    std::optional<double> obliqueness;
    std::optional<double> kern;
    std::optional<double> expansion;
    std::optional<int> underlineStyle;
    std::optional<QColor> underlineColor;
    std::optional<int> strikethroughStyle;
    std::optional<QColor> strikethroughColor;
    std::optional<QColor> strokeColor;
    // Percent of the font size; positive draws the outline only, negative outline and fill.
    std::optional<double> strokeWidth;
    // Points the glyphs are raised above the baseline (lowered when negative).
    std::optional<double> baselineOffset;
    std::optional<ParagraphStyle> paragraphStyle;
    // Values of other kits under their own keys (the rich-text label's accessories, tap
    // targets and owner); the string only carries them.
    QHash<QString, QVariant> objects;

    // Sets every attribute that `other` sets.
    void merge(const TextAttributes& other);
    bool operator==(const TextAttributes& other) const;
    bool operator!=(const TextAttributes& other) const { return !(*this == other); }

    // The Qt character format of these attributes over a base font (used where no font
    // is set). Paragraph attributes are the layout's business and are not part of it.
    QTextCharFormat charFormat(const QFont& baseFont) const;
    QFont effectiveFont(const QFont& baseFont) const;
};
