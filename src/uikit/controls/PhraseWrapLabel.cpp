#include "uikit/controls/PhraseWrapLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QResizeEvent>

#include <algorithm>

PhraseWrapLabel::PhraseWrapLabel(const QStringList& phrases, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setPhrases(phrases);
}

void PhraseWrapLabel::setPhrases(const QStringList& phrases)
{
    m_phrases = phrases;
    breakLines();
}

void PhraseWrapLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        breakLines();
}

void PhraseWrapLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        breakLines();
}

void PhraseWrapLabel::breakLines()
{
    // The width the label wraps its text at. Before the label has been laid out it has no
    // width of its own: the message then reads on one line.
    const double width = contentsRect().width() - 2 * margin() - std::max(0, indent());
    const QFontMetricsF metrics(font());
    QStringList lines;
    for (const QString& phrase : m_phrases) {
        // A pixel to spare: the label's own layout rounds the advances its own way.
        if (!lines.isEmpty() && (width <= 0 || metrics.horizontalAdvance(lines.last() + phrase) <= width - 1))
            lines.last() += phrase;
        else
            lines << phrase;
    }
    const QString text = lines.join(u'\n');
    if (text != QLabel::text())
        setText(text);
}
