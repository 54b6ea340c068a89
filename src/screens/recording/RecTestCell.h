#pragma once

class KitRecordingDisplayModel;

#include <QColor>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <list>
#include <memory>

// One bubble of the live transcript on the recording screens: an optional speaker
// prefix and the recognised text of the bubble's sentences, and below it their
// translation when there is one. Final text, text still being recognised, tagged
// sentences and translation still pending each have their colour. The cell draws with
// the fonts, widths and line heights of KitTranscriptBubbleMetrics, the same measure the
// transcript sources size their rows with, so a row is always as tall as its text.
class RecTestCell : public QWidget {
    Q_OBJECT
public:
    // A label's text and its colour runs (UTF-16 ranges, later runs win).
    struct Label {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        // The colour drawn at a character; invalid outside the text.
        QColor colorAt(int index) const;
    };

    static QColor pendingTranslationColor() { return QColor(248, 165, 70); }

    explicit RecTestCell(QWidget* parent = nullptr);

    void refresh(const KitRecordingDisplayModel& model, bool showPrefix);

    const Label& label() const { return m_label; }
    const Label& transLabel() const { return m_transLabel; }
    // An empty translation takes no room; the last text stays in the label.
    bool translationVisible() const { return m_translationVisible; }
    // The height the text occupies as laid out by the cell.
    double contentHeight() const;

    // Draws the bubble into the rectangle (its width is the text width).
    void paintContent(QPainter& painter, const QRectF& rect) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A text laid out in lines at a width, kept for the next paint: the live transcript is
    // repainted with every result while most of its bubbles stay as they were.
    struct LaidOut {
        Label label;
        QFont font;
        double pixelSize = 0;
        double multiple = 0;
        double width = 0;
        std::unique_ptr<QTextLayout> layout;
        int lines = 0;
    };
    static constexpr size_t kLaidOutBound = 48;
    const LaidOut& laidOut(const Label& label, double pixelSize, double multiple, double width) const;
    // Draws a text at the top of the rectangle; returns the height used.
    double drawText(QPainter& painter, const Label& label, double pixelSize, double multiple, const QPointF& origin,
                    double width) const;

    // Most recently used first.
    mutable std::list<LaidOut> m_laidOut;
    Label m_label;
    Label m_transLabel;
    bool m_translationVisible = false;
};
