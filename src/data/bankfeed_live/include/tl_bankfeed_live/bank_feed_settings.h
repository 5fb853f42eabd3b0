#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {
class AppDatabase;
}

namespace tl {

// The document's side of a bank-feed connection, on its database thread.

// Feed account id to the document's account id; empty when none is saved.
// A saved map that is not a JSON object of whole numbers throws FormatFailure.
[[nodiscard]] QHash<QString, std::int64_t> loadBankFeedAccountMap(db::AppDatabase &db);
void saveBankFeedAccountMap(db::AppDatabase &db, const QHash<QString, std::int64_t> &map);

// The access URL an older version kept in a plain document setting; none
// when it kept none. It moves into the credential store, after which
// clearPlainAccessUrl takes it out of the document.
[[nodiscard]] std::optional<QString> plainAccessUrl(db::AppDatabase &db);
void clearPlainAccessUrl(db::AppDatabase &db);
// Forgets the connection's settings (the plain URL, the account map) in one transaction.
void forgetBankFeedSettings(db::AppDatabase &db);

// The credential store's entry of a document's access URL: one service, keyed by the document's uid.
[[nodiscard]] QString bankFeedCredentialService();

} // namespace tl
