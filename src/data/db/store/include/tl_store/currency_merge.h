#pragma once

#include <cstdint>

namespace tl::db {

class AppDatabase;

// Folds currency rows whose codes are the same once trimmed and upper-cased
// into the lowest-id row. Runs once per opening, on the database's thread.
class CurrencyMerge {
public:
    explicit CurrencyMerge(AppDatabase &db)
        : m_db(db)
    {
    }

    // The number of rows deleted; 0 with no duplicates or when the merge
    // failed, in which case nothing changed (the failure is only logged).
    std::int64_t mergeDuplicateCurrencies();
    // Whether an account, security or rate (deleted ones too) names it.
    [[nodiscard]] bool currencyStillReferenced(std::int64_t currencyId);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
