#pragma once

#include <QAccessible>
#include <QList>

namespace tl::design {

// The accessible children of a widget that paints its parts itself: each is
// made and registered the first time an assistive tool asks for it, and all
// are dropped with their parent's interface.
class AccessibleChildren {
public:
    AccessibleChildren() = default;
    AccessibleChildren(const AccessibleChildren &) = delete;
    AccessibleChildren &operator=(const AccessibleChildren &) = delete;
    ~AccessibleChildren()
    {
        for (const QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The child at `index` of `count`, made by `make(i)` for each one not made
    // yet; null outside the count.
    template<typename Make> QAccessibleInterface *child(int index, int count, Make make)
    {
        if (index < 0 || index >= count)
            return nullptr;
        while (m_ids.size() <= index)
            m_ids << QAccessible::registerAccessibleInterface(make(int(m_ids.size())));
        return QAccessible::accessibleInterface(m_ids[index]);
    }

    [[nodiscard]] int indexOf(const QAccessibleInterface *child) const
    {
        for (int i = 0; i < m_ids.size(); ++i)
            if (QAccessible::accessibleInterface(m_ids[i]) == child)
                return i;
        return -1;
    }

private:
    QList<QAccessible::Id> m_ids;
};

} // namespace tl::design
