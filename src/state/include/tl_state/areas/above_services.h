#pragma once

#include "tl_core/async/cells.h"

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace tl {

class Clock;
class DocumentDatabase;
class UndoStack;

// The objects of libraries above the state that an area keeps over the open
// document (the schedules' service), each made once on first use as
// T(database, undo, clock) and kept with the area, so a page takes its area
// and never the database. The state names no such type; the page's library
// does. UI thread.
class AboveServices {
public:
    AboveServices(Cell<DocumentDatabase *> &database, UndoStack &undo)
        : m_database(database)
        , m_undo(undo)
    {
    }
    AboveServices(const AboveServices &) = delete;
    AboveServices &operator=(const AboveServices &) = delete;

    template<class T> [[nodiscard]] T &get(const Clock &clock)
    {
        const std::type_index type(typeid(T));
        for (Slot &slot : m_slots)
            if (slot.type == type && slot.clock == &clock)
                return *static_cast<T *>(slot.object.get());
        auto made = std::make_shared<T>(m_database, m_undo, clock);
        T &object = *made;
        m_slots.push_back({type, &clock, std::move(made)});
        return object;
    }

private:
    struct Slot {
        std::type_index type;
        const Clock *clock;
        std::shared_ptr<void> object; // its own deleter, of the type made
    };
    Cell<DocumentDatabase *> &m_database;
    UndoStack &m_undo;
    std::vector<Slot> m_slots;
};

} // namespace tl
