#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

class QDateTime;
class QString;
class QStringView;

namespace tl::db {

class Connection;

// What an upgrade needs of the store around the connection it rewrites.
class MigrationHost {
public:
    virtual ~MigrationHost() = default;
    [[nodiscard]] virtual QDateTime now() const = 0;
    [[nodiscard]] virtual std::optional<QString> getSetting(const QString &key) = 0;
    virtual void setSetting(const QString &key, const QString &value) = 0;
    // The edit stamp for rewriting every row of a table.
    [[nodiscard]] virtual QDateTime editStampForEveryRow(QStringView table) = 0;
    // The highest version this document was ever downgraded from, if any.
    [[nodiscard]] virtual std::optional<qint64> lastRecordedDowngrade() = 0;
    [[nodiscard]] virtual bool documentHasPulled() = 0;
    virtual void repairGarbledCurrencyCodes() = 0;
};

// Brings the connection's file to `version`: creates a new document,
// upgrades an older one step by step, records a downgrade, then turns
// foreign keys on. Creating and each step commit in one transaction with the
// version they reach, so a failed or killed step leaves the file at the last
// whole one and the next open goes on from there. A negative version is not a
// document (DocumentOpenFailure).
void runMigration(Connection &connection, int version, MigrationHost &host,
    const std::function<void(int step)> &beforeUpgradeStep);

} // namespace tl::db
