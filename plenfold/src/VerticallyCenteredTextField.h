#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace Plenfold {

// One line of text, vertically centred in its frame and cut off with an ellipsis at
// the end when it does not fit. Not editable, no background, no border.
class VerticallyCenteredTextField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QColor textColor READ textColor)
public:
    VerticallyCenteredTextField(const QString& text, const QFont& font, const QColor& color,
                                Qt::Alignment horizontalAlignment, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    const QColor& textColor() const { return m_color; }
    void setTextColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment;
};

} // namespace Plenfold
