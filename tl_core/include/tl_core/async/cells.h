#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QProperty>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tl {

// The cells of the app-wide state, on Qt's bindable properties: a derived cell
// is a QProperty binding, so it is rebuilt when a cell it reads changes and Qt,
// not this code, keeps the dependency graph. What Qt lacks is added here: the
// three states of sequence and asynchronous cells, lazy building, families
// keyed by an argument and disposal when the last reader lets go.
//
// Every cell lives on the UI thread. Reading value() inside a binding, or in
// a builder, makes the reader depend on the cell.

// How a cell's life ends.
enum class Disposal {
    keep, // built on first read, kept until the container ends
    whenUnread, // discarded when its last Lease goes, built again on the next
};

// Keeps a cell built while it lives; a cell whose disposal is `whenUnread` is
// discarded when its last lease goes. Move-only.
class Lease {
public:
    Lease() = default;
    explicit Lease(std::function<void()> release)
        : m_release(std::move(release))
    {
    }
    Lease(Lease &&other) noexcept
        : m_release(std::exchange(other.m_release, {}))
    {
    }
    Lease &operator=(Lease &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_release = std::exchange(other.m_release, {});
        }
        return *this;
    }
    ~Lease() { reset(); }
    void reset()
    {
        if (auto release = std::exchange(m_release, {}))
            release();
    }

private:
    std::function<void()> m_release;
};

// A callback with the previous and the next value on every change.
template<class T> class Listener {
public:
    template<class F>
    Listener(QBindable<T> bindable, F onChange, Lease hold = {})
        : m_hold(std::move(hold))
        , m_bindable(bindable)
        , m_previous(bindable.value())
    {
        m_notifier = m_bindable.addNotifier([this, onChange = std::move(onChange)] {
            T next = m_bindable.value();
            T previous = std::exchange(m_previous, next);
            onChange(previous, next);
        });
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

private:
    Lease m_hold; // let go after the notifier
    QBindable<T> m_bindable;
    T m_previous;
    QPropertyNotifier m_notifier;
};

// A subscription to one cell: its notifier and the subscriber's hold on the
// cell, so a cell disposed when unread stays built while anyone watches it.
// Ending it removes the notifier first, then lets the cell go. Move-only.
class CellWatch {
public:
    CellWatch() = default;
    CellWatch(QPropertyNotifier notifier, Lease hold)
        : m_hold(std::move(hold))
        , m_notifier(std::move(notifier))
    {
    }
    CellWatch(CellWatch &&) noexcept = default;
    CellWatch &operator=(CellWatch &&other) noexcept
    {
        if (this != &other) {
            m_notifier = std::move(other.m_notifier);
            m_hold = std::move(other.m_hold);
        }
        return *this;
    }

private:
    Lease m_hold;
    QPropertyNotifier m_notifier;
};

namespace cells_detail {

template<class T> struct IsAsyncValue : std::false_type {
};
template<class U> struct IsAsyncValue<AsyncValue<U>> : std::true_type {
};

// Writes next unless it equals what data holds; whether it wrote.
template<class T> bool storeIfChanged(QPropertyData<T> &data, T next)
{
    if constexpr (QTypeTraits::has_operator_equal_v<T>) {
        if (next == data.valueBypassingBindings())
            return false;
    }
    data.setValueBypassingBindings(std::move(next));
    return true;
}

// A binding whose evaluation never lets an exception reach Qt's binding
// code: evaluate(data) and, when that throws, fail(error, data) may write
// data and say whether the property changed.
template<class T, class Evaluate, class Fail> QPropertyBinding<T> guardedBinding(Evaluate evaluate, Fail fail)
{
    return QPropertyBinding<T>(
        [evaluate = std::move(evaluate), fail = std::move(fail)](
            QMetaType, QUntypedPropertyData *untyped) -> bool {
            auto &data = *static_cast<QPropertyData<T> *>(untyped);
            std::exception_ptr error;
            try {
                return evaluate(data);
            } catch (...) {
                error = std::current_exception();
            }
            return fail(std::move(error), data);
        },
        QT_PROPERTY_DEFAULT_BINDING_LOCATION);
}

} // namespace cells_detail

// The read side every cell shares.
template<class T> class Cell {
public:
    Cell() = default;
    explicit Cell(T initial)
        : m_value(std::move(initial))
    {
    }
    virtual ~Cell() = default;
    Cell(const Cell &) = delete;
    Cell &operator=(const Cell &) = delete;

    // Builds the cell when it is not built yet.
    [[nodiscard]] T value() const
    {
        const_cast<Cell *>(this)->ensureBuilt();
        return m_value.value();
    }
    [[nodiscard]] QBindable<T> bindable()
    {
        ensureBuilt();
        return QBindable<T>(&m_value);
    }
    // f() after every change, while the watch lives; the watch counts as a reader.
    template<class F> [[nodiscard]] CellWatch subscribe(F f)
    {
        Lease hold = readerHold();
        ensureBuilt();
        return CellWatch(m_value.addNotifier(std::move(f)), std::move(hold));
    }
    // f(previous, next) after every change; the listener counts as a reader.
    template<class F> [[nodiscard]] std::unique_ptr<Listener<T>> listen(F f)
    {
        Lease hold = readerHold();
        ensureBuilt();
        return std::make_unique<Listener<T>>(QBindable<T>(&m_value), std::move(f), std::move(hold));
    }

protected:
    virtual void ensureBuilt() { }
    // What keeps the cell built for one more reader; nothing for cells that
    // are never disposed.
    virtual Lease readerHold() { return {}; }
    // Watchers are told only when the value differs.
    void publish(T value) { m_value.setValue(std::move(value)); }
    QProperty<T> &property() { return m_value; }

private:
    mutable QProperty<T> m_value;
};

// A cell any holder of the container may set.
template<class T> class SettableCell : public Cell<T> {
public:
    explicit SettableCell(T initial = T {})
        : Cell<T>(std::move(initial))
    {
    }
    void set(T value) { this->publish(std::move(value)); }
};

// A value derived from other cells: a binding, installed on the first read.
// A builder that throws leaves the failure here, never in the caller of the
// set() that made it run: a cell of AsyncValue then holds the error, any
// other cell keeps its value, and failure() says why until a build succeeds.
template<class T> class ValueCell : public Cell<T> {
public:
    explicit ValueCell(std::function<T()> builder)
        : m_builder(std::move(builder))
    {
    }

    // The last build's exception; null after a build that succeeded.
    [[nodiscard]] std::exception_ptr failure() const
    {
        (void)this->value();
        return m_failure;
    }

protected:
    void ensureBuilt() override
    {
        if (m_built)
            return;
        m_built = true;
        this->property().setBinding(cells_detail::guardedBinding<T>(
            [this](QPropertyData<T> &data) {
                T next = m_builder();
                m_failure = nullptr;
                return cells_detail::storeIfChanged(data, std::move(next));
            },
            [this](std::exception_ptr error, QPropertyData<T> &data) {
                m_failure = error;
                if constexpr (cells_detail::IsAsyncValue<T>::value) {
                    data.setValueBypassingBindings(T::error(std::move(error)));
                    return true;
                } else {
                    (void)data;
                    return false;
                }
            }));
    }

    // Stops following the cells the builder read; the value stays.
    void unbind() { this->property().takeBinding(); }

private:
    std::function<T()> m_builder;
    std::exception_ptr m_failure;
    bool m_built = false;
};

// Shared by cells that build from a watched source (sequence and asynchronous
// cells): the source is a binding; a change of it rebuilds the cell, which
// starts again in the loading state. Building waits for the first read; with
// `whenUnread` the cell is torn down when the last lease goes.
template<class T, class Source> class SourcedCell : public Cell<AsyncValue<T>> {
public:
    SourcedCell(std::function<Source()> source, Disposal disposal)
        : m_sourceFn(std::move(source))
        , m_disposal(disposal)
    {
    }

    // Keeps the cell built while the lease lives.
    [[nodiscard]] Lease lease()
    {
        ensureBuilt();
        ++m_leases;
        return Lease([this, alive = m_life.token()] {
            if (alive && --m_leases == 0 && m_disposal == Disposal::whenUnread)
                tearDown();
        });
    }
    [[nodiscard]] bool isBuilt() const noexcept { return m_built; }
    // Builds the cell again from its current source, as if the source changed.
    void invalidate()
    {
        if (m_built)
            rebuild();
    }

protected:
    // Starts producing values for source; `publish` stays the way to set them.
    virtual void start(const Source &source) = 0;
    // Ends what start() began; nothing may be published by it afterwards.
    virtual void stop() = 0;

    void ensureBuilt() override
    {
        if (m_built)
            return;
        m_built = true;
        // A source that throws puts the cell in error; it follows the source
        // again on the source's next change.
        m_source.setBinding(cells_detail::guardedBinding<Source>(
            [this](QPropertyData<Source> &data) {
                Source next = m_sourceFn();
                // Back from a failure: started again even on the same source.
                const bool recovered = std::exchange(m_sourceFailure, nullptr) != nullptr;
                return cells_detail::storeIfChanged(data, std::move(next)) || recovered;
            },
            [this](std::exception_ptr error, QPropertyData<Source> &) {
                m_sourceFailure = std::move(error);
                return true;
            }));
        m_sourceNotifier = m_source.addNotifier([this] { rebuild(); });
        startFromSource();
    }
    Lease readerHold() override { return lease(); }

    // Holds while this cell object exists; for work that may finish after it.
    [[nodiscard]] LifeGuard::Token aliveToken() const { return m_life.token(); }
    // Holds until the next rebuild, stop or end of the cell.
    [[nodiscard]] LifeGuard::Token newRound() { return m_life.newRound(); }
    void endRound() noexcept { m_life.endRound(); }

private:
    void rebuild()
    {
        stop();
        this->publish(AsyncValue<T>::loading());
        startFromSource();
    }
    void startFromSource()
    {
        const Source source = m_source.value();
        if (m_sourceFailure)
            this->publish(AsyncValue<T>::error(m_sourceFailure));
        else
            start(source);
    }
    void tearDown()
    {
        m_sourceNotifier = {};
        m_source.takeBinding();
        stop();
        m_built = false;
        this->publish(AsyncValue<T>::loading());
    }

    std::function<Source()> m_sourceFn;
    Disposal m_disposal;
    QProperty<Source> m_source;
    std::exception_ptr m_sourceFailure;
    QPropertyNotifier m_sourceNotifier;
    bool m_built = false;
    int m_leases = 0;
    LifeGuard m_life; // last: ends before the members above go
};

// The latest item of a watched sequence, in three states. A rebuilt cell drops
// its old subscription before it subscribes again.
template<class T, class Source> class SequenceCell : public SourcedCell<T, Source> {
public:
    using Deliver = std::function<void(AsyncValue<T>)>;
    // May return null: nothing to watch for this source (the cell stays loading).
    using Subscribe = std::function<std::unique_ptr<Subscription>(const Source &, Deliver)>;

    SequenceCell(std::function<Source()> source, Subscribe subscribe, Disposal disposal = Disposal::keep)
        : SourcedCell<T, Source>(std::move(source), disposal)
        , m_subscribe(std::move(subscribe))
    {
    }
    ~SequenceCell() override { m_subscription.reset(); }

    // The item, or none before the first one or in error.
    [[nodiscard]] std::optional<T> item() const
    {
        const auto v = this->value();
        if (const T *d = v.dataOrNull())
            return *d;
        return std::nullopt;
    }

protected:
    void start(const Source &source) override
    {
        m_subscription = m_subscribe(source, [this, alive = this->aliveToken()](AsyncValue<T> v) {
            if (alive)
                this->publish(std::move(v));
        });
    }
    void stop() override { m_subscription.reset(); }

private:
    Subscribe m_subscribe;
    std::unique_ptr<Subscription> m_subscription;
};

// The outcome of an asynchronous computation over the source, in three
// states. A computation overtaken by a rebuild publishes nothing.
template<class T, class Source> class AsyncCell : public SourcedCell<T, Source> {
public:
    using Compute = std::function<QCoro::Task<T>(Source)>;

    AsyncCell(std::function<Source()> source, Compute compute, Disposal disposal = Disposal::keep)
        : SourcedCell<T, Source>(std::move(source), disposal)
        , m_compute(std::move(compute))
    {
    }

protected:
    void start(const Source &source) override
    {
        LifeGuard::Token current = this->newRound();
        if constexpr (std::is_pointer_v<Source>) {
            if (!source)
                return; // nothing to compute from: loading
        }
        runCompute(m_compute(source), std::move(current), this);
    }
    void stop() override { this->endRound(); }

private:
    static QCoro::Task<void> runCompute(QCoro::Task<T> task, LifeGuard::Token current, AsyncCell *self)
    {
        AsyncValue<T> outcome;
        try {
            outcome = AsyncValue<T>::data(co_await task);
        } catch (...) {
            outcome = AsyncValue<T>::error(std::current_exception());
        }
        if (current)
            self->publish(std::move(outcome));
    }

    Compute m_compute;
};

// One cell per argument, made on first use. With `whenUnread` a member is
// discarded when its last lease goes (built again on the next use).
template<class Arg, class C, class Less = std::less<Arg>> class CellFamily {
public:
    using Make = std::function<std::unique_ptr<C>(const Arg &)>;
    CellFamily(Make make, Disposal disposal = Disposal::keep)
        : m_make(std::move(make))
        , m_disposal(disposal)
    {
    }
    CellFamily(const CellFamily &) = delete;
    CellFamily &operator=(const CellFamily &) = delete;

    // The member for arg and a lease that keeps it.
    struct Handle {
        C *cell = nullptr;
        Lease lease;
        C *operator->() const { return cell; }
        C &operator*() const { return *cell; }
    };
    [[nodiscard]] Handle get(const Arg &arg)
    {
        auto &entry = m_members[arg];
        if (!entry.cell)
            entry.cell = m_make(arg);
        ++entry.leases;
        return Handle {entry.cell.get(), Lease([this, alive = m_life.token(), arg] {
                           if (alive)
                               release(arg);
                       })};
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_members.size(); }

private:
    struct Entry {
        std::unique_ptr<C> cell;
        int leases = 0;
    };
    void release(const Arg &arg)
    {
        const auto it = m_members.find(arg);
        if (it == m_members.end())
            return;
        if (--it->second.leases == 0 && m_disposal == Disposal::whenUnread)
            m_members.erase(it);
    }

    Make m_make;
    Disposal m_disposal;
    std::map<Arg, Entry, Less> m_members;
    LifeGuard m_life; // last: a member's lease let go while the members go changes nothing
};

} // namespace tl
