#include "speech/layout/KitTranscriptBubbleMetrics.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

QFont KitTranscriptBubbleMetrics::font(double pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(static_cast<int>(pixelSize));
    return font;
}

double KitTranscriptBubbleMetrics::lineHeight(double pixelSize, double lineHeightMultiple)
{
    return QFontMetricsF(font(pixelSize)).lineSpacing() * lineHeightMultiple;
}

int KitTranscriptBubbleMetrics::layoutLines(QTextLayout& layout, double width, double lineHeight)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString KitTranscriptBubbleMetrics::speakerPrefix(bool isSpeaker)
{
    return (isSpeaker ? QStringLiteral("对方") : QStringLiteral("我")) + QStringLiteral("：");
}

double KitTranscriptBubbleMetrics::textHeight(const QString& text, double pixelSize, double lineHeightMultiple,
                                             double width)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font(pixelSize));
    const double height = lineHeight(pixelSize, lineHeightMultiple);
    return std::ceil(layoutLines(layout, width, height) * height);
}

QSizeF KitTranscriptBubbleMetrics::itemSize(const QString& text, const QString& translation)
{
    const double textPart = textHeight(text, kTextPixelSize, kTextLineHeightMultiple);
    if (translation.isEmpty())
        return {kItemWidth, textPart + kBottomPadding + kSeparator};
    const double translationPart = textHeight(translation, kTranslationPixelSize, kTranslationLineHeightMultiple);
    return {kItemWidth, textPart + translationPart + kTranslationGap + kBottomPadding + kSeparator};
}
