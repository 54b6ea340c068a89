#pragma once

// How a corner radius is given: a fraction of the drawing's width or height, or an
// absolute length in logical pixels.
class Radius {
public:
    enum class Kind { WidthFraction, HeightFraction, Point };

    static Radius widthFraction(double fraction) { return Radius(Kind::WidthFraction, fraction); }
    static Radius heightFraction(double fraction) { return Radius(Kind::HeightFraction, fraction); }
    static Radius point(double radius) { return Radius(Kind::Point, radius); }

    Kind kind() const { return m_kind; }
    double value() const { return m_value; }
    // The radius for a drawing of that size.
    double resolve(double width, double height) const;

private:
    Radius(Kind kind, double value)
        : m_kind(kind)
        , m_value(value)
    {
    }

    Kind m_kind;
    double m_value;
};
