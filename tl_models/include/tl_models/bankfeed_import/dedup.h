#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tl {

// Between the statement lines and the document: the duplicate test, the
// shape of the row a line becomes, and the account an OFX statement names.
// Pure computations.

// One live transaction of the import account.
struct ExistingTransaction {
    std::int64_t id = 0;
    QDate date = {};
    Decimal amount = {}; // as stored: never negative
    int type = 0; // stored TransactionType code
    QString number = {};
    QString fitid = {};
    QString payeeName = {};
    int state = 0; // stored TransactionState code
    // A transfer that brings money into the account: another account's row
    // or split line. Matched only by lines that bring money in from an
    // account, and never marked, since its own state is the other side's.
    bool incoming = false;
};

struct DedupResult {
    bool isDuplicate = false;
    std::optional<std::int64_t> matchedId = std::nullopt;
    // The matched row, when it was typed in by hand and the statement now
    // confirms it.
    std::optional<std::int64_t> markImportedId = std::nullopt;

    friend bool operator==(const DedupResult &, const DedupResult &) = default;
};

// Tells, line by line, whether a statement line is already in the account.
// A matched row is claimed and never matches a later line of the same run.
// One engine serves one preview or one import into one account.
//
// The first unclaimed row in list order that passes every test wins; the
// candidates are found through an index on (amount, type), so a re-import
// of a large statement does not walk every row for every line.
class DedupEngine {
public:
    explicit DedupEngine(QList<ExistingTransaction> existing);

    [[nodiscard]] DedupResult check(const TransactionInfo &line);

private:
    struct Key {
        Decimal amount;
        int type = 0;
        bool incoming = false;
        friend bool operator==(const Key &, const Key &) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const noexcept;
    };
    struct Bucket {
        std::vector<qsizetype> rows; // positions in the list, ascending
        std::size_t firstUnclaimed = 0; // rows before it are all claimed
    };

    QList<ExistingTransaction> m_existing;
    std::vector<QString> m_normalizedPayees;
    std::vector<bool> m_claimed;
    std::unordered_map<Key, Bucket, KeyHash> m_buckets;
};

struct SplitToInsert {
    Decimal amount = {}; // relative to the row: negative where the line runs against it
    QString category = {};
    QString memo = {};
    QString transferAccount = {};

    friend bool operator==(const SplitToInsert &, const SplitToInsert &) = default;
};

struct TransactionToInsert {
    QDate date = {};
    TransactionType type = TransactionType::deposit;
    Decimal amount = {}; // never negative
    int state = 0; // stored TransactionState code; 0 when the statement gave none
    QString payee = {};
    QString category = {};
    QString checkNumber = {};
    QString memo = {};
    QString transferAccount = {};
    std::optional<Decimal> transferAmount = std::nullopt; // for a transfer only
    QList<SplitToInsert> splits = {};

    friend bool operator==(const TransactionToInsert &, const TransactionToInsert &) = default;
};

[[nodiscard]] TransactionToInsert infoToTransaction(const TransactionInfo &line);

// C or * cleared, R or X reconciled, I imported (any case); anything else 0.
[[nodiscard]] int statusToStateCode(const QString &status);

// Lower case, then only a-z and 0-9 kept.
[[nodiscard]] QString normalizePayee(const QString &name);
// Either name empty once normalised, or one contains the other.
[[nodiscard]] bool payeesCompatible(const QString &normalizedA, const QString &normalizedB);

struct LocalAccountRef {
    std::int64_t id = 0;
    std::optional<QString> number = std::nullopt;
};

struct OfxAccountMatch {
    OfxStatement statement;
    std::optional<std::int64_t> localAccountId = std::nullopt; // none: a new account
};

// The first account whose number is the statement's account id exactly.
[[nodiscard]] QList<OfxAccountMatch> matchOfxAccounts(
    const QList<OfxStatement> &statements, const QList<LocalAccountRef> &accounts);

} // namespace tl
