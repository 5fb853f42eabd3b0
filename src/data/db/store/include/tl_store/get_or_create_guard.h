#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>

namespace tl::db {

// Single-flight guard of the get-or-create operations of one open document:
// at most one create runs per key ("payee:", "category:", "tag:" or "bank:"
// followed by the name as that kind compares it). The key is freed when the
// create ends, either way, so the next call tries again.
//
// Owned by the document's database object and never stored. Like the
// database, it lives on one thread: the first call binds it, and a call from
// any other thread is a programming error (std::logic_error), as is a create
// that asks for its own key again. The creates check and insert inside one
// transaction, so each is atomic on that thread.
class GetOrCreateGuard {
public:
    GetOrCreateGuard() = default;
    GetOrCreateGuard(const GetOrCreateGuard &) = delete;
    GetOrCreateGuard &operator=(const GetOrCreateGuard &) = delete;

    std::int64_t run(const QString &key, const std::function<std::int64_t()> &create);

    [[nodiscard]] bool isInFlight(const QString &key) const;

private:
    void checkThread() const;

    mutable Qt::HANDLE m_thread = nullptr; // bound by the first call
    QSet<QString> m_inFlight;
};

} // namespace tl::db
