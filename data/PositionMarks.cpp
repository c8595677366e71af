#include "PositionMarks.h"

#include <algorithm>

const PositionMarks::Mark* PositionMarks::atOrBefore(int position) const
{
    const auto after =
        std::upper_bound(m_marks.cbegin(), m_marks.cend(), position,
                         [](int wanted, const Mark& mark) { return wanted < mark.position; });
    return after == m_marks.cbegin() ? nullptr : &*(after - 1);
}

void PositionMarks::append(const QList<Mark>& marks)
{
    m_marks.append(marks);
}
