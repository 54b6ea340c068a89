#pragma once

#include "uikit/controls/SimpleBackImageButtonCell.h"
#include "uikit/controls/SimpleBackImageType.h"

#include <QAbstractButton>
#include <QColor>

#include <initializer_list>
#include <memory>
#include <optional>

// A button whose background is a catalogue picture chosen by its style and state, drawn
// stretched from its centre (edges and corners keep their size), with its title over it
// in titleColor. Pressed and hovered show the "_tap" picture, disabled "_dis", otherwise
// "_default"; ant_main_empty shows the ant_main default picture only while hovered or
// pressed. A picture missing from the catalogue draws no background.
class SimpleBackImageButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString simpleBackImageStr READ simpleBackImageStr WRITE setSimpleBackImageStr)
public:
    explicit SimpleBackImageButton(const QString& title = QString(), QWidget* parent = nullptr);

    const QColor& titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor& color);
    double horizontalPadding() const { return m_horizontalPadding; }
    void setHorizontalPadding(double padding);
    double verticalPadding() const { return m_verticalPadding; }
    void setVerticalPadding(double padding);
    SimpleBackImageType customType() const { return m_customType; }
    void setCustomType(SimpleBackImageType type);
    bool isHovered() const { return m_isHovered; }

    // The style as text, for forms and settings: unknown names give ant_main.
    QString simpleBackImageStr() const { return rawValue(m_customType); }
    void setSimpleBackImageStr(const QString& raw);

    // With a cell, the button's picture and title are laid out by it and the button is
    // as large as the cell says; without one (the default) they are centred together.
    const std::shared_ptr<SimpleBackImageButtonCell>& cell() const { return m_cell; }
    void setCell(std::shared_ptr<SimpleBackImageButtonCell> cell);
    // The title's size as the cell measures it (rounded up).
    QSizeF titleSize() const;

    // The picture the current state asks for (none for ant_main_empty at rest).
    std::optional<QString> backgroundImageName() const;

    QSize sizeHint() const override;

    // Gives a sheet's row of buttons one size: `height` tall and `minimumWidth` wide, or
    // wider when a title needs it, with 16 on both sides of the text.
    static void sizeAlike(std::initializer_list<SimpleBackImageButton*> buttons, int minimumWidth = 120,
                          int height = 32);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_titleColor;
    double m_horizontalPadding = 12;
    double m_verticalPadding = 8;
    SimpleBackImageType m_customType = SimpleBackImageType::ant_main;
    bool m_isHovered = false;
    std::shared_ptr<SimpleBackImageButtonCell> m_cell;
};
