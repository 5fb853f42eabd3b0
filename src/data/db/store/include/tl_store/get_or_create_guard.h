#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tl::db {

// Single-flight guard of the get-or-create operations of one open document:
// at most one create runs per key ("payee:", "category:", "tag:" or "bank:"
// followed by the name as that kind compares it), and a caller that asks for
// a key while its create runs gets that create's id or its failure instead of
// starting a second one. The key is freed when the create ends, either way,
// so the next call tries again.
//
// Owned by the document's database object and never stored. The creates
// themselves check and insert inside one transaction, so each one is atomic
// on the database thread; the guard adds the promise that callers on other
// threads wait and share the result rather than race. A create that asks for
// its own key again is a programming error (std::logic_error), not a
// deadlock.
class GetOrCreateGuard {
public:
    GetOrCreateGuard() = default;
    GetOrCreateGuard(const GetOrCreateGuard &) = delete;
    GetOrCreateGuard &operator=(const GetOrCreateGuard &) = delete;

    std::int64_t run(const QString &key, const std::function<std::int64_t()> &create);

    [[nodiscard]] bool isInFlight(const QString &key) const;
    // Callers waiting on the running create of the key.
    [[nodiscard]] int waiting(const QString &key) const;

private:
    struct Flight {
        Qt::HANDLE owner = nullptr;
        bool done = false;
        int waiters = 0;
        std::optional<std::int64_t> id;
        std::exception_ptr error;
    };

    mutable QMutex m_mutex;
    QWaitCondition m_finished;
    // Shared with the waiters of a flight, which read its outcome after the
    // owner has removed it from the map.
    std::map<QString, std::shared_ptr<Flight>> m_inFlight;
};

} // namespace tl::db
