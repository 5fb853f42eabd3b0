#pragma once

#include "tl_document/doctor_values.h"
#include "tl_schema/rows.h"
#include "tl_store/schedule_store.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::document {

// What the schedule and sync finders report; plain values, in the order the
// rows were read.
struct HeldLineSchedule {
    std::int64_t scheduleId = 0;
    db::ScheduleLinesIssue issue = db::ScheduleLinesIssue::malformed;
    QStringList formulas;
};
struct SplitBillSchedule {
    std::int64_t scheduleId = 0;
    int lineCount = 0;
    int tagCount = 0;
};
struct MisimportedSchedule {
    std::int64_t scheduleId = 0;
    int type = 0;
    int frequencyCode = 0;
    int legacyType = 0;
    int legacyFrequencyCode = 0;
    QList<std::int64_t> postedIds;
    bool transferMissing = false;
    std::optional<int> missingRemainingPayments;
    std::optional<QString> missingTransferAccountName;
    bool countIsLowerBound = false;
};
struct ZeroAmountSchedule {
    std::int64_t scheduleId = 0;
    QList<std::int64_t> postedZeroIds;
    QString formulaText;
};
struct UnworkableFormula {
    std::int64_t scheduleId = 0;
    QString fault;
    std::optional<QString> detail;
};
struct OversizeSyncRecord {
    QString recordType;
    QString largestField;
    std::optional<std::int64_t> transactionId;
};
// A catch-up hold of a schedule: what it was held for.
struct ScheduleHold {
    bool ended = false;
    std::optional<int> type;
    std::optional<int> frequencyCode;
};

// The doctor's read-only picture of one document, read in one transaction
// so that its parts agree with each other. "All rows" holds the rows in the
// trash too.
struct DocumentSnapshot {
    QList<db::Account> accounts;
    QList<db::Transaction> transactions;
    QList<db::TransactionSplit> splits;
    QList<db::TransactionTag> transactionTags;
    QList<db::Tag> tags;
    QList<db::TransactionAttachment> attachments;
    // Plain files directly in the attachments folder.
    QStringList attachmentFileNames;
    QList<db::Category> categories;
    QList<db::Payee> payees;
    QList<db::ScheduledTransaction> schedules;
    QList<db::Currency> currencies;
    QList<db::Investment> investments;
    QList<db::InvestmentTransaction> investmentTransactions;
    // Live rows only.
    QList<db::ExchangeRate> exchangeRates;
    QSet<std::int64_t> correctedSplitIds;
    QSet<std::int64_t> correctedSourceIds;
    int datesNotTold = 0;
    int datesCorrected = 0;
    int datesNowKept = 0;
    QSet<QString> manualRateKeys;
    QList<MisimportedSchedule> misimportedSchedules;
    QList<ZeroAmountSchedule> zeroAmountSchedules;
    QList<FormulaOffer> formulaOffers;
    QList<UnworkableFormula> unworkableFormulas;
    QList<SplitBillSchedule> splitBillSchedules;
    QList<HeldLineSchedule> heldLineSchedules;
    QList<OversizeSyncRecord> oversizeSyncRecords;
    // By schedule uid.
    QMap<QString, ScheduleHold> scheduleHolds;
    std::optional<std::int64_t> defaultCurrencyId;
    std::optional<std::int64_t> lastDowngrade;
    bool importCopyKept = false;
};

} // namespace tl::document
