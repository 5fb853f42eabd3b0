/*
 * Examines a DocumentSnapshot for damaged, contradictory or noteworthy data and returns the
 * findings as an AuditReport. auditDocument builds one Audit, which indexes the snapshot in
 * Lookups and then runs its checks in a fixed order, each appending to the shared report. A
 * finding carries a code, a severity, a finished text and, for some checks, a repair action that
 * is described here but not carried out. The audit reads the snapshot without changing it, and
 * keeps a reference and raw pointers into it, so the snapshot must stay alive and unmodified until
 * run returns.
 */
#include "tl_document/doctor_audit.h"

#include "tl_core/enums.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/finance/investment_calc.h"
#include "tl_core/money/money.h"
#include "tl_core/validation.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_snapshot.h"
#include "tl_l10n/app_localizations.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/doctor_repairs.h"

#include <QHash>
#include <QRegularExpression>

#include <functional>
#include <vector>

namespace tl::document {
namespace {

using Ids = QSet<std::int64_t>;
using Severity = FindingSeverity;

const AppLocalizationsEn &words()
{
    // Built on first use and then shared. The findings are worded from this English table.
    static const AppLocalizationsEn table;
    return table;
}

// The lookups every check shares, built once per audit.
struct Lookups {
    // deletedAt is not looked at while filling these, so a row marked deleted but present in the
    // snapshot still counts as a known target. Checks that care about deletion test it themselves.
    Ids accounts, transactions, categories, payees, tags;
    QHash<std::int64_t, const db::Transaction *> transactionById;
    QHash<std::int64_t, const db::Account *> accountById;

    explicit Lookups(const DocumentSnapshot &s)
    {
        for (const auto &a : s.accounts) {
            accounts.insert(a.id);
            accountById.insert(a.id, &a);
        }
        for (const auto &t : s.transactions) {
            transactions.insert(t.id);
            transactionById.insert(t.id, &t);
        }
        for (const auto &c : s.categories)
            categories.insert(c.id);
        for (const auto &p : s.payees)
            payees.insert(p.id);
        for (const auto &t : s.tags)
            tags.insert(t.id);
    }
};

class Audit {
public:
    Audit(const DocumentSnapshot &snapshot, const QDateTime &now, const NumberMarks &marks)
        : s(snapshot)
        , look(snapshot)
        , m_now(now)
        , m_marks(marks)
    {
    }

    AuditReport run()
    {
        // This order is the order of findings in the report. The checks do not use each other's
        // results, so one row can appear under several codes, such as a transfer with an amount of
        // zero and no destination.
        orphanSplits();
        orphanTagLinks();
        orphanAttachments();
        danglingCategory();
        danglingPayee();
        danglingAccount();
        transferShape();
        transferPortfolio();
        splitSum();
        splitOnTransfer();
        amountZero();
        stateRange();
        currencyGarbled();
        scheduleStale();
        bookedUnconverted();
        splitSigns();
        sourcesCorrected();
        dates();
        misimported();
        zeroAmount();
        formulaOffers();
        unworkableFormulas();
        splitBills();
        heldLines();
        oversizeSyncRecords();
        lastDowngrade();
        importCopyKept();
        // The report is moved out, so an Audit is good for a single run.
        return std::move(m_report);
    }

private:
    void add(
        const QString &code, Severity severity, QString text, std::optional<db::RepairAction> repair = {})
    {
        // A null repair pointer means that no repair is offered. The last field is for a formula
        // offer, which formulaOffers fills by appending its finding directly.
        m_report.findings.append({code, severity, std::move(text),
            repair ? std::make_shared<const db::RepairAction>(std::move(*repair)) : nullptr, std::nullopt});
    }
    // Reports a set of rows as one finding with a count. Being a set, it counts a row once even if
    // several tests caught it. The message is passed as a pointer to a member of the English
    // table, and Count hands it the number. An empty set adds nothing, and the repair that the
    // caller has already built is dropped.
    void counted(const char *code, Severity severity, const Ids &ids,
        QString (AppLocalizationsEn::*message)(AppLocalizations::Count) const,
        std::optional<db::RepairAction> repair = {})
    {
        if (ids.isEmpty())
            return;
        add(QString::fromLatin1(code), severity, (words().*message)(AppLocalizations::Count(ids.size())),
            std::move(repair));
    }
    // The ids belong to whichever table the check walked: splits, tag links or attachments. Ids of
    // different tables must not be mixed in one set, since equal numbers would then stand for
    // different rows.
    static std::optional<db::RepairAction> deleteRows(const Ids &ids) { return db::DeleteRows {ids}; }
    static std::optional<db::RepairAction> nullify(const Ids &ids, const char *column)
    {
        // Meant for optional references: the row stays and loses the link in the named column.
        return db::NullifyColumn {ids, QString::fromLatin1(column)};
    }
    static bool isTransfer(int storedType)
    {
        return fromCode<TransactionType>(storedType) == TransactionType::transfer;
    }

    // --- data integrity -------------------------------------------------------------
    void orphanSplits()
    {
        Ids ids;
        for (const auto &split : s.splits)
            if (!look.transactions.contains(split.transactionId))
                ids.insert(split.id);
        counted("orphan.splits", Severity::corrupt, ids, &AppLocalizationsEn::doctorOrphanSplits,
            deleteRows(ids));
    }

    void orphanTagLinks()
    {
        Ids ids;
        // A link needs both ends, so one missing side is enough to make it an orphan.
        for (const auto &link : s.transactionTags)
            if (!look.transactions.contains(link.transactionId) || !look.tags.contains(link.tagId))
                ids.insert(link.id);
        counted("orphan.tagLinks", Severity::corrupt, ids, &AppLocalizationsEn::doctorOrphanTagLinks,
            deleteRows(ids));
    }

    void orphanAttachments()
    {
        Ids rows;
        // An attachment without a transaction id is not an orphan; what counts is an id that names
        // no known transaction.
        for (const auto &a : s.attachments)
            if (a.transactionId && !look.transactions.contains(*a.transactionId))
                rows.insert(a.id);
        counted("orphan.attachments.row", Severity::corrupt, rows,
            &AppLocalizationsEn::doctorOrphanAttachmentRows, deleteRows(rows));

        // Just the rows not marked deleted lay claim to a file, so the file of a deleted
        // attachment counts as stray. With files a.png and b.png and live rows naming a.png and
        // c.png, b.png is stray and the row for c.png is missing its file.
        QSet<QString> named;
        for (const auto &a : s.attachments)
            if (!a.deletedAt)
                named.insert(a.storedPath);
        QSet<QString> stray(s.attachmentFileNames.begin(), s.attachmentFileNames.end());
        stray.subtract(named);
        if (!stray.isEmpty())
            add(QStringLiteral("orphan.attachments.strayFile"), Severity::hygiene,
                words().doctorOrphanAttachmentStrayFiles(int(stray.size())));

        // The full set is built anew because subtract has already taken the claimed names out of
        // stray. Names are compared exactly, including case.
        const QSet<QString> files(s.attachmentFileNames.begin(), s.attachmentFileNames.end());
        Ids missing;
        for (const auto &a : s.attachments)
            if (!a.deletedAt && !files.contains(a.storedPath))
                missing.insert(a.id);
        counted("orphan.attachments.missingFile", Severity::inconsistent, missing,
            &AppLocalizationsEn::doctorOrphanAttachmentMissingFiles);
    }

    // True for a reference that is set but unknown. A null reference means that nothing is linked
    // and is not a finding.
    template<class> static bool names(const std::optional<std::int64_t> &ref, const Ids &known)
    {
        return ref && !known.contains(*ref);
    }

    void danglingCategory()
    {
        // One set for each table, because each gets its own finding and its own repair. The repair
        // clears the category, so the transaction, split or schedule itself survives.
        Ids t, sp, sc;
        for (const auto &x : s.transactions)
            if (names<void>(x.categoryId, look.categories))
                t.insert(x.id);
        for (const auto &x : s.splits)
            if (names<void>(x.categoryId, look.categories))
                sp.insert(x.id);
        for (const auto &x : s.schedules)
            if (names<void>(x.categoryId, look.categories))
                sc.insert(x.id);
        counted("dangling.category.transactions", Severity::corrupt, t,
            &AppLocalizationsEn::doctorDanglingCategoryTransactions, nullify(t, "categoryId"));
        counted("dangling.category.splits", Severity::corrupt, sp,
            &AppLocalizationsEn::doctorDanglingCategorySplits, nullify(sp, "categoryId"));
        counted("dangling.category.scheduled", Severity::corrupt, sc,
            &AppLocalizationsEn::doctorDanglingCategoryScheduled, nullify(sc, "categoryId"));
    }

    void danglingPayee()
    {
        Ids t, sc;
        for (const auto &x : s.transactions)
            if (names<void>(x.payeeId, look.payees))
                t.insert(x.id);
        for (const auto &x : s.schedules)
            if (names<void>(x.payeeId, look.payees))
                sc.insert(x.id);
        counted("dangling.payee.transactions", Severity::corrupt, t,
            &AppLocalizationsEn::doctorDanglingPayeeTransactions, nullify(t, "payeeId"));
        counted("dangling.payee.scheduled", Severity::corrupt, sc,
            &AppLocalizationsEn::doctorDanglingPayeeScheduled, nullify(sc, "payeeId"));
    }

    void danglingAccount()
    {
        Ids ids;
        // An account is required on a transaction, so there is no null case to allow for, as there
        // is for transfer accounts below. The findings of this check come without a repair.
        for (const auto &x : s.transactions)
            if (!look.accounts.contains(x.accountId))
                ids.insert(x.id);
        counted("dangling.account.transactions", Severity::corrupt, ids,
            &AppLocalizationsEn::doctorDanglingAccountTransactions);
        // The set is reused for the next finding and must be emptied first, or ids from the
        // previous one would be counted again.
        ids.clear();
        for (const auto &x : s.transactions)
            if (names<void>(x.transferAccountId, look.accounts))
                ids.insert(x.id);
        counted("dangling.account.transferTransactions", Severity::corrupt, ids,
            &AppLocalizationsEn::doctorDanglingAccountTransfers);
        ids.clear();
        for (const auto &x : s.splits)
            if (names<void>(x.transferAccountId, look.accounts))
                ids.insert(x.id);
        counted("dangling.account.splits", Severity::corrupt, ids,
            &AppLocalizationsEn::doctorDanglingAccountSplits);
        ids.clear();
        // A schedule with both accounts unknown is still counted once.
        for (const auto &x : s.schedules)
            if (!look.accounts.contains(x.accountId) || names<void>(x.transferAccountId, look.accounts))
                ids.insert(x.id);
        counted("dangling.account.scheduled", Severity::corrupt, ids,
            &AppLocalizationsEn::doctorDanglingAccountScheduled);
    }

    void transferShape()
    {
        Ids missing, stray, self;
        for (const auto &x : s.transactions) {
            if (isTransfer(x.type)) {
                // A transfer without a destination and one whose destination is its own source are
                // told apart, as they are reported under separate codes.
                if (!x.transferAccountId)
                    missing.insert(x.id);
                else if (*x.transferAccountId == x.accountId)
                    self.insert(x.id);
            } else if (x.transferAccountId || x.transferAmount || x.transferState) {
                // Destination account, amount and state belong to transfers. A row of another type
                // that has one of the three set lands here.
                stray.insert(x.id);
            }
        }
        counted("transfer.shape.missingDestination", Severity::corrupt, missing,
            &AppLocalizationsEn::doctorTransferMissingDestination);
        counted("transfer.shape.strayFields", Severity::inconsistent, stray,
            &AppLocalizationsEn::doctorTransferStrayFields, nullify(stray, "transferAccountId"));
        counted(
            "transfer.shape.selfTransfer", Severity::corrupt, self, &AppLocalizationsEn::doctorTransferSelf);
    }

    void transferPortfolio()
    {
        Ids ids;
        for (const auto &x : s.transactions) {
            // Transfers without a destination are left to transferShape. An account that is not in
            // the snapshot comes back null below and is left to danglingAccount.
            if (!isTransfer(x.type) || !x.transferAccountId)
                continue;
            const auto *from = look.accountById.value(x.accountId);
            const auto *to = look.accountById.value(*x.transferAccountId);
            if (from && to && from->portfolioId != to->portfolioId)
                ids.insert(x.id);
        }
        counted(
            "transfer.portfolio", Severity::inconsistent, ids, &AppLocalizationsEn::doctorTransferPortfolio);
    }

    void splitSum()
    {
        QHash<std::int64_t, std::vector<Decimal>> amounts;
        // Splits without a parent are left to orphanSplits. Skipping them here also guarantees
        // that the parent looked up below is not null.
        for (const auto &split : s.splits)
            if (look.transactions.contains(split.transactionId))
                amounts[split.transactionId].push_back(split.amount);
        Ids ids;
        // A transaction without splits never enters the map, so its amount is not compared with an
        // empty sum. The ids collected are those of the parents, not of the splits.
        for (auto it = amounts.cbegin(); it != amounts.cend(); ++it) {
            const auto *parent = look.transactionById.value(it.key());
            if (!Validate::splitsSumToParent(parent->amount, it.value()).isValid())
                ids.insert(it.key());
        }
        counted("split.sum", Severity::inconsistent, ids, &AppLocalizationsEn::doctorSplitSum);
    }

    void splitOnTransfer()
    {
        Ids ids;
        for (const auto &split : s.splits) {
            const auto *parent = look.transactionById.value(split.transactionId);
            // Collects the split's id, not the transaction's, because the repair deletes the split
            // lines and leaves the transfer in place.
            if (parent && parent->type == code(TransactionType::transfer))
                ids.insert(split.id);
        }
        counted("split.onTransfer", Severity::corrupt, ids, &AppLocalizationsEn::doctorSplitOnTransfer,
            deleteRows(ids));
    }

    void amountZero()
    {
        Ids ids;
        // Looks at transactions; schedules with a zero amount are reported by zeroAmount from a
        // list in the snapshot.
        for (const auto &x : s.transactions)
            if (x.amount.isZero())
                ids.insert(x.id);
        counted("amount.zero", Severity::inconsistent, ids, &AppLocalizationsEn::doctorAmountZero);
    }

    void stateRange()
    {
        // fromCodeOrNull is used because an unknown code has to be noticed here rather than turned
        // into some enum value. The transfer state is optional and is judged when it is set.
        const auto knownType = [](int c) { return fromCodeOrNull<TransactionType>(c).has_value(); };
        const auto knownState = [](int c) { return fromCodeOrNull<TransactionState>(c).has_value(); };
        Ids ids;
        for (const auto &x : s.transactions)
            if (!knownType(x.type) || !knownState(x.state)
                || (x.transferState && !knownState(*x.transferState)))
                ids.insert(x.id);
        counted("state.range", Severity::corrupt, ids, &AppLocalizationsEn::doctorStateRange);
    }

    void currencyGarbled()
    {
        Ids ids;
        for (const auto &c : s.currencies)
            if (!looksLikeCurrencyCode(c.code))
                ids.insert(c.id);
        counted("currency.garbled", Severity::corrupt, ids, &AppLocalizationsEn::doctorCurrencyGarbled);
    }

    void scheduleStale()
    {
        static constexpr int overdueDays = 90;
        // The limit is 90 times 24 hours before now, and a schedule's date counts from midnight.
        // If now is 30 June at 12:00, the limit is 1 April at 12:00: a next date of 1 April is
        // stale, one of 2 April is not.
        const QDateTime limit = m_now.addSecs(-qint64(overdueDays) * 24 * 3600);
        Ids ids;
        for (const auto &x : s.schedules)
            if (!x.deletedAt && QDateTime(x.nextDate, QTime(0, 0), m_now.timeSpec()) < limit)
                ids.insert(x.id);
        if (!ids.isEmpty())
            add(QStringLiteral("schedule.stale"), Severity::inconsistent,
                words().doctorScheduleStale(int(ids.size()), overdueDays));
    }

    // --- investments -------------------------------------------------------------------
    // Cash entries of trades booked in the security's currency although the
    // account keeps another one.
    void bookedUnconverted()
    {
        if (s.investmentTransactions.isEmpty())
            return;
        // Duplicate currency rows (one code) count as their lowest id.
        QHash<QString, std::int64_t> lowestByCode;
        for (const auto &c : s.currencies) {
            // Codes are compared trimmed and in upper case. Rows 3 "EUR" and 7 "eur " therefore
            // share one entry, whose id is 3.
            const QString code = c.code.trimmed().toUpper();
            if (!lowestByCode.contains(code) || c.id < lowestByCode.value(code))
                lowestByCode.insert(code, c.id);
        }
        QHash<std::int64_t, const db::Currency *> currencyById;
        QHash<std::int64_t, std::int64_t> canonical;
        for (const auto &c : s.currencies) {
            currencyById.insert(c.id, &c);
            canonical.insert(c.id, lowestByCode.value(c.code.trimmed().toUpper()));
        }
        // Replaces an id by the lowest id with the same code. An id without a currency row stands
        // for itself, and null stays null, so a missing currency remains recognisable.
        const auto canon = [&](std::optional<std::int64_t> id) -> std::optional<std::int64_t> {
            if (!id)
                return std::nullopt;
            return canonical.value(*id, *id);
        };
        const std::optional<std::int64_t> usd = lowestByCode.contains(QStringLiteral("USD"))
            ? std::optional(lowestByCode.value(QStringLiteral("USD")))
            : std::nullopt;
        const auto base = canon(baseCurrencyId());
        const std::vector<FxRate> rates = latestRates(canon);
        QHash<std::int64_t, const db::Investment *> investmentById;
        for (const auto &i : s.investments)
            investmentById.insert(i.id, &i);

        for (const auto &trade : s.investmentTransactions) {
            if (trade.deletedAt || !trade.linkedTransactionId)
                continue;
            // value returns null for an unknown id. Such broken links, and rows marked deleted,
            // cannot be judged and are skipped below.
            const auto *cash = look.transactionById.value(*trade.linkedTransactionId);
            const auto *security = investmentById.value(trade.investmentId);
            const auto *account = look.accountById.value(trade.accountId);
            if (!cash || cash->deletedAt || !security || security->deletedAt || !account
                || account->deletedAt)
                continue;
            // An account without a currency counts as USD if the document has that currency,
            // otherwise as the base currency. A security without one takes the account's, which
            // makes the two equal and ends the check for that trade.
            const auto accountCurrency = account->currencyId ? canon(account->currencyId) : usd ? usd : base;
            const auto securityCurrency
                = security->currencyId ? canon(security->currencyId) : accountCurrency;
            // Comparing canonical ids keeps two rows of the same currency from looking like a
            // mismatch.
            if (!accountCurrency || !securityCurrency || *accountCurrency == *securityCurrency)
                continue;
            // The sign is dropped because the stored cash amount is compared as a magnitude.
            // Whether money came in or went out is read from the cash entry's type further down.
            const Decimal effect
                = investmentCashEffect({.type = fromCode<InvestmentTransactionType>(int(trade.type)),
                                           .count = trade.count,
                                           .price = trade.price,
                                           .commission = trade.commission,
                                           .dividend = trade.dividend})
                      .abs();
            if (effect.isZero())
                continue;
            const int places = styleOf(account).decimalPlaces;
            // A cash amount equal to the trade's own figure shows that no conversion took place.
            // With two decimal places, an effect of 30.336 matches a cash amount of 30.336 or
            // 30.34. A converted amount normally matches neither, and the trade is passed over.
            if (cash->amount != effect && cash->amount != effect.rounded(places))
                continue;
            const auto written
                = [&](const Decimal &amount) { return withDecimalMark(amount.toFixed(places), m_marks); };
            const FxLookup rate = findRateThroughBase(rates, *securityCurrency, *accountCurrency, base);
            // The fallback source means that no rate was found. The text then leaves out a
            // converted amount instead of showing one without a basis.
            const bool hasRate = rate.source != FxRateSource::fallback;
            // The entry is named by its comment, or by the security's symbol when the comment is
            // blank.
            const QString what = cash->comment.trimmed().isEmpty() ? security->symbol : cash->comment;
            const auto codeOf = [&](std::int64_t id) {
                const auto *c = currencyById.value(id);
                return c ? c->code : QString();
            };
            const bool received = cash->type == code(TransactionType::deposit);
            const QString booked = written(cash->amount);
            QString text;
            if (hasRate) {
                // Rounding comes after the multiplication. At a rate of 0.9, an effect of 30.336
                // gives 27.3024 and so 27.30, while starting from the rounded 30.34 would give
                // 27.31.
                const QString converted = written((effect * rate.rate).rounded(places));
                text = received ? words().doctorUnconvertedRateReceived(what, account->name, booked,
                           codeOf(*accountCurrency), codeOf(*securityCurrency), converted)
                                : words().doctorUnconvertedRateDebited(what, account->name, booked,
                                    codeOf(*accountCurrency), codeOf(*securityCurrency), converted);
            } else {
                text = received ? words().doctorUnconvertedNoRateReceived(
                           what, account->name, booked, codeOf(*accountCurrency), codeOf(*securityCurrency))
                                : words().doctorUnconvertedNoRateDebited(what, account->name, booked,
                                    codeOf(*accountCurrency), codeOf(*securityCurrency));
            }
            // One finding for each trade, not a count, because the text names the entry, the
            // account and the amounts.
            add(QStringLiteral("investment.bookedUnconverted"), Severity::inconsistent, text);
        }
    }

    // The newest rate of each pair of (canonical) currencies; a rate typed by
    // hand wins over a downloaded one of the same day.
    std::vector<FxRate> latestRates(
        const std::function<std::optional<std::int64_t>(std::optional<std::int64_t>)> &canon) const
    {
        QHash<QPair<std::int64_t, std::int64_t>, FxRate> latest;
        for (const auto &r : s.exchangeRates) {
            if (r.deletedAt)
                continue;
            // canon returns a value for an id that is set, even an unknown one, which is what
            // permits the dereference.
            const std::int64_t from = *canon(r.fromCurrencyId);
            const std::int64_t to = *canon(r.toCurrencyId);
            // The key for hand-typed rates is made from the row's own ids. The canonical ids would
            // miss the mark when the rate hangs on a duplicate currency row.
            const bool manual
                = s.manualRateKeys.contains(db::manualRateKey(r.fromCurrencyId, r.toCurrencyId, r.date));
            const FxRate rate {from, to, r.rate, r.date, manual};
            const auto key = qMakePair(from, to);
            const auto it = latest.constFind(key);
            // A later date wins whatever its origin: a downloaded rate of 5 May replaces a typed
            // one of 4 May. On the same day a typed rate replaces a downloaded one, and between
            // two of the same kind the first one met stays.
            if (it == latest.cend() || it->date < rate.date
                || (it->date == rate.date && manual && !it->manual))
                latest.insert(key, rate);
        }
        // The values come out in hash order, so users of the list must not rely on its sequence.
        return {latest.cbegin(), latest.cend()};
    }

    // --- reports of corrections ------------------------------------------------------------
    void splitSigns()
    {
        // The snapshot brings the ids of the corrected rows with it. This check and the next turn
        // their number into a notice and change nothing.
        if (!s.correctedSplitIds.isEmpty())
            add(QStringLiteral("split.signs_corrected"), Severity::hygiene,
                words().doctorSplitSignsCorrected(int(s.correctedSplitIds.size())));
    }

    void sourcesCorrected()
    {
        if (!s.correctedSourceIds.isEmpty())
            add(QStringLiteral("securities.sources_corrected"), Severity::hygiene,
                words().doctorSourcesCorrected(int(s.correctedSourceIds.size())));
    }

    void dates()
    {
        // The three counters are independent, so up to three findings can follow. The first is
        // rated inconsistent, the other two are notices.
        if (s.datesNotTold > 0)
            add(QStringLiteral("dates.not_told"), Severity::inconsistent,
                words().doctorDatesNotTold(s.datesNotTold));
        if (s.datesCorrected > 0)
            add(QStringLiteral("dates.corrected"), Severity::hygiene,
                words().doctorDatesCorrected(s.datesCorrected));
        if (s.datesNowKept > 0)
            add(QStringLiteral("dates.now_kept"), Severity::hygiene,
                words().doctorDatesNowKept(s.datesNowKept));
    }

    // --- schedules ---------------------------------------------------------------------
    const db::ScheduledTransaction *schedule(std::int64_t id) const
    {
        // Returns a pointer into the snapshot, or null when the schedule is not there. The checks
        // below skip an item whose schedule is not found, since they would have nothing to name it
        // by.
        for (const auto &x : s.schedules)
            if (x.id == id)
                return &x;
        return nullptr;
    }

    FormatAmountOptions styleOf(const db::Account *account) const
    {
        // The style is sought in three steps: the account's currency, the base currency, then a
        // dollar sign with two places. A null account, an account without a currency and a
        // currency id without a row all move on to the next step, so callers need not check first.
        const db::Currency *currency = nullptr;
        const auto base = baseCurrencyId();
        if (account && account->currencyId)
            for (const auto &c : s.currencies)
                if (c.id == *account->currencyId)
                    currency = &c;
        if (!currency)
            for (const auto &c : s.currencies)
                if (base && c.id == *base)
                    currency = &c;
        if (!currency)
            return {.symbol = QStringLiteral("$"), .decimalPlaces = 2, .marks = m_marks};
        return {.symbol = currency->symbol, .decimalPlaces = int(currency->decimalPlaces), .marks = m_marks};
    }

    std::optional<std::int64_t> baseCurrencyId() const
    {
        // The document's default is returned as stored, without checking that a row exists for it.
        // Without a default the lowest currency id serves, and a document without currencies has
        // no base.
        if (s.defaultCurrencyId)
            return s.defaultCurrencyId;
        std::optional<std::int64_t> smallest;
        for (const auto &c : s.currencies)
            if (!smallest || c.id < *smallest)
                smallest = c.id;
        return smallest;
    }

    QString label(const db::ScheduledTransaction &x) const
    {
        const auto *account = look.accountById.value(x.accountId);
        // An unknown account leaves the name empty, but the amount is still written, as styleOf
        // accepts null.
        QString text = (account ? account->name : QString()) + QStringLiteral(", ")
            + formatAmount(x.amount, styleOf(account));
        const QString comment = x.comment.trimmed();
        if (!comment.isEmpty())
            text += QStringLiteral(", ") + comment;
        return text;
    }

    static QString carriedWords(int lines, int tags)
    {
        // Parts with a count of zero are left out: 2 lines and 1 tag give "2 split lines and 1
        // tag", 0 lines and 3 tags give "3 tags".
        QStringList parts;
        if (lines > 0)
            parts << QString::number(lines)
                    + (lines == 1 ? QStringLiteral(" split line") : QStringLiteral(" split lines"));
        if (tags > 0)
            parts << QString::number(tags) + (tags == 1 ? QStringLiteral(" tag") : QStringLiteral(" tags"));
        return parts.join(QStringLiteral(" and "));
    }

    static QString joined(const QStringList &sentences) { return sentences.join(QLatin1Char(' ')); }

    static QString typeWord(int storedType)
    {
        const TransactionType type = fromCode<TransactionType>(storedType);
        // A type that is neither deposit nor transfer is worded as a withdrawal.
        return words().doctorTypeWord(type == TransactionType::deposit ? QStringLiteral("deposit")
                : type == TransactionType::transfer                    ? QStringLiteral("transfer")
                                                                       : QStringLiteral("withdrawal"));
    }
    static QString frequencyWords(int storedCode)
    {
        const std::string_view name = valueName(fromCode<FrequencyType>(storedCode));
        // The length is passed explicitly because a string_view need not end in a null character.
        return words().doctorFrequencyLabel(QString::fromLatin1(name.data(), qsizetype(name.size())));
    }
    static QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

    // Held from automatic posting since the catch-up: no hold recorded, or
    // one still open for the schedule as it stands.
    bool holdApplies(const db::ScheduledTransaction &x) const
    {
        // A schedule that does not post by itself has nothing to be held back from.
        if (!x.automatic)
            return false;
        const auto it = s.scheduleHolds.constFind(x.uid.value_or(QString()));
        if (it == s.scheduleHolds.cend())
            return true;
        // A recorded hold applies while it has not ended and the schedule still has the type and
        // frequency noted in it. Once either has been changed, the hold no longer counts.
        return !it->ended && it->type == int(x.type) && it->frequencyCode == int(x.frequencyCode);
    }

    void misimported()
    {
        for (const auto &item : s.misimportedSchedules) {
            const auto *x = schedule(item.scheduleId);
            if (!x)
                continue;
            const QString account = item.missingTransferAccountName.value_or(QStringLiteral("?"));
            const qint64 count = item.missingRemainingPayments.value_or(0);
            const QString atLeast = yesNo(item.countIsLowerBound);
            const qint64 posted = item.postedIds.size();
            QStringList sentences;
            // With type and frequency unchanged, what remains to report is a lost transfer
            // account, a lost number of payments, or both. "count" is the remaining case when no
            // transfer is missing.
            if (item.type == item.legacyType && item.frequencyCode == item.legacyFrequencyCode) {
                const QString what = item.transferMissing && item.missingRemainingPayments
                    ? QStringLiteral("both")
                    : item.transferMissing ? QStringLiteral("transfer")
                                           : QStringLiteral("count");
                sentences << words().doctorScheduleMisimportedOther(
                    label(*x), what, account, count, atLeast, posted);
            } else {
                // The transfer account is mentioned here if the schedule was a transfer in its
                // legacy form.
                const bool transfer = item.transferMissing
                    && fromCode<TransactionType>(item.legacyType) == TransactionType::transfer;
                // The yes or no ahead of the count tells a number that is absent from one that is
                // really 0.
                sentences << words().doctorScheduleMisimported(label(*x), typeWord(item.type),
                    frequencyWords(item.frequencyCode), typeWord(item.legacyType),
                    frequencyWords(item.legacyFrequencyCode), yesNo(transfer), account,
                    yesNo(item.missingRemainingPayments.has_value()), count, atLeast, posted);
            }
            if (holdApplies(*x))
                sentences << words().doctorScheduleHold();
            add(QStringLiteral("schedule.misimported"), Severity::inconsistent, joined(sentences));
        }
    }

    static QString formulaReason(const UnworkableFormula &item)
    {
        const QString detail = item.detail.value_or(QString());
        // The fault texts must match those put into the snapshot letter for letter. One that is
        // not listed here ends in the general reason.
        if (item.fault == QStringLiteral("unknownAccount"))
            return words().scheduleFormulaReasonUnknownAccount(detail);
        if (item.fault == QStringLiteral("ambiguousAccountName"))
            return words().scheduleFormulaReasonAmbiguousAccount(detail);
        if (item.fault == QStringLiteral("otherCurrency"))
            return words().scheduleFormulaReasonOtherCurrency(detail);
        if (item.fault == QStringLiteral("badDate"))
            return words().scheduleFormulaReasonBadDate(detail);
        return words().doctorScheduleHeldFormulaReasonOther();
    }

    void unworkableFormulas()
    {
        for (const auto &item : s.unworkableFormulas) {
            const auto *x = schedule(item.scheduleId);
            if (!x)
                continue;
            // The schedule is called by its comment, or by its account's name when the comment is
            // blank. If the account is unknown too, the name stays empty.
            QString name = x->comment.trimmed();
            if (name.isEmpty())
                if (const auto *account = look.accountById.value(x->accountId))
                    name = account->name;
            add(QStringLiteral("schedule.formula_unworkable"), Severity::inconsistent,
                words().scheduleFormulaHeld(name, formulaReason(item)));
        }
    }

    void zeroAmount()
    {
        for (const auto &item : s.zeroAmountSchedules) {
            const auto *x = schedule(item.scheduleId);
            if (!x)
                continue;
            QStringList sentences;
            if (item.formulaText.isEmpty()) {
                sentences << words().doctorScheduleZeroPlain(label(*x));
            } else {
                sentences << words().doctorScheduleZeroFormula(label(*x), item.formulaText);
                // The hold is mentioned for automatic schedules with a formula. Unlike
                // misimported, this does not ask holdApplies, so recorded holds play no part.
                if (x->automatic)
                    sentences << words().doctorScheduleHold();
            }
            // Adds how many transactions of zero the schedule has already posted, and says nothing
            // when there are none.
            if (!item.postedZeroIds.isEmpty())
                sentences << words().doctorScheduleZeroPosted(
                    AppLocalizations::Count(item.postedZeroIds.size()));
            add(QStringLiteral("schedule.zero_amount"), Severity::inconsistent, joined(sentences));
        }
    }

    void formulaOffers()
    {
        for (const auto &item : s.formulaOffers) {
            const auto *x = schedule(item.scheduleId);
            if (!x)
                continue;
            QStringList sentences {words().doctorScheduleFormulaOffer(label(*x), item.formula)};
            if (!item.postedZeroIds.isEmpty())
                sentences << words().doctorScheduleZeroPosted(
                    AppLocalizations::Count(item.postedZeroIds.size()));
            // Appended directly instead of through add, because this finding has to carry the
            // offer itself in its last field. It has no repair action.
            m_report.findings.append({QStringLiteral("schedule.formula_offer"), Severity::inconsistent,
                joined(sentences), nullptr, item});
        }
    }

    void splitBills()
    {
        for (const auto &item : s.splitBillSchedules)
            if (const auto *x = schedule(item.scheduleId))
                add(QStringLiteral("schedule.split_bill"), Severity::inconsistent,
                    words().doctorScheduleSplitBill(label(*x), carriedWords(item.lineCount, item.tagCount)));
    }

    void heldLines()
    {
        for (const auto &item : s.heldLineSchedules) {
            const auto *x = schedule(item.scheduleId);
            if (!x)
                continue;
            // The formula wording needs both the matching issue and at least one formula to quote;
            // otherwise the general text is used.
            const QString text = item.issue == db::ScheduleLinesIssue::formula && !item.formulas.isEmpty()
                ? words().doctorScheduleLinesHeldFormula(label(*x), item.formulas.join(QStringLiteral(", ")))
                : words().doctorScheduleLinesHeld(label(*x));
            add(QStringLiteral("schedule.lines_held"), Severity::inconsistent, text);
        }
    }

    // --- sync ----------------------------------------------------------------------------
    // "TransactionSplit" reads "transaction split".
    static QString kindWords(const QString &recordType)
    {
        // Matches a capital that follows a lower-case letter, so a run of capitals is not split:
        // "FXRate" becomes "fxrate".
        static const QRegularExpression capital(QStringLiteral("(?<=[a-z])([A-Z])"));
        QString words = recordType;
        return words.replace(capital, QStringLiteral(" \\1")).toLower();
    }

    QString recordWhat(const OversizeSyncRecord &item) const
    {
        // The record is described by account, date and amount when its transaction is in the
        // snapshot. Without a transaction id, or with an unknown one, the kind of record has to
        // do.
        const db::Transaction *row
            = item.transactionId ? look.transactionById.value(*item.transactionId) : nullptr;
        if (!row)
            return kindWords(item.recordType);
        const auto *account = look.accountById.value(row->accountId);
        return (account ? account->name : QString()) + QStringLiteral(", ")
            + row->date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(", ")
            + formatAmount(row->amount, styleOf(account));
    }

    static QString fieldWords(const QString &field)
    {
        // An empty field name becomes "text" and "children" gets words of its own. Other names
        // just lose their underscores, so "transfer_account" reads "transfer account".
        if (field.isEmpty())
            return QStringLiteral("text");
        if (field == QStringLiteral("children"))
            return QStringLiteral("list of split lines");
        QString words = field;
        return words.replace(QLatin1Char('_'), QLatin1Char(' '));
    }

    void oversizeSyncRecords()
    {
        for (const auto &item : s.oversizeSyncRecords)
            add(QStringLiteral("sync.record_too_large"), Severity::inconsistent,
                words().doctorSyncRecordTooLarge(recordWhat(item), fieldWords(item.largestField)));
    }

    void lastDowngrade()
    {
        // Reported while the recorded version is above the schema version of this build. Once the
        // build's version has reached it, the notice no longer appears.
        if (s.lastDowngrade && *s.lastDowngrade > db::AppDatabase::schemaVersion)
            add(QStringLiteral("doctor.lastDowngrade"), Severity::hygiene, words().doctorLastDowngrade());
    }

    void importCopyKept()
    {
        if (s.importCopyKept)
            add(QStringLiteral("import.copyKept"), Severity::inconsistent, words().doctorImportCopyKept());
    }

    const DocumentSnapshot &s;
    Lookups look;
    QDateTime m_now;
    NumberMarks m_marks;
    AuditReport m_report;
};

} // namespace

bool looksLikeCurrencyCode(const QString &code)
{
    // \A and \z tie the pattern to the whole text, so a trailing line break is refused, which "$"
    // would let through. "USD" and "USDT" pass; "usd", "E" and "EURO12" do not. The pattern is
    // built once and reused.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Z]{2,5}\\z"));
    return pattern.match(code).hasMatch();
}

AuditReport auditDocument(const DocumentSnapshot &snapshot, const QDateTime &now, const NumberMarks &marks)
{
    // The temporary Audit lives until the end of this statement, and by then run has moved the
    // report out of it.
    return Audit(snapshot, now, marks).run();
}

} // namespace tl::document
