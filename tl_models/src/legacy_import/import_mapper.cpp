/*
 * Turns a parsed legacy document into an ImportPlan with resolved references, counts and warnings.
 * mapLegacyDocument runs a LegacyMapper, which first collects the ids of the records that others
 * refer to, then maps one kind of record after another, and finally prunes the currencies and puts
 * the report together. A reference that names nothing is blanked where the record can do without
 * it; otherwise the record is left out and counted as stashed. The free functions after the class
 * turn legacy texts into currency codes, payee notes, plain numbers and bill labels.
 */
#include "tl_models/legacy_import/import_mapper.h"

#include "tl_core/enums.h"
#include "tl_core/finance/investment_calc.h"
#include "tl_core/validation.h"
#include "tl_models/legacy_import/data_sources.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/split_amounts.h"
#include "tl_models/legacy_import/stash_credentials.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

namespace tl {

namespace {

// A record without an id sorts after every real one.
constexpr std::int64_t kMissingIdSortKey = 1073741824;

// For warning texts: a missing id shows as "null" instead of leaving a gap.
QString idText(const std::optional<std::int64_t> &id)
{
    return id ? QString::number(*id) : QStringLiteral("null");
}

// The records in ascending id, ties in their own order; the list is left as it is.
template<class Record> QList<const Record *> sortedById(const QList<Record> &records)
{
    // Pointers are sorted, not copies, so `records` must outlive the result and stay unchanged
    // while it is in use.
    QList<std::pair<std::int64_t, const Record *>> keyed;
    keyed.reserve(records.size());
    for (const Record &r : records)
        keyed.append({r.id.value_or(kMissingIdSortKey), &r});
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<const Record *> out;
    out.reserve(keyed.size());
    for (const auto &[key, record] : keyed)
        out.append(record);
    return out;
}

// The ids that a reference may name. Records without an id are left out here just as the mapping
// steps skip them, so a reference found in the set belongs to a record that can be mapped.
template<class Record> QSet<std::int64_t> knownIds(const QList<Record> &records)
{
    QSet<std::int64_t> out;
    for (const Record &r : records) {
        if (r.id)
            out.insert(*r.id);
    }
    return out;
}

// The value whose stored code the legacy code is, or none for a code no value
// carries.
template<CodedEnumeration E> std::optional<E> knownCode(std::int64_t legacyCode)
{
    // Checked before the cast, because narrowing could turn a foreign number into a valid code:
    // 4294967297 would come out as 1 in a 32-bit int.
    if (legacyCode < std::numeric_limits<int>::min() || legacyCode > std::numeric_limits<int>::max())
        return std::nullopt;
    return fromCodeOrNull<E>(int(legacyCode));
}

// Falls back silently. Callers that want to warn about an unknown code use knownCode and choose
// the replacement themselves.
template<CodedEnumerationWithFallback E> E codeOrFallback(std::int64_t legacyCode)
{
    return knownCode<E>(legacyCode).value_or(CodedEnum<E>::fallback);
}

// Swaps red and blue and adds full opacity. Pure red is 0x0000FF in the old order: red is 255,
// green and blue are 0, and the result is 0xFFFF0000. A colour of 0 becomes a mid grey instead of
// black.
std::int64_t planTagColor(std::int64_t legacy)
{
    // The older product keeps 0x00BBGGRR.
    if (legacy == 0)
        return 0xFF888888;
    // A number outside 24 bits does not have that layout and is passed on as it is.
    if (legacy < 0 || legacy > 0xFFFFFF)
        return legacy;
    const std::int64_t red = legacy & 0xFF;
    const std::int64_t green = (legacy >> 8) & 0xFF;
    const std::int64_t blue = (legacy >> 16) & 0xFF;
    return 0xFF000000 + (red << 16) + (green << 8) + blue;
}

// Takes the ten ASCII digits alone, where QChar::isDigit would also accept those of other scripts.
// An empty text fails, which is how plainNumberExpression comes to refuse ".5" and "5.".
bool isAsciiDigits(QStringView t)
{
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// Carries one import from start to end. It holds references to the document and the raw payload,
// so both must outlive it, and run() is good for a single call because close() moves the plan out.
class LegacyMapper {
public:
    LegacyMapper(const LegacyDocument &doc, const QStringList &extraWarnings, const QString &rawPayload)
        : m_doc(doc)
        , m_rawPayload(rawPayload)
        , m_warnings(extraWarnings)
        , m_currencyIds(knownIds(doc.currencies))
        , m_groupIds(knownIds(doc.accountGroups))
        , m_accountIds(knownIds(doc.accounts))
        , m_payeeIds(knownIds(doc.payees))
        , m_categoryIds(knownIds(doc.categories))
        , m_bankIds(knownIds(doc.banks))
        , m_tagIds(knownIds(doc.tags))
        , m_investmentIds(knownIds(doc.investments))
        , m_baseCurrencyId(doc.defaultCurrencyId)
    {
    }

    // The order matters: checkDefaultCurrency reads the list made by mapCurrencies, mapBanks needs
    // the bank references noted by mapAccounts, mapPayees needs the tallies of
    // countPayeeCategories, and close() looks at the finished accounts, investments, rates and
    // trades.
    ImportPlan run()
    {
        mapCurrencies();
        checkDefaultCurrency();
        mapTags();
        mapAccountGroups();
        mapAccounts();
        mapBanks();
        countPayeeCategories();
        mapPayees();
        mapCategories();
        mapExchangeRates();
        mapInvestments();
        mapBudgetLimits();
        mapTransactions();
        mapBills();
        return close();
    }

private:
    void warn(const QString &text) { m_warnings.append(text); }

    // False for an empty reference as well as an unknown one, so after a true answer the id can be
    // dereferenced.
    bool exists(const QSet<std::int64_t> &known, const PlanRef &id) const
    {
        return id && known.contains(*id);
    }
    // The reference when it names a record of its kind, else none.
    PlanRef resolved(const QSet<std::int64_t> &known, const PlanRef &id) const
    {
        // Blanks without a warning; a caller that wants one has to test the id itself, as
        // mapTransaction does for the payee.
        return exists(known, id) ? id : std::nullopt;
    }

    // ---- reference records ----

    void mapCurrencies()
    {
        for (const LegacyCurrency *cPtr : sortedById(m_doc.currencies)) {
            const LegacyCurrency &c = *cPtr;
            if (!c.id) {
                warn(QStringLiteral("Currency \"%1\" has no ID — skipped").arg(c.name));
                continue;
            }
            const QString code = legacyCurrencyCode(c.name);
            // With an empty name the code serves as the name too: legacyCurrencyCode answers
            // "CUR", and the currency is listed with "CUR" in both places.
            m_allCurrencies.append({*c.id, code, c.name.isEmpty() ? code : c.name, c.symbol, c.uid});
        }
        // A first count, taken before pruning; close() replaces it.
        m_imported.add(QStringLiteral("currencies"), int(m_allCurrencies.size()));
    }

    // Drops a default currency that is not in the list, so that close() neither counts it as used
    // nor passes it on to the plan. A document without a default is accepted in silence.
    void checkDefaultCurrency()
    {
        if (!m_baseCurrencyId)
            return;
        const bool listed = std::any_of(m_allCurrencies.begin(), m_allCurrencies.end(),
            [this](const PlanCurrency &c) { return c.id == *m_baseCurrencyId; });
        if (listed)
            return;
        warn(QStringLiteral(
            "The default currency (ID %1) is not among the file's currencies — the document's base "
            "currency is left as it is")
                 .arg(*m_baseCurrencyId));
        // Only after the warning, which still reads the id.
        m_baseCurrencyId.reset();
    }

    void mapTags()
    {
        for (const LegacyTag *tPtr : sortedById(m_doc.tags)) {
            const LegacyTag &t = *tPtr;
            if (!t.id) {
                warn(QStringLiteral("Tag \"%1\" has no ID — skipped").arg(t.name));
                continue;
            }
            m_plan.tags.append({*t.id, t.name, planTagColor(t.color), t.uid});
        }
        m_imported.add(QStringLiteral("tags"), int(m_plan.tags.size()));
    }

    void mapAccountGroups()
    {
        for (const LegacyAccountGroup *gPtr : sortedById(m_doc.accountGroups)) {
            const LegacyAccountGroup &g = *gPtr;
            if (!g.id) {
                warn(QStringLiteral("Account group \"%1\" has no ID — skipped").arg(g.name));
                continue;
            }
            // The position is the size of the list before the append, so groups are numbered 0, 1,
            // 2 in id order and a skipped one leaves no gap.
            m_plan.accountGroups.append({*g.id, g.name, int(m_plan.accountGroups.size()), g.uid});
        }
        m_imported.add(QStringLiteral("accountGroups"), int(m_plan.accountGroups.size()));
    }

    // An account with an id is kept in any case: an unknown currency, group or bank is left unset
    // and reported. Along the way the banks in use are noted for mapBanks.
    void mapAccounts()
    {
        for (const LegacyAccount *aPtr : sortedById(m_doc.accounts)) {
            const LegacyAccount &a = *aPtr;
            if (!a.id) {
                warn(QStringLiteral("Account \"%1\" has no ID — skipped").arg(a.name));
                continue;
            }
            // An empty reference passes in silence; only an id that names nothing gives a warning.
            // `key` is the field name shown in it.
            const auto check = [&](const QSet<std::int64_t> &known, const PlanRef &id, const char *key) {
                if (id && !known.contains(*id)) {
                    warn(QStringLiteral("Account \"%1\" references unknown %2 %3 — left unset")
                             .arg(a.name, QLatin1StringView(key), QString::number(*id)));
                    return PlanRef();
                }
                return id;
            };
            PlanAccount p;
            p.id = *a.id;
            p.name = a.name;
            p.number = a.number;
            p.currencyId = check(m_currencyIds, a.currencyId, "CurrencyID");
            p.groupId = check(m_groupIds, a.groupId, "GroupID");
            p.bankId = check(m_bankIds, a.bankId, "BankID");
            // Tested after the check, so only a bank that exists is noted as referenced.
            if (p.bankId)
                m_referencedBankIds.insert(*p.bankId);
            p.closed = a.closed;
            p.hideReconciled = a.hideReconciled;
            p.initialBalance = a.initialBalance;
            warnUnread(QStringLiteral("Account \"%1\"").arg(a.name), a.unreadNumbers);
            p.limit = a.limit;
            p.apr = a.apr;
            p.comment = a.comment;
            // Numbered like the account groups, by the size of the list before this account joins
            // it.
            p.sortOrder = int(m_plan.accounts.size());
            p.uid = a.uid;
            m_plan.accounts.append(std::move(p));
        }
        m_imported.add(QStringLiteral("accounts"), int(m_plan.accounts.size()));
    }

    // Keeps just the banks that some account refers to, and therefore has to run after
    // mapAccounts.
    void mapBanks()
    {
        for (const LegacyBank *bPtr : sortedById(m_doc.banks)) {
            const LegacyBank &b = *bPtr;
            if (!b.id || !m_referencedBankIds.contains(*b.id))
                continue;
            m_plan.banks.append({*b.id, b.name, b.uid, b.address, b.phone, b.webAddress, b.bankNumber,
                b.comment, b.swiftCode, b.transferCode});
        }
        m_imported.add(QStringLiteral("banks"), int(m_plan.banks.size()));
        // Banks without an id are part of this difference too, as the loop passes over them
        // without a warning of their own.
        const qsizetype dropped = m_doc.banks.size() - m_plan.banks.size();
        if (dropped > 0)
            warn(QStringLiteral("%1 unreferenced bank(s) not imported — kept in the stashed payload")
                     .arg(dropped));
    }

    // Tallies how often each payee goes with each category, for inferredCategory. Trades are left
    // out, and so are split transactions, whose categories sit on their lines. Both ids have
    // passed exists() by the time they are dereferenced.
    void countPayeeCategories()
    {
        for (const LegacyTransaction &t : m_doc.transactions) {
            if (t.extType == 1 || !t.splits.isEmpty() || !exists(m_payeeIds, t.payeeId)
                || !exists(m_categoryIds, t.categoryId))
                continue;
            ++m_payeeCategoryCounts[*t.payeeId][*t.categoryId];
        }
    }

    // The category used most often with this payee, or none if nothing was tallied for it. A tie
    // goes to the smaller id, so the answer does not depend on the order in which the hash is
    // walked: with category 5 used three times, 2 three times and 9 once, it is 2. The payee id
    // must be set.
    PlanRef inferredCategory(const LegacyId &payeeId) const
    {
        const auto it = m_payeeCategoryCounts.constFind(*payeeId);
        if (it == m_payeeCategoryCounts.constEnd())
            return std::nullopt;
        PlanRef best;
        int bestCount = 0;
        for (auto c = it->constBegin(); c != it->constEnd(); ++c) {
            // A stored count is at least 1, so the first entry always beats the starting 0 and
            // `best` is set before the tie test reads it.
            if (c.value() > bestCount || (c.value() == bestCount && c.key() < *best)) {
                best = c.key();
                bestCount = c.value();
            }
        }
        return best;
    }

    void mapPayees()
    {
        for (const LegacyPayee *pPtr : sortedById(m_doc.payees)) {
            const LegacyPayee &p = *pPtr;
            if (!p.id) {
                warn(QStringLiteral("Payee \"%1\" has no ID — skipped").arg(p.name));
                continue;
            }
            const LegacyAddress &a = p.address;
            // The fields go in by position, so their order has to follow that of the plan's payee.
            // Fax, pager and the address comment are folded into the notes. inferredCategory needs
            // the id, which was checked above.
            m_plan.payees.append({*p.id, p.name, payeeNotesWithAddressExtras(p.comment, a), p.state == 2,
                inferredCategory(p.id), p.uid, a.street, a.city, a.state, a.zip, a.country, a.homePhone,
                a.workPhone, a.mobilePhone, a.email, a.webSite});
        }
        m_imported.add(QStringLiteral("payees"), int(m_plan.payees.size()));
    }

    void mapCategories()
    {
        for (const LegacyCategory *cPtr : sortedById(m_doc.categories)) {
            const LegacyCategory &c = *cPtr;
            // Worked out before the id test because the warning uses it as well.
            const QString name = c.fullName.isEmpty() ? c.name : c.fullName;
            if (!c.id) {
                warn(QStringLiteral("Category \"%1\" has no ID — skipped").arg(name));
                continue;
            }
            // A `vat` text that legacyDecimalText cannot read does not stop the category: a
            // default Decimal takes its place.
            m_plan.categories.append({*c.id, name, c.budgetLimit, c.budgetPeriod, c.uid, c.comment, c.code,
                legacyDecimalText(c.vat.trimmed()).value_or(Decimal())});
        }
        m_imported.add(QStringLiteral("categories"), int(m_plan.categories.size()));
    }

    // ---- rates, securities, budget limits ----

    void mapExchangeRates()
    {
        // Rates stay in the document's order. One with two unknown currencies gives two warnings
        // but is counted as a single skipped rate.
        for (const LegacyExchangeRate &r : m_doc.exchangeRates) {
            if (r.sourceCurrencyId && !m_currencyIds.contains(*r.sourceCurrencyId)) {
                warn(QStringLiteral("Exchange rate references unknown SourceCurrencyID %1 — skipped")
                         .arg(*r.sourceCurrencyId));
            }
            if (r.targetCurrencyId && !m_currencyIds.contains(*r.targetCurrencyId)) {
                warn(QStringLiteral("Exchange rate references unknown TargetCurrencyID %1 — skipped")
                         .arg(*r.targetCurrencyId));
            }
            // Also catches what the two tests above let pass, a missing id or a missing date; such
            // a rate shows up in the count alone. Beyond this point both ids and the date can be
            // dereferenced.
            if (!exists(m_currencyIds, r.sourceCurrencyId) || !exists(m_currencyIds, r.targetCurrencyId)
                || !r.date) {
                m_stashed.add(QStringLiteral("exchangeRatesSkipped"), 1);
                continue;
            }
            m_plan.exchangeRates.append({*r.sourceCurrencyId, *r.targetCurrencyId, r.rate, *r.date, r.uid});
        }
        m_imported.add(QStringLiteral("exchangeRates"), int(m_plan.exchangeRates.size()));
    }

    // Maps each investment together with its price history. An unknown currency is reported and
    // left unset, but the investment stays.
    void mapInvestments()
    {
        int prices = 0;
        for (const LegacyInvestment *iPtr : sortedById(m_doc.investments)) {
            const LegacyInvestment &i = *iPtr;
            if (!i.id) {
                warn(QStringLiteral("Investment \"%1\" has no ID — skipped").arg(i.name));
                continue;
            }
            PlanRef currency = i.currencyId;
            if (currency && !m_currencyIds.contains(*currency)) {
                warn(QStringLiteral("Investment \"%1\" references unknown CurrencyID %2 — left unset")
                         .arg(i.name)
                         .arg(*currency));
                currency.reset();
            }
            PlanInvestment p;
            p.id = *i.id;
            p.name = i.name;
            p.symbol = i.symbol;
            // An unknown type becomes the enumeration's fallback, without a warning.
            p.type = code(codeOrFallback<InvestmentType>(i.type));
            p.currencyId = currency;
            p.comment = i.comment;
            // A source name that is known becomes a provider id; any other text is kept as it
            // stands.
            p.quoteProvider = quoteProviderForVintraSource(i.extractor);
            p.divideBy100 = i.divideBy100;
            p.autoDownload = i.autoDownloadEnabled;
            p.uid = i.uid;
            for (const LegacyInvestmentPrice &q : i.prices) {
                p.prices.append({q.date, q.price, q.change, q.open, q.volume, q.pe, q.eps, q.divYield,
                    q.week52Low, q.week52High});
            }
            // Added up over all investments, since the report gives a single number for the
            // prices.
            prices += int(p.prices.size());
            m_plan.investments.append(std::move(p));
        }
        m_imported.add(QStringLiteral("investments"), int(m_plan.investments.size()));
        m_imported.add(QStringLiteral("investmentPrices"), prices);
    }

    void mapBudgetLimits()
    {
        for (const LegacyBudgetLimit &l : m_doc.budgetLimits) {
            // A missing category and an unknown one both end here, which is why the warning prints
            // the id through idText.
            if (!exists(m_categoryIds, l.categoryId)) {
                warn(QStringLiteral(
                    "Budget limit for %1-%2 references unknown/missing CategoryID %3 — skipped")
                         .arg(l.month.year())
                         .arg(l.month.month())
                         .arg(idText(l.categoryId)));
                m_stashed.add(QStringLiteral("budgetLimitsSkipped"), 1);
                continue;
            }
            m_plan.budgetLimits.append({*l.categoryId, l.month, l.limit});
        }
        m_imported.add(QStringLiteral("budgetLimits"), int(m_plan.budgetLimits.size()));
    }

    // ---- transactions ----

    void mapTransactions()
    {
        int splits = 0;
        for (const LegacyTransaction *tPtr : sortedById(m_doc.transactions)) {
            const LegacyTransaction &t = *tPtr;
            // An `extType` of 1 marks a trade, which goes to a list of its own. Everything else is
            // tried as an ordinary transaction.
            if (t.extType == 1) {
                mapTrade(t);
                continue;
            }
            // Split lines are counted here, so those of a skipped transaction do not enter the
            // total.
            if (std::optional<PlanTransaction> p = mapTransaction(t)) {
                splits += int(p->splits.size());
                m_plan.transactions.append(std::move(*p));
            }
        }
        m_imported.add(QStringLiteral("transactions"), int(m_plan.transactions.size()));
        m_imported.add(QStringLiteral("splits"), splits);
        m_imported.add(QStringLiteral("investmentTransactions"), int(m_plan.investmentTransactions.size()));
    }

    // Answers with none if the account does not resolve, or if a transfer's other account does not
    // resolve or is the same one; each case is reported and counted. Lesser trouble, such as an
    // unknown type, status, payee or category, is reported and replaced or blanked, and the
    // transaction stays.
    std::optional<PlanTransaction> mapTransaction(const LegacyTransaction &t)
    {
        const QString id = idText(t.id);
        if (!exists(m_accountIds, t.accountId)) {
            warn(QStringLiteral("Transaction %1 has unresolved AccountID %2 — skipped")
                     .arg(id, idText(t.accountId)));
            m_stashed.add(QStringLiteral("transactionsSkipped"), 1);
            return std::nullopt;
        }
        const std::optional<TransactionType> type = knownCode<TransactionType>(t.type);
        if (!type)
            warn(QStringLiteral("Transaction %1 has unknown Type %2 — treated as withdrawal")
                     .arg(id)
                     .arg(t.type));
        const std::optional<TransactionState> state = knownCode<TransactionState>(t.status);
        if (!state)
            warn(QStringLiteral("Transaction %1 has unknown Status %2 — treated as uncleared")
                     .arg(id)
                     .arg(t.status));
        PlanTransaction p;
        // Transactions without an id share the value -1, so it does not identify one.
        p.id = t.id.value_or(-1);
        p.accountId = *t.accountId;
        p.date = t.date;
        p.type = code(type.value_or(TransactionType::withdrawal));
        p.state = code(state.value_or(TransactionState::uncleared));
        // Compares the optional itself: an unknown type was replaced by a withdrawal in the plan
        // and does not take the transfer path.
        if (type == TransactionType::transfer) {
            if (!exists(m_accountIds, t.transferAccountId)) {
                warn(QStringLiteral("Transfer %1 references unresolved TransferAccountID %2 — skipped")
                         .arg(id, idText(t.transferAccountId)));
                m_stashed.add(QStringLiteral("transactionsSkipped"), 1);
                return std::nullopt;
            }
            if (t.transferAccountId == t.accountId) {
                warn(QStringLiteral("Transfer %1 is self-referential (same source & destination) — dropped")
                         .arg(id));
                m_stashed.add(QStringLiteral("transactionsSkipped"), 1);
                return std::nullopt;
            }
            p.transferAccountId = t.transferAccountId;
            // Without a transfer amount of its own, the transfer uses the main amount, and the
            // sign is dropped either way: -50 with none given becomes 50.
            p.transferAmount = t.transferAmount.value_or(t.amount).abs();
            if (t.transferStatus)
                p.transferState = code(codeOrFallback<TransactionState>(*t.transferStatus));
        }
        // Only the warning happens here; the next call to resolved() does the blanking.
        if (t.payeeId && !m_payeeIds.contains(*t.payeeId)) {
            warn(QStringLiteral("Transaction %1 references unknown PayeeID %2 — left blank")
                     .arg(id)
                     .arg(*t.payeeId));
        }
        p.payeeId = resolved(m_payeeIds, t.payeeId);
        warnUnread(QStringLiteral("Transaction %1").arg(id), t.unreadNumbers);
        p.amount = t.amount.abs();
        p.number = t.number;
        p.transferNumber = t.transferNumber;
        p.comment = t.comment;
        if (!t.splits.isEmpty()) {
            // Must hold one amount for each split line, in the same order, because both lists are
            // read with the same index.
            const QList<Decimal> amounts = legacySplitLineAmounts(t.amount, t.splits);
            Decimal total;
            for (qsizetype i = 0; i < t.splits.size(); ++i) {
                const LegacySplit &s = t.splits[i];
                warnUnread(QStringLiteral("Split in transaction %1").arg(id), s.unreadNumbers);
                p.splits.append({splitCategory(s, QStringLiteral("Split in transaction %1").arg(id)),
                    splitTransferAccount(s, QStringLiteral("Split in transaction %1").arg(id)), amounts[i],
                    s.comment, QString(), QString()});
                total += amounts[i];
            }
            // A mismatch is reported and nothing more. Lines that total 90 under an amount of -100
            // are compared with 100, so the warning is given and the transaction keeps both
            // figures.
            if (total != t.amount.abs()) {
                warn(QStringLiteral(
                    "Transaction %1 split lines total %2 but the amount is %3 — imported anyway")
                         .arg(id, total.toString(), t.amount.abs().toString()));
            }
        } else {
            // The transaction's own category is read only when there are no split lines; otherwise
            // each line brings its own.
            if (t.categoryId && !m_categoryIds.contains(*t.categoryId)) {
                warn(QStringLiteral("Transaction %1 references unknown CategoryID %2 — left blank")
                         .arg(id)
                         .arg(*t.categoryId));
            }
            p.categoryId = resolved(m_categoryIds, t.categoryId);
        }
        // A tag that does not exist is dropped without a warning.
        for (const std::int64_t tag : t.tagIds) {
            if (m_tagIds.contains(tag))
                p.tagIds.append(tag);
        }
        p.uid = t.uid;
        return p;
    }

    // A money field that did not read is 0 in the plan: never without a word.
    void warnUnread(const QString &subject, const QList<LegacyUnreadNumber> &unread)
    {
        for (const LegacyUnreadNumber &n : unread)
            warn(QStringLiteral("%1 has %2 \"%3\", which is not a number — read as 0")
                     .arg(subject, n.field, n.text));
    }

    // A split line's category and transfer account, each blanked with a
    // warning when it names nothing; `subject` opens the warning.
    PlanRef splitCategory(const LegacySplit &s, const QString &subject)
    {
        // A line without a category is no error: the empty reference goes back as it is, with no
        // warning.
        if (s.categoryId && !m_categoryIds.contains(*s.categoryId)) {
            warn(QStringLiteral("%1 references unknown CategoryID %2 — left blank")
                     .arg(subject)
                     .arg(*s.categoryId));
            return std::nullopt;
        }
        return s.categoryId;
    }

    PlanRef splitTransferAccount(const LegacySplit &s, const QString &subject)
    {
        if (s.transferAccountId && !m_accountIds.contains(*s.transferAccountId)) {
            warn(QStringLiteral("%1 references unknown TransferAccountID %2 — left blank")
                     .arg(subject)
                     .arg(*s.transferAccountId));
            return std::nullopt;
        }
        return s.transferAccountId;
    }

    // Takes a trade as a whole or leaves it out. Where mapTransaction replaces an unknown type,
    // this method skips the trade, as it does for an account or investment that does not resolve.
    void mapTrade(const LegacyTransaction &t)
    {
        const QString id = idText(t.id);
        // Each refusal goes through here, so that no skipped trade lacks its warning or its count.
        const auto skip = [this](const QString &warning) {
            warn(warning);
            m_stashed.add(QStringLiteral("investmentTransactionsSkipped"), 1);
        };
        // The tests are in this order because later lines dereference what earlier ones have
        // proved: first the investment part and the account, then the investment id inside that
        // part.
        if (!t.investmentTransaction || !exists(m_accountIds, t.accountId)) {
            skip(QStringLiteral(
                "Investment transaction %1 has an unresolved account or missing investment data — "
                "stashed")
                     .arg(id));
            return;
        }
        const LegacyInvestmentTransaction &part = *t.investmentTransaction;
        if (!exists(m_investmentIds, part.investmentId)) {
            skip(QStringLiteral("Investment transaction %1 references unknown InvestmentID %2 — stashed")
                     .arg(id, idText(part.investmentId)));
            return;
        }
        const std::optional<InvestmentTransactionType> type = knownCode<InvestmentTransactionType>(part.type);
        if (!type) {
            skip(QStringLiteral("Investment transaction %1 has unknown type %2 — stashed")
                     .arg(id)
                     .arg(part.type));
            return;
        }
        // Account and date come from the transaction, the rest from its investment part; the
        // transaction's id is not carried over.
        m_plan.investmentTransactions.append({*part.investmentId, *t.accountId, t.date, code(*type),
            part.count, part.price, part.commission, part.dividend});
    }

    // ---- bills ----

    void mapBills()
    {
        int imported = 0;
        // Bills keep the document's order. One that mapBill refuses has already been reported and
        // counted there.
        for (const LegacyBill &b : m_doc.bills) {
            if (std::optional<PlanBill> p = mapBill(b)) {
                m_plan.bills.append(std::move(*p));
                ++imported;
            }
        }
        m_imported.add(QStringLiteral("scheduledTransactions"), imported);
    }

    // Settles the amounts in stages. A stored number other than 0 wins; failing that, the
    // expression is read as a plain number, and if it is not one it is kept as a formula to
    // translate. Then either the bill gets expressions and its numeric amounts become 0, or it
    // keeps the numbers. Split lines follow once the amount is known. None if an account does not
    // resolve or a transfer leads back to its own account.
    std::optional<PlanBill> mapBill(const LegacyBill &b)
    {
        const QString label = scheduleLabel(b);
        const auto stash = [this](const QString &warning) {
            warn(warning);
            m_stashed.add(QStringLiteral("bills"), 1);
        };
        if (!exists(m_accountIds, b.accountId)) {
            stash(QStringLiteral("%1 has unresolved AccountID %2 — stashed").arg(label, idText(b.accountId)));
            return std::nullopt;
        }
        PlanBill p;
        p.accountId = *b.accountId;
        p.payeeId = resolved(m_payeeIds, b.payeeId);
        p.categoryId = resolved(m_categoryIds, b.categoryId);
        const std::optional<TransactionType> type = knownCode<TransactionType>(b.type);
        if (!type)
            warn(QStringLiteral("%1 has unknown Type %2 — treated as withdrawal").arg(label).arg(b.type));
        const std::optional<FrequencyType> frequency = knownCode<FrequencyType>(b.frequency);
        if (!frequency)
            warn(QStringLiteral("%1 has unknown Frequency %2 — treated as monthly")
                     .arg(label)
                     .arg(b.frequency));
        p.type = code(type.value_or(TransactionType::withdrawal));
        p.frequency = code(frequency.value_or(FrequencyType::oneMonth));
        p.nextDate = b.nextDate;
        p.automatic = b.automatic;
        p.comment = b.comment;
        p.leadDays = b.leadDays;
        // Only a count of 1 or more limits the bill; with 0 or less the field is not touched.
        if (b.numberOfPayments >= 1)
            p.remainingPayments = b.numberOfPayments;
        const Decimal &a = b.amount;
        const QString &e = b.expression;
        // Keeps the text as it was written, even if it turns out below to be just a number or a
        // formula that cannot be translated.
        if (a.isZero() && !e.isEmpty())
            p.sourceExpression = e;

        // The amount: a number, a formula that is only a number, or a formula.
        Decimal w = a;
        bool needsAmountFormula = false;
        // With an amount of 0, "12,50" gives a `w` of 12.50 and needs no formula, while "2*50"
        // leaves `w` at 0 and asks for one. Beside any other amount the expression is not
        // consulted.
        if (a.isZero() && !e.isEmpty()) {
            const std::optional<Decimal> plain = plainNumberExpression(e);
            w = plain.value_or(a);
            needsAmountFormula = !plain;
        }
        std::optional<Decimal> v;
        bool needsTransferFormula = false;
        const bool isTransfer = type == TransactionType::transfer;
        if (isTransfer) {
            if (!exists(m_accountIds, b.transferAccountId)) {
                stash(QStringLiteral("%1 references unresolved TransferAccountID %2 — stashed")
                          .arg(label, idText(b.transferAccountId)));
                return std::nullopt;
            }
            if (b.transferAccountId == b.accountId) {
                stash(QStringLiteral("%1 is self-referential (same source & destination) — stashed")
                          .arg(label));
                return std::nullopt;
            }
            p.transferAccountId = b.transferAccountId;
            const std::optional<Decimal> &t = b.transferAmount;
            const QString &f = b.transferExpression;
            v = t;
            // True when the transfer amount is missing or 0 and there is an expression to read. An
            // amount of 80 stands whatever the expression says; with 0 and "75,5", `v` becomes
            // 75.5.
            if (!((t && !t->isZero()) || f.isEmpty())) {
                const std::optional<Decimal> plain = plainNumberExpression(f);
                if (plain)
                    v = plain;
                needsTransferFormula = !plain;
            }
            // With no transfer number at all, the main amount serves for both sides. This value is
            // provisional: it is set to 0 again below if the bill gets an expression.
            p.transferAmount = v.value_or(w).abs();
        }
        // One formula is enough to move the bill to expressions. An amount that is a plain number
        // is then written out as text: 100 beside a transfer formula gives an amount expression of
        // 100.
        if (needsAmountFormula || needsTransferFormula) {
            const std::optional<QString> amountFormula
                = needsAmountFormula ? canonicalFormulaOfVintraText(e) : std::nullopt;
            const std::optional<QString> transferFormula
                = needsTransferFormula ? canonicalFormulaOfVintraText(b.transferExpression) : std::nullopt;
            // All or nothing: if a formula that is needed cannot be translated, neither expression
            // is set, even if the other one could be.
            const bool untranslatable
                = (needsAmountFormula && !amountFormula) || (needsTransferFormula && !transferFormula);
            if (!untranslatable) {
                p.amountExpression = needsAmountFormula ? *amountFormula : w.abs().toString();
                // Without a formula, and with a transfer number that is missing or 0, the transfer
                // expression is not set.
                if (needsTransferFormula)
                    p.transferAmountExpression = transferFormula;
                else if (v && !v->isZero())
                    p.transferAmountExpression = v->abs().toString();
            }
        }
        // The expression takes over from the numbers, so they are set to 0 instead of standing
        // beside it with another value.
        if (p.amountExpression) {
            p.amount = Decimal();
            if (isTransfer)
                p.transferAmount = Decimal();
        } else {
            p.amount = w.abs();
        }
        // Here the amount is a formula but no expression was set, so `w` is still 0 and the bill
        // arrives with an amount of 0.
        if (!p.amountExpression && a.isZero() && !e.isEmpty() && !plainNumberExpression(e)) {
            warn(
                QStringLiteral("%1: in Vintra the amount is worked out from a formula, which Atelio does not "
                               "calculate yet. It is imported as 0.00 and is not posted automatically.")
                    .arg(label));
        }
        // Split bills are left to mapBillSplits, which has a warning of its own for lines that
        // cannot be posted.
        if (p.amountExpression && b.splits.isEmpty()) {
            warn(QStringLiteral(
                "%1: in Vintra the amount is worked out from a formula. Atelio keeps the formula "
                "and works it out for each due date.")
                     .arg(label));
        }
        // `w` has to be final by now, as the lines are measured against it, and the category set
        // above is cleared again in this call.
        if (!b.splits.isEmpty())
            mapBillSplits(b, w, label, p);
        p.tagIds = b.tagIds;
        return p;
    }

    // The formula to keep for a split line, or an empty text if it is blank or just a number: "
    // 2*5 " comes back as "2*5", while "10" comes back empty. mapBillSplits relies on this to tell
    // whether a line has a formula.
    static QString lineFormula(const QString &expression)
    {
        const QString t = expression.trimmed();
        return t.isEmpty() || plainNumberExpression(t) ? QString() : t;
    }

    void mapBillSplits(const LegacyBill &b, const Decimal &w, const QString &label, PlanBill &p)
    {
        // A copy, because the document is not to be changed. Plain-number expressions have to
        // become amounts before legacySplitLineAmounts sees the lines; a line with 0 and "12,50"
        // enters it as 12.50.
        QList<LegacySplit> lines = b.splits;
        for (LegacySplit &line : lines) {
            if (line.amount.isZero()) {
                if (const std::optional<Decimal> plain = plainNumberExpression(line.expression))
                    line.amount = *plain;
            }
        }
        const QList<Decimal> amounts = legacySplitLineAmounts(w, lines);
        const QString subject = label + QStringLiteral(": a split line");
        bool anyFormula = false;
        Decimal total;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const LegacySplit &s = lines[i];
            PlanSplit split {splitCategory(s, subject), splitTransferAccount(s, subject), amounts[i],
                s.comment, lineFormula(s.expression), lineFormula(s.transferExpression)};
            // A formula on either side of a single line is enough to mark the whole bill.
            anyFormula = anyFormula || !split.amountExpression.isEmpty()
                || !split.transferAmountExpression.isEmpty();
            total += amounts[i];
            p.splits.append(std::move(split));
        }
        // When both reasons apply, the formula is the one named, as a sum without the formula's
        // result says little. If the bill's own amount is a formula, `w` is 0, so lines that total
        // anything else are reported too.
        if (anyFormula || total != w.abs()) {
            warn(QStringLiteral(
                "%1: In Vintra this bill has split lines that Atelio keeps but cannot post as they "
                "are (%2). It stays due, and nothing is posted for it.")
                     .arg(label,
                         anyFormula ? QStringLiteral("a line has a formula")
                                    : QStringLiteral("the lines do not add up to the amount")));
        }
        // The lines carry the categories now, so the bill has none itself, in keeping with how
        // mapTransaction treats a split transaction.
        p.categoryId.reset();
    }

    // ---- the closing pass ----

    int crossCurrencyTrades() const
    {
        // Codes are compared, not ids, so two currency records coded "eur" and "EUR" count as the
        // same currency. The full list is used, which makes the result independent of pruning.
        QHash<std::int64_t, QString> codes;
        for (const PlanCurrency &c : m_allCurrencies)
            codes.insert(c.id, c.code.trimmed().toUpper());
        // Both tables point into the plan's own lists, so nothing may be added to those lists
        // while the tables are in use.
        QHash<std::int64_t, const PlanInvestment *> investments;
        for (const PlanInvestment &i : m_plan.investments)
            investments.insert(i.id, &i);
        QHash<std::int64_t, const PlanAccount *> accounts;
        for (const PlanAccount &a : m_plan.accounts)
            accounts.insert(a.id, &a);
        int n = 0;
        for (const PlanInvestmentTransaction &t : m_plan.investmentTransactions) {
            const PlanInvestment *investment = investments.value(t.investmentId);
            const PlanAccount *account = accounts.value(t.accountId);
            // An investment without a currency leaves nothing to compare.
            if (!investment || !investment->currencyId || !account)
                continue;
            const std::optional<QString> investmentCode = codes.contains(*investment->currencyId)
                ? std::optional(codes.value(*investment->currencyId))
                : std::nullopt;
            std::optional<QString> accountCode
                = QStringLiteral("USD"); // an account without one is in dollars
            // The dollar default is for an account with no currency at all. An id that has no code
            // makes the code unknown instead, and the trade is passed over.
            if (account->currencyId)
                accountCode = codes.contains(*account->currencyId)
                    ? std::optional(codes.value(*account->currencyId))
                    : std::nullopt;
            if (!investmentCode || !accountCode || *investmentCode == *accountCode)
                continue;
            const CashEffectTrade trade {
                fromCode<InvestmentTransactionType>(t.type), t.count, t.price, t.commission, t.dividend};
            // Only a trade that moves cash on the account matters here; one whose cash effect is 0
            // is not counted, even if the currencies differ.
            if (!investmentCashEffect(trade).isZero())
                ++n;
        }
        return n;
    }

    // Has to come last. It prunes the currencies, adds the final warning and counts, and only then
    // fills in the report, which takes the lists as they are at that moment.
    ImportPlan close()
    {
        // A currency stays if a mapped account, investment or exchange rate names it, or if it is
        // the default. A rate alone is enough to keep both of its currencies.
        QSet<std::int64_t> used;
        for (const PlanAccount &a : m_plan.accounts) {
            if (a.currencyId)
                used.insert(*a.currencyId);
        }
        for (const PlanInvestment &i : m_plan.investments) {
            if (i.currencyId)
                used.insert(*i.currencyId);
        }
        for (const PlanExchangeRate &r : m_plan.exchangeRates) {
            used.insert(r.sourceCurrencyId);
            used.insert(r.targetCurrencyId);
        }
        if (m_baseCurrencyId)
            used.insert(*m_baseCurrencyId);
        // Walks the full list, so the id order from mapCurrencies carries over to the plan.
        for (const PlanCurrency &c : m_allCurrencies) {
            if (used.contains(c.id))
                m_plan.currencies.append(c);
        }
        // set, not add: mapCurrencies has already entered the count from before pruning under this
        // key.
        m_imported.set(QStringLiteral("currencies"), int(m_plan.currencies.size()));

        // Goes to the front, ahead even of the warnings handed in by the caller.
        if (const int n = crossCurrencyTrades(); n > 0) {
            m_warnings.prepend(
                QStringLiteral("%1 investment transaction(s) are in a currency other than their "
                               "account's — check them in Check Document.")
                    .arg(n));
        }
        // None of the mapping steps handles these four kinds, so the report gives just their
        // number.
        m_stashed.add(QStringLiteral("importRules"), int(m_doc.importRules.size()));
        m_stashed.add(QStringLiteral("favoriteReports"), int(m_doc.favoriteReports.size()));
        m_stashed.add(QStringLiteral("transactionCategories"), int(m_doc.transactionCategories.size()));
        m_stashed.add(QStringLiteral("receipts"), int(m_doc.receipts.size()));

        if (const std::optional<std::int64_t> month = m_doc.fiscalYearMonth()) {
            m_plan.fiscalYearMonth = int(*month);
            m_plan.fiscalYearDay = int(*m_doc.fiscalYearDay());
        }
        m_plan.baseCurrencyId = m_baseCurrencyId;
        // Holds copies, so a count or warning added after this line would not reach the report.
        m_plan.report = ImportReport {m_imported, m_stashed, m_warnings};
        m_plan.rawPayload = legacyStashPayload(m_doc, m_rawPayload);
        // The plan is a member, and returning it without an explicit move would copy it. The
        // mapper is used up afterwards.
        return std::move(m_plan);
    }

    const LegacyDocument &m_doc;
    const QString &m_rawPayload;
    QStringList m_warnings;
    // Records taken into the plan, counted by kind.
    ImportCounts m_imported;
    // Records left out of the plan, counted by kind or by the reason they were skipped.
    ImportCounts m_stashed;
    // Filled from the document in the constructor and constant from then on, so a lookup does not
    // depend on how far run() has come: an account can refer to a bank that is mapped later.
    const QSet<std::int64_t> m_currencyIds, m_groupIds, m_accountIds, m_payeeIds, m_categoryIds, m_bankIds,
        m_tagIds, m_investmentIds;
    // Filled by mapAccounts and read by mapBanks.
    QSet<std::int64_t> m_referencedBankIds;
    // Starts as the document's default and is emptied by checkDefaultCurrency if no such currency
    // is listed.
    PlanRef m_baseCurrencyId;
    // From payee id to category id to the number of transactions that pair the two.
    QHash<std::int64_t, QHash<std::int64_t, int>> m_payeeCategoryCounts;
    QList<PlanCurrency> m_allCurrencies; // before pruning
    ImportPlan m_plan;
};

} // namespace

// The mapper lives for this one expression, so the references it holds to the arguments stay valid
// throughout.
ImportPlan mapLegacyDocument(
    const LegacyDocument &document, const QStringList &extraWarnings, const QString &rawPayload)
{
    return LegacyMapper(document, extraWarnings, rawPayload).run();
}

// Takes two to four capitals in brackets at the end of the name: "US Dollar (USD)" gives "USD".
// Without them, as with "(usd)", the name itself is used, cut to eight characters, so "Swiss
// Franc" gives "Swiss Fr". A blank name gives "CUR", which keeps the code from being empty.
QString legacyCurrencyCode(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("CUR");
    static const QRegularExpression codeAtEnd(QStringLiteral("\\(([A-Z]{2,4})\\)\\s*$"));
    const QRegularExpressionMatch match = codeAtEnd.match(trimmed);
    if (match.hasMatch())
        return match.captured(1);
    return trimmed.size() > 8 ? trimmed.left(8) : trimmed;
}

// Puts the note, fax, pager and address comment on lines of their own, in that order, and leaves
// out blank ones. If all are blank the result is empty.
QString payeeNotesWithAddressExtras(const QString &comment, const LegacyAddress &address)
{
    QStringList parts;
    const QString note = comment.trimmed();
    if (!note.isEmpty())
        parts.append(note);
    if (const QString fax = address.fax.trimmed(); !fax.isEmpty())
        parts.append(QStringLiteral("Fax: ") + fax);
    if (const QString pager = address.pager.trimmed(); !pager.isEmpty())
        parts.append(QStringLiteral("Pager: ") + pager);
    // Compared after trimming, so an address comment that merely repeats the note is not added a
    // second time.
    if (const QString extra = address.comment.trimmed(); !extra.isEmpty() && extra != note)
        parts.append(extra);
    return parts.join(QLatin1Char('\n'));
}

// Accepts an optional sign, digits and at most one decimal mark. None means that the text is not
// plainly a number, which mapBill takes as the sign of a formula.
std::optional<Decimal> plainNumberExpression(const QString &text)
{
    QString t = text.trimmed();
    QStringView body = t;
    if (body.startsWith(QLatin1Char('-')) || body.startsWith(QLatin1Char('+')))
        body = body.mid(1);
    const qsizetype point = body.indexOf(QLatin1Char('.'));
    const qsizetype comma = body.indexOf(QLatin1Char(','));
    if (point < 0 && comma < 0) {
        if (!isAsciiDigits(body))
            return std::nullopt;
    } else if (point >= 0 && comma < 0) {
        // Digits are needed on both sides: "3.75" passes, while ".5", "5." and "1.2.3" do not.
        if (!isAsciiDigits(body.left(point)) || !isAsciiDigits(body.mid(point + 1)))
            return std::nullopt;
    } else if (comma >= 0 && point < 0) {
        // A comma is a decimal mark only with one or two digits after it: "12,50" is read as
        // 12.50, but "1,234" is refused because it could also mean 1234.
        const QStringView fraction = body.mid(comma + 1);
        if (!isAsciiDigits(body.left(comma)) || !isAsciiDigits(fraction) || fraction.size() > 2)
            return std::nullopt;
        // Searched for again because `comma` counts from after the sign: in "-12,50" it is 2,
        // while the comma is at 3 in `t`. `body` and `fraction` look into `t` and must not be read
        // after this change.
        t.replace(t.indexOf(QLatin1Char(',')), 1, QLatin1Char('.'));
    } else {
        // Both marks together, as in "1.234,56", are not read.
        return std::nullopt;
    }
    return Decimal::tryParse(t);
}

// Names a bill in warnings, for example: Bill 7 (next 2024-03-05, "Rent"). Without an id, a date
// and a comment, just "Bill" is left.
QString scheduleLabel(const LegacyBill &bill)
{
    const QString head = bill.id ? QStringLiteral("Bill %1").arg(*bill.id) : QStringLiteral("Bill");
    QStringList parts;
    // 1 January 1970 is treated as no date and left out of the label.
    if (bill.nextDate != QDate(1970, 1, 1)) {
        parts.append(QStringLiteral("next %1-%2-%3")
                         .arg(bill.nextDate.year(), 4, 10, QLatin1Char('0'))
                         .arg(bill.nextDate.month(), 2, 10, QLatin1Char('0'))
                         .arg(bill.nextDate.day(), 2, 10, QLatin1Char('0')));
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString comment = bill.comment;
    // The comment is put in double quotes below, so those inside it become single ones.
    comment.replace(QLatin1Char('"'), QLatin1Char('\''));
    comment = comment.replace(blanks, QStringLiteral(" ")).trimmed();
    // Counted in code points, not UTF-16 units, so the cut cannot split a surrogate pair. A
    // comment of 61 or more keeps its first 60 and gets an ellipsis; one of exactly 60 stays
    // whole.
    const QList<uint> codePoints = comment.toUcs4();
    if (codePoints.size() > 60)
        comment = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), 60)
            + QChar(0x2026);
    if (!comment.isEmpty())
        parts.append(QLatin1Char('"') + comment + QLatin1Char('"'));
    if (parts.isEmpty())
        return head;
    return head + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace tl
