#pragma once

#include "tl_store/app_database.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace tl {
class Clock;
}

namespace tl::db {

// The options with the data services the store runs for every document: the
// open-time correction of stored days, one survivor per natural key, and
// keyed uids for new prices, rates, budget months and statements. Steps
// already set in the options are kept.
[[nodiscard]] AppDatabaseOptions withDataServices(AppDatabaseOptions options = {});

// How the application opens its home document: AppDatabase with the data
// services wired.
[[nodiscard]] std::unique_ptr<AppDatabase> openHomeDocumentDatabase(
    Clock &clock, AppDatabaseOptions options = {});

// How the application opens a document file: AppDatabase::forFile or
// forEncryptedFile (an empty key: plain) with the data services wired.
[[nodiscard]] std::unique_ptr<AppDatabase> openDocumentDatabase(
    const QString &path, QByteArrayView rawKey, Clock &clock, AppDatabaseOptions options = {});

} // namespace tl::db
