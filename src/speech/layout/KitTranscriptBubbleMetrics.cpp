#include "speech/layout/KitTranscriptBubbleMetrics.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {

QFont systemFontOfPixelSize(double pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(static_cast<int>(pixelSize));
    return font;
}

} // namespace

double KitTranscriptBubbleMetrics::textHeight(const QString& text, double pixelSize, double lineHeightMultiple,
                                             double width)
{
    if (text.isEmpty())
        return 0;
    const QFont font = systemFontOfPixelSize(pixelSize);
    const double lineHeight = QFontMetricsF(font).lineSpacing() * lineHeightMultiple;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return std::ceil(lines * lineHeight);
}

QSizeF KitTranscriptBubbleMetrics::itemSize(const QString& text, const QString& translation)
{
    const double textPart = textHeight(text, kTextPixelSize, kTextLineHeightMultiple);
    if (translation.isEmpty())
        return {kItemWidth, textPart + kBottomPadding + kSeparator};
    const double translationPart = textHeight(translation, kTranslationPixelSize, kTranslationLineHeightMultiple);
    return {kItemWidth, textPart + translationPart + kTranslationGap + kBottomPadding + kSeparator};
}
