#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tl::db {

// The rows a stamped write changes. None of them: the write only inserts.
struct StampedRows {
    QList<std::int64_t> ids = {}; // ids of existing rows it changes
    QStringList uids = {}; // uids of rows it changes or creates; need not exist here
    bool everyRow = false; // a bulk update by a condition other than ids
    // The newest of updated_at and deleted_at over the rows of `ids`, when
    // the write has just read them itself: the stamp need not read them again.
    std::optional<qint64> newestOfIds = {};
};

// The stamp rule: whole seconds, never before now, and one second after the
// rows' own newest stamp, the table's sync cursor and the newest skipped
// server stamp (milliseconds) when they are given. A local date-time.
[[nodiscard]] QDateTime editStampFor(const QDateTime &now, std::optional<qint64> currentSecs,
    std::optional<qint64> cursorSecs, std::optional<qint64> serverNewestMillis);

// The settings key of the skipped server stamp of a record.
[[nodiscard]] QString skippedRecordStampKey(QStringView recordUid);

} // namespace tl::db
