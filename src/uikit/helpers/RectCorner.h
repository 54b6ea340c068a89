#pragma once

#include <initializer_list>

// A set of the corners of a rectangle. The bits name corners as the eye sees them:
// 1 top left, 2 top right, 4 bottom left, 8 bottom right (15 all four). In a y-up view
// those are (min x, max y), (max x, max y), (min x, min y), (max x, min y); in Qt's y-down
// coordinates top left is (left, top) and so on.
class RectCorner {
public:
    static constexpr int TopLeft = 1;
    static constexpr int TopRight = 2;
    static constexpr int BottomLeft = 4;
    static constexpr int BottomRight = 8;
    static constexpr int AllCorners = 15;

    constexpr RectCorner() = default;
    constexpr explicit RectCorner(int rawValue)
        : m_raw(rawValue)
    {
    }
    constexpr RectCorner(std::initializer_list<int> members)
    {
        for (int m : members)
            m_raw |= m;
    }

    constexpr int rawValue() const { return m_raw; }
    constexpr bool contains(int corner) const { return (m_raw & corner) == corner && corner != 0; }
    constexpr bool isEmpty() const { return m_raw == 0; }
    constexpr bool isSubset(RectCorner of) const { return (m_raw & ~of.m_raw) == 0; }
    constexpr bool isSuperset(RectCorner of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(RectCorner with) const { return (m_raw & with.m_raw) == 0; }

    constexpr RectCorner unite(RectCorner other) const { return RectCorner(m_raw | other.m_raw); }
    constexpr RectCorner intersection(RectCorner other) const { return RectCorner(m_raw & other.m_raw); }
    constexpr RectCorner symmetricDifference(RectCorner other) const { return RectCorner(m_raw ^ other.m_raw); }
    constexpr void insert(int corner) { m_raw |= corner; }
    constexpr void remove(int corner) { m_raw &= ~corner; }

    constexpr bool operator==(const RectCorner&) const = default;

private:
    int m_raw = 0;
};
