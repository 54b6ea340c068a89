#pragma once

#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <optional>

// Sizes of laid-out text for a bounding box, and truncation with an ellipsis, for screens
// that size rows and bubbles before drawing. Sizes are in pixels; a font given as a
// "system font of 13" is 13 pixels high.
class Geometrics {
public:
    // Text with a base font and runs of other formats.
    struct AttributedText {
        QString text;
        QFont font;
        QList<QTextLayout::FormatRange> formats;
    };

    // The width or height that stands for "no limit".
    static constexpr double kUnbounded = 3.4028234663852886e38;

    static QFont systemFont(int pixelSize);

    static QSizeF sizeForWidth(const AttributedText& text, double width, double height);
    static double heightForWidth(const AttributedText& text, double width);
    static double widthForHeight(const AttributedText& text, double height);
    static AttributedText attributedStringTruncatedToWidth(const AttributedText& text, double width, double height);

    static QSizeF sizeForWidth(const QString& text, double width, double height, const QTextCharFormat& attributes);
    static double heightForWidth(const QString& text, double width, const QTextCharFormat& attributes);
    static double widthForHeight(const QString& text, double height, const QTextCharFormat& attributes);

    // A missing font gives a zero size and a log line.
    static QSizeF sizeForWidth(const QString& text, double width, double height, const std::optional<QFont>& font);
    static double heightForWidth(const QString& text, double width, const std::optional<QFont>& font);
    static double widthForHeight(const QString& text, double height, const std::optional<QFont>& font);
};
