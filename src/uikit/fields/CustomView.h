#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A plain view that paints a background, rounded corners and a border from its fields;
// setting any field repaints it.
class CustomView : public QWidget {
    Q_OBJECT
public:
    explicit CustomView(QWidget* parent = nullptr);

    std::optional<QColor> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::optional<QColor>& color);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorderColor(const std::optional<QColor>& color);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_backgroundColor = QColor(Qt::transparent);
    double m_cornerRadius = 0;
    std::optional<QColor> m_borderColor;
    double m_borderWidth = 0;
};
