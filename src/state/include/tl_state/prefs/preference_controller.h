#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/serial_queue.h"
#include "tl_state/prefs/preference_store.h"

#include <QTimer>

#include <memory>
#include <optional>

namespace tl {

// The observable choice of one preference for the whole run. Seeded with the
// launch value, it never reads its file; unseeded, it shows the default and
// reads the file on its first read, and the file's value is taken only when
// the user has not chosen meanwhile. set() shows the choice at once and
// saves it after every earlier save of this controller, so the file ends
// with the last choice made.
template<class V> class PreferenceController : public Cell<V> {
public:
    PreferenceController(PreferenceStore<V> &store, V defaultValue, std::optional<V> seed = std::nullopt)
        : Cell<V>(seed.value_or(std::move(defaultValue)))
        , m_store(store)
        , m_seeded(seed.has_value())
    {
    }

    void set(V value)
    {
        m_userSet = true;
        this->publish(value);
        [[maybe_unused]] auto saved
            = m_saves.enqueue(0, [store = &m_store, value]() { return store->save(value); });
    }
    // The launch value the boot read after the controller was made: shown
    // unless the user has chosen meanwhile, not saved, and the file is not
    // read after it.
    void seed(V value)
    {
        m_seeded = true;
        if (!m_userSet)
            this->publish(std::move(value));
    }
    // True while a save is queued or running.
    [[nodiscard]] bool isSaving() const { return m_saves.isBusy(0); }

protected:
    void ensureBuilt() override
    {
        if (m_seeded || m_loadStarted)
            return;
        m_loadStarted = true;
        // Later, not inside the read that built the cell (which may be a
        // binding's evaluation).
        QTimer::singleShot(0, [this, alive = m_life.token()] {
            if (alive)
                loadBestEffort(m_store, alive, this);
        });
    }

private:
    static QCoro::Task<void> loadBestEffort(
        PreferenceStore<V> &store, LifeGuard::Token alive, PreferenceController *self)
    {
        const std::optional<V> stored = co_await store.load();
        if (stored && alive && !self->m_userSet && !self->m_seeded)
            self->publish(*stored);
    }

    PreferenceStore<V> &m_store;
    bool m_seeded;
    bool m_loadStarted = false;
    bool m_userSet = false;
    SerialQueue<int> m_saves;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl
