// How a screen test reaches a control: by its object name under a root, so
// the screens' public headers need not list their widgets.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace tl::test_support {

namespace detail {
inline const QObject *rootOf(const QObject *root)
{
    return root;
}
inline const QObject *rootOf(const QObject &root)
{
    return &root;
}
template<class T> const QObject *rootOf(const QPointer<T> &root)
{
    return root.data();
}
template<class T, class D> const QObject *rootOf(const std::unique_ptr<T, D> &root)
{
    return root.get();
}
} // namespace detail

// The one object of type T named `name` under `root`; among several, the
// one shown. Absent or ambiguous, it fails the running test with the name
// instead of handing back a null or a lookalike the assertions would then
// be about.
template<class T, class Root> T *child(const Root &root, const QString &name)
{
    const QObject *under = detail::rootOf(root);
    if (under == nullptr)
        throw std::logic_error("no root to look for \"" + name.toStdString() + "\" under");
    const QList<T *> found = under->findChildren<T *>(name);
    if (found.isEmpty())
        throw std::logic_error("no " + std::string(T::staticMetaObject.className()) + " named \""
            + name.toStdString() + "\" under " + under->metaObject()->className());
    if (found.size() == 1)
        return found.front();
    // A view rebuilt in place leaves its hidden predecessor until the event
    // loop deletes it: the one a user could see is meant.
    T *shown = nullptr;
    int count = 0;
    if (const auto *rootWidget = qobject_cast<const QWidget *>(under))
        for (T *candidate : found)
            if (const auto *w = qobject_cast<const QWidget *>(candidate); w && w->isVisibleTo(rootWidget)) {
                shown = candidate;
                ++count;
            }
    if (count == 1)
        return shown;
    throw std::logic_error(std::to_string(found.size()) + " objects named \"" + name.toStdString()
        + "\" under " + under->metaObject()->className());
}

template<class T, class Root> T *child(const Root &root, const char *name)
{
    return child<T>(root, QString::fromUtf8(name));
}

// The child named `name` when there is one, else null: for a control a test
// expects to be gone.
template<class T, class Root> T *childOrNull(const Root &root, const QString &name)
{
    const QObject *under = detail::rootOf(root);
    return under == nullptr ? nullptr : under->findChild<T *>(name);
}

template<class T, class Root> T *childOrNull(const Root &root, const char *name)
{
    return childOrNull<T>(root, QString::fromUtf8(name));
}

// The child named `name` its page has not hidden, else null: for a view
// the page hides and deletes once the event loop is back.
template<class T, class Root> T *unhiddenChildOrNull(const Root &root, const QString &name)
{
    const QObject *under = detail::rootOf(root);
    if (under == nullptr)
        return nullptr;
    for (T *candidate : under->findChildren<T *>(name))
        if (const auto *w = qobject_cast<const QWidget *>(candidate);
            w && !(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            return candidate;
    return nullptr;
}

template<class T, class Root> T *unhiddenChildOrNull(const Root &root, const char *name)
{
    return unhiddenChildOrNull<T>(root, QString::fromUtf8(name));
}

} // namespace tl::test_support
