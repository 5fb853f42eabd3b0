#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tl::db {
class AppDatabase;
}

namespace tl {

// How a foreign-key column travels on the wire.
enum class FkKind { uid, currency, unsupported };
template<> struct CodedEnum<FkKind> {
    using E = FkKind;
    static constexpr std::string_view name = "FkKind";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::uid, "uid", 0},
        {E::currency, "currency", 1},
        {E::unsupported, "unsupported", 2},
    }};
};

} // namespace tl

namespace tl::sync {

struct FkColumn {
    QString column;
    QString parentTable;
    bool notNull = false;
    FkKind kind = FkKind::uid;

    // "FkColumn(account_id -> accounts, FkKind.uid, NOT NULL)"
    [[nodiscard]] QString toString() const;
    friend bool operator==(const FkColumn &, const FkColumn &) = default;
};

// Syncable table name to its foreign keys, in the order SQLite lists them.
using SyncFkRegistry = QMap<QString, QList<FkColumn>>;

// A syncable table points into a table the wire cannot name: a fault of the
// schema, not of the data, so every use of the registry fails the same way.
class SyncSchemaUnsupported : public Failure {
public:
    explicit SyncSchemaUnsupported(QStringList columns);
    // "table.column" of each unsupported key.
    [[nodiscard]] const QStringList &columns() const noexcept { return m_columns; }

private:
    QStringList m_columns;
};

// Read afresh from the document's schema (table-info and foreign-key-list
// pragmas), without validation. On the database's thread.
[[nodiscard]] SyncFkRegistry deriveSyncFkRegistry(db::AppDatabase &db);
// The same, refused with SyncSchemaUnsupported when any key is unsupported.
[[nodiscard]] SyncFkRegistry validatedSyncFkRegistry(db::AppDatabase &db);

} // namespace tl::sync
