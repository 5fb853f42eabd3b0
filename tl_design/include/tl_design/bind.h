#pragma once

#include "tl_design/failure_report.h"

#include <QObject>
#include <QProperty>
#include <QWidget>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tl::design {

// What a screen watches: a value and a subscription that calls back after
// every change while it lives. The cells of the app-wide state are such
// cells; the kit knows nothing else of them.
template<class C>
concept WatchableCell = requires(C &cell)
{
    cell.value();
    {
        cell.subscribe([] {})
        } -> std::move_constructible;
};

// A value in three states: loading, data or the error in its place.
template<class V>
concept ThreeStateValue = requires(const V &v)
{
    {
        v.isLoading()
        } -> std::convertible_to<bool>;
    {
        v.hasError()
        } -> std::convertible_to<bool>;
    {*v.dataOrNull()};
    {
        v.errorOrNull()
        } -> std::same_as<std::exception_ptr>;
};

// How a screen words its cell's failure around the failure's own sentence;
// none: the sentence alone.
using FailureWording = std::function<QString(const QString &sentence)>;

// Stands over a bound widget while its cell loads or failed: a progress line
// while loading, the compact failure view (with Try again when the cell can
// build again) on a failure. Hidden while there is data. A child of the
// widget, kept over its whole area.
class CellStateCover : public QWidget {
    Q_OBJECT
public:
    explicit CellStateCover(QWidget *covered);

    void showLoading();
    void showFailure(
        std::exception_ptr error, std::function<void()> retry, const FailureWording &wording = {});
    void showData();

    enum class Shown { data, loading, failure };
    [[nodiscard]] Shown shown() const noexcept { return m_shown; }
    // The sentence of the failure shown; empty otherwise.
    [[nodiscard]] QString failureText() const;

    // The cover of a bound widget, or null before its cell first loaded or failed.
    [[nodiscard]] static CellStateCover *of(const QWidget *covered);
    // What a bound widget shows: data unless its cover stands over it.
    [[nodiscard]] static Shown shownOver(const QWidget *covered)
    {
        const CellStateCover *cover = of(covered);
        return cover ? cover->shown() : Shown::data;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void replaceContent(QWidget *content);

    QWidget *m_covered;
    QWidget *m_content = nullptr;
    Shown m_shown = Shown::data;
};

namespace detail {

// Keeps one watch: the notifier and, for cells built only while read, what
// keeps the cell built. A child of its owner, so both go with it.
class CellWatch final : public QObject {
public:
    explicit CellWatch(QObject *owner)
        : QObject(owner)
    {
    }
    // A family member's handle, let go last: the cell lives while it is bound.
    std::shared_ptr<void> handle;
    // The keeper outlives the subscription: letting the cell go tells no one.
    std::shared_ptr<void> keeper;
    std::shared_ptr<void> subscription;
};

template<class C> void keepBuilt(CellWatch &watch, C &cell)
{
    if constexpr (requires { cell.lease(); }) {
        using L = decltype(cell.lease());
        watch.keeper = std::make_shared<L>(cell.lease());
    }
}

} // namespace detail

// A cell handed out with what keeps it, such as a member of a cell family.
template<class H>
concept CellHandle = !WatchableCell<H> && std::move_constructible<H> && requires(const H &handle)
{
    requires WatchableCell<std::remove_reference_t<decltype(*handle)>>;
};

// Binds widget to cell: fn(value) now and after every change, until the
// widget is destroyed. For a cell of three-state values fn gets the data
// only; while the cell loads or after it failed, the widget's cover shows it
// (CellStateCover), the failure rendered with the widget's message table and
// put in the screen's words when it gives them. The cell must outlive the
// widget. Deleting the returned object ends the watch earlier.
template<WatchableCell C, class F> QObject *bind(QWidget *widget, C &cell, F fn, FailureWording wording = {})
{
    auto *watch = new detail::CellWatch(widget);
    detail::keepBuilt(*watch, cell);
    using V = std::remove_cvref_t<decltype(cell.value())>;
    std::function<void()> apply;
    if constexpr (ThreeStateValue<V>) {
        std::function<void()> retry;
        if constexpr (requires { cell.invalidate(); })
            retry = [&cell] { cell.invalidate(); };
        apply = [widget, &cell, fn = std::move(fn), retry = std::move(retry), wording = std::move(wording)] {
            const V v = cell.value();
            if (const auto *data = v.dataOrNull()) {
                if (auto *cover = CellStateCover::of(widget))
                    cover->showData();
                fn(*data);
                return;
            }
            auto *cover = CellStateCover::of(widget);
            if (!cover)
                cover = new CellStateCover(widget);
            if (v.hasError())
                cover->showFailure(v.errorOrNull(), retry, wording);
            else
                cover->showLoading();
        };
    } else {
        (void)wording;
        apply = [&cell, fn = std::move(fn)] { fn(cell.value()); };
    }
    using S = decltype(cell.subscribe(apply));
    watch->subscription = std::make_shared<S>(cell.subscribe(apply));
    apply();
    return watch;
}

// Binds an object that is no widget (a controller of the screen) to a cell
// of plain values: fn(value) now and after every change, until the object
// is destroyed or the returned object deleted.
template<WatchableCell C, class F>
requires(!ThreeStateValue<std::remove_cvref_t<decltype(std::declval<C &>().value())>>)
QObject *bind(QObject *owner, C &cell, F fn)
{
    auto *watch = new detail::CellWatch(owner);
    detail::keepBuilt(*watch, cell);
    std::function<void()> apply = [&cell, fn = std::move(fn)] { fn(cell.value()); };
    using S = decltype(cell.subscribe(apply));
    watch->subscription = std::make_shared<S>(cell.subscribe(apply));
    apply();
    return watch;
}

// The same over a family member: the watch keeps the handle, so the member
// lives as long as the widget, or until the returned object is deleted.
template<CellHandle H, class F> QObject *bind(QWidget *widget, H handle, F fn, FailureWording wording = {})
{
    auto held = std::make_shared<H>(std::move(handle));
    auto *watch = static_cast<detail::CellWatch *>(bind(widget, **held, std::move(fn), std::move(wording)));
    watch->handle = std::move(held);
    return watch;
}

} // namespace tl::design
