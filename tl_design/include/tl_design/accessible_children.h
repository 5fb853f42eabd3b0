#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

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

// One part of such a widget as assistive technology sees it: a button with
// no children of its own, pressed as by the pointer. A part says whether it
// still stands, its words, its state, where it lies in its widget and what a
// press does.
class PaintedPartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedPartAccessible(QWidget *owner, int index)
        : m_owner(owner)
        , m_index(index)
    {
    }
    [[nodiscard]] QObject *object() const override { return nullptr; }
    [[nodiscard]] QWindow *window() const override
    {
        return m_owner ? m_owner->window()->windowHandle() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *focusChild() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        return m_owner ? QAccessible::queryAccessibleInterface(m_owner.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override { }
    [[nodiscard]] QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = partRect();
        return {m_owner->mapToGlobal(r.topLeft()), r.size()};
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Button; }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                    : nullptr;
    }
    [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            press();
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    // The part's rectangle in its widget; asked only while the part is valid.
    [[nodiscard]] virtual QRect partRect() const = 0;
    virtual void press() = 0;
    [[nodiscard]] int index() const noexcept { return m_index; }

private:
    QPointer<QWidget> m_owner;
    int m_index;
};

} // namespace tl::design
