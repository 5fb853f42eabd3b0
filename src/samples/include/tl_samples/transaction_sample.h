#pragma once

#include <QString>

#include <cstdint>

namespace tl::db {
class AppDatabase;
}

namespace tl::gallery {

// The accounts and the split transaction of the transaction dialog's pictures.
struct TransactionSample {
    std::int64_t checking = 0;
    std::int64_t euro = 0;
    std::int64_t split = 0;
};

// Fills an empty document with two accounts in two currencies and a rate
// between them, a payee, three tags, cleared and uncleared rows and a split
// row with a picture attached (written into `attachmentsFolder`).
TransactionSample seedTransactionSample(db::AppDatabase &db, const QString &attachmentsFolder);

} // namespace tl::gallery
