#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;
class DocumentKey;

// Keyed uids for new rows of the natural-key tables, so that two devices
// recording the same price, rate, budget month or statement make one record.
// Each answers none when no keyed uid can be given now (no key yet, a parent
// without an opaque uid); the row then takes a random uid. The one way the
// entity stores choose such a uid: they ask the source their database was
// opened with.
struct NaturalKeyUidSource {
    std::function<std::optional<QString>(AppDatabase &, std::int64_t investmentId, QDate day)> price = {};
    std::function<std::optional<QString>(
        AppDatabase &, std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day)>
        rate = {};
    std::function<std::optional<QString>(AppDatabase &, std::int64_t categoryId, QDate month)> budgetMonth
        = {};
    std::function<std::optional<QString>(
        AppDatabase &, std::int64_t accountId, QDate day, const Decimal &endingBalance)>
        reconciliation = {};
};

// The source's answer, none when the source has no function for the table.
template<class F, class... Args>
[[nodiscard]] std::optional<QString> naturalKeyUid(const F &source, AppDatabase &db, const Args &...args)
{
    return source ? source(db, args...) : std::nullopt;
}

// The copies of a document file that the backups subsystem makes. Handed to
// the store, which asks for one before a schema change.
class BackupSnapshots {
public:
    virtual ~BackupSnapshots() = default;
    // Copies the file under the reason into the document's backups folder;
    // the copy's path, or std::nullopt when the file is missing or anything
    // failed. Never throws.
    [[nodiscard]] virtual std::optional<QString> snapshotFile(
        const QString &documentPath, const QString &reason)
        = 0;
};

// The scrub of the imported-payload stash that runs on the closed file before
// a pre-migration copy is taken.
class ImportStashCleanup {
public:
    virtual ~ImportStashCleanup() = default;
    // Records its own failures for the lifecycle to report; an exception
    // escaping it is recorded by the store as an open warning.
    virtual void cleanBeforePreMigrationBackup(const QString &documentPath, const DocumentKey *key) = 0;
};

// Something that went wrong while a document opened but did not stop it. The
// doctor and the lifecycle show these; the detail never holds key material.
struct OpenWarning {
    enum class Kind {
        versionProbeFailed, // the schema version of the file could not be read: no copy before migrating
        stashCleanupFailed,
        snapshotFailed, // a schema change ran without the copy before it
    };
    Kind kind;
    QString detail;
    bool operator==(const OpenWarning &) const = default;
};

} // namespace tl::db
