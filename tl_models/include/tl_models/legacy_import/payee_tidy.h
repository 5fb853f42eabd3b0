#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QJsonValue;

namespace tl {

// Works out which payees are one payee written many ways, under which name,
// which payee record stays and how each affected memo keeps the old name.
// Pure functions over plain values: nothing here reads or writes a document.

struct TidyPayee {
    std::int64_t id = 0;
    QString name = {};
    int transactionCount = 0; // live transactions that name the payee
};

struct TidyTransaction {
    std::int64_t id = 0;
    std::int64_t payeeId = 0;
    QString comment = {}; // empty when the transaction has none
};

// One of the older product's import rules; both texts non-empty and trimmed.
struct TidyRule {
    QString searchString = {};
    QString payee = {};
    QString category = {}; // may be empty

    // A rule from one element of a payload's rule list, none when it lacks a
    // search string or a payee.
    [[nodiscard]] static std::optional<TidyRule> fromRaw(const QJsonValue &raw);
    friend bool operator==(const TidyRule &, const TidyRule &) = default;
};

enum class PayeeTidyReason { unchanged, normalized, rule };

struct PayeeTidyGroup {
    QString name = {}; // the name the kept payee carries after the tidy
    PayeeTidyReason reason = PayeeTidyReason::unchanged;
    QString category = {}; // from an import rule, empty otherwise
    QList<std::int64_t> payeeIds = {}; // in the order they joined
    int transactionCount = 0;
    std::int64_t keepPayeeId = 0; // the others merge into it
    friend bool operator==(const PayeeTidyGroup &, const PayeeTidyGroup &) = default;
};

struct TidyTransactionChange {
    std::int64_t transactionId = 0;
    int groupIndex = 0;
    QString memo = {}; // the new memo
    friend bool operator==(const TidyTransactionChange &, const TidyTransactionChange &) = default;
};

struct PayeeTidyStats {
    int payeesBefore = 0;
    int payeesAfter = 0;
    friend bool operator==(const PayeeTidyStats &, const PayeeTidyStats &) = default;
};

struct PayeeTidyPlan {
    QList<PayeeTidyGroup> groups = {}; // in the order of their first payee
    QList<TidyTransactionChange> changes = {}; // in the order of the transactions
    PayeeTidyStats stats = {};
};

// A merge offered for groups whose names start with the same two words; it
// merges only when its key is approved.
struct PayeeSuggestion {
    QString key = {}; // the shared first two words, lower-cased; unique
    QString suggestedName = {};
    QStringList names = {}; // the member groups' names
    int transactionCount = 0;
    friend bool operator==(const PayeeSuggestion &, const PayeeSuggestion &) = default;
};

struct PayeeTidyOptions {
    QList<TidyTransaction> transactions = {};
    QSet<QString> approvedClusters = {};
};

// Rules come first, then cleaned names; groups of the same key merge. The
// order of the payees decides group order and ties.
[[nodiscard]] PayeeTidyPlan planPayeeTidy(
    const QList<TidyPayee> &payees, const QList<TidyRule> &rules, const PayeeTidyOptions &options = {});
// Bank noise taken off a payee name; `aggressive` also drops a trailing state code.
[[nodiscard]] QString normalizePayeeName(const QString &name, bool aggressive);
// The memo with the old payee name kept readable once the payee is renamed.
[[nodiscard]] QString tidyMemo(const QString &memo, const QString &oldName, const QString &newName);
// The suggested merges over the plan's groups; groups named by a rule take no part.
[[nodiscard]] QList<PayeeSuggestion> suggestPayeeClusters(const PayeeTidyPlan &plan);
// The import rules of a kept import payload; none for any other text.
[[nodiscard]] QList<TidyRule> tidyRulesFromPayload(const QString &payload);

} // namespace tl
