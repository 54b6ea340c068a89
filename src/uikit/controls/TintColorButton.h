#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

// A push button that paints its whole look from colour fields and its state: rounded
// background, a one-pixel border, and its title and image in a content tint. The state
// decides the look, first match of: disabled (alpha 0.4 over the on-state background),
// pressed, on, off; a mixed state keeps the look it had.
class TintColorButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal alphaValue READ alphaValue)
public:
    enum class State { off, on, mixed };

    explicit TintColorButton(QWidget* parent = nullptr);
    explicit TintColorButton(const QString& title, QWidget* parent = nullptr);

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

    // On, off or mixed. A checkable button flips between on and off when clicked.
    State state() const { return m_state; }
    void setState(State state);

    // The login screen's emphasis look.
    void applyEmphasisStyle();

    // What the last paint used: the opacity of the whole button, the background and
    // the content tint (none until a non-clear tint was chosen).
    qreal alphaValue() const { return m_alphaValue; }
    const QColor& layerBackgroundColor() const { return m_layerBackground; }
    const std::optional<QColor>& contentTintColor() const { return m_contentTint; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    // Recomputes alpha, background and tint from the fields and the state.
    virtual void updateLayer();
    // Draws what lies over the background; the painter's opacity is the button's.
    virtual void paintContent(QPainter& painter);
    // The colour the composite buttons draw their label and image in.
    QColor foregroundColor() const;

    qreal m_alphaValue = 1;
    qreal m_contentAlpha = 1;

private:
    QColor m_normalColor;
    QColor m_selectedColor;
    double m_cornerRadius = 16;
    QColor m_hilightedColor;
    QColor m_stateOnBackgroundColor;
    QColor m_stateOffBackgroundColor = Qt::transparent;
    QColor m_borderColor = Qt::transparent;
    State m_state = State::off;
    QColor m_layerBackground = Qt::transparent;
    std::optional<QColor> m_contentTint;
};
