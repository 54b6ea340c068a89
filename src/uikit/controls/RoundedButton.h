#pragma once

#include <QAbstractButton>
#include <QColor>

// A plain push button with rounded corners and a border; of its colour fields only the
// radius and the border colour change its look.
class RoundedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoundedButton(const QString& title = QString(), QWidget* parent = nullptr);

    const QColor& normalColor() const { return m_normalColor; }
    void setNormalColor(const QColor& color);
    const QColor& selectedColor() const { return m_selectedColor; }
    void setSelectedColor(const QColor& color);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    const QColor& hilightedColor() const { return m_hilightedColor; }
    void setHilightedColor(const QColor& color);
    const QColor& stateOnBackgroundColor() const { return m_stateOnBackgroundColor; }
    void setStateOnBackgroundColor(const QColor& color);
    const QColor& stateOffBackgroundColor() const { return m_stateOffBackgroundColor; }
    void setStateOffBackgroundColor(const QColor& color);
    const QColor& borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_normalColor;
    QColor m_selectedColor;
    double m_cornerRadius = 16;
    QColor m_hilightedColor;
    QColor m_stateOnBackgroundColor;
    QColor m_stateOffBackgroundColor = Qt::transparent;
    QColor m_borderColor = Qt::transparent;
};
