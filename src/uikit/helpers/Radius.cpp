/*
 * A fraction scales the matching side, 0.25 of width 80 being 20; a point radius returns
 * unchanged.
 */
#include "uikit/helpers/Radius.h"

double Radius::resolve(double width, double height) const
{
    switch (m_kind) {
    case Kind::WidthFraction:
        return m_value * width;
    case Kind::HeightFraction:
        return m_value * height;
    case Kind::Point:
        break;
    }
    return m_value;
}
