#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace tl {

class DocumentDatabase;

// One watched read of the open document per key: a sequence cell, rerun
// after every commit that touched what it reads and started again when
// another document opens; loading while no document is open. A member is
// built on first use and dropped when its last handle and reader go. UI
// thread; the family must outlive the handles it gave.
template<class Key, class T, class Less = std::less<Key>> class DocumentReads {
public:
    using ReadCell = SequenceCell<T, DocumentDatabase *>;
    using Handle = typename CellFamily<Key, ReadCell, Less>::Handle;
    using Watch = std::function<std::unique_ptr<Subscription>(
        DocumentDatabase &, const Key &, typename ReadCell::Deliver)>;

    DocumentReads(Cell<DocumentDatabase *> &database, Watch watch)
        : m_family(
            [database = &database, watch = std::move(watch)](const Key &key) {
                return std::make_unique<ReadCell>([database] { return database->value(); },
                    [watch, key](DocumentDatabase *const &db,
                        typename ReadCell::Deliver deliver) -> std::unique_ptr<Subscription> {
                        return db ? watch(*db, key, std::move(deliver)) : nullptr;
                    },
                    Disposal::whenUnread);
            },
            Disposal::whenUnread)
        , m_get([this](const Key &key) { return m_family.get(key); })
    {
    }

    [[nodiscard]] Handle get(const Key &key) { return m_get(key); }
    [[nodiscard]] Handle get() requires std::is_same_v<Key, std::monostate> { return m_get({}); }

private:
    CellFamily<Key, ReadCell, Less> m_family;
    // Made where the family is, so a reader of a member need not know the
    // database's type whole (making a cell does).
    std::function<Handle(const Key &)> m_get;
};

// A read with no argument.
template<class T> using DocumentRead = DocumentReads<std::monostate, T>;

// A long-lived service's hold on a member (screens bind instead): deliver
// gets every new value, and soon the one the member already holds unless it
// is still loading. Nothing arrives once the subscription went.
template<class Handle, class T>
[[nodiscard]] std::unique_ptr<Subscription> followRead(
    Handle handle, std::function<void(AsyncValue<T>)> deliver)
{
    struct Follow final : Subscription {
        explicit Follow(Handle held)
            : handle(std::move(held))
        {
        }
        Handle handle;
        CellWatch watch;
        LifeGuard life; // last
    };
    auto follow = std::make_unique<Follow>(std::move(handle));
    auto *cell = &*follow->handle;
    follow->watch = cell->subscribe([cell, deliver] { deliver(cell->value()); });
    if (!cell->value().isLoading())
        QTimer::singleShot(0, [cell, deliver, alive = follow->life.token()] {
            if (alive)
                deliver(cell->value());
        });
    return follow;
}

} // namespace tl
