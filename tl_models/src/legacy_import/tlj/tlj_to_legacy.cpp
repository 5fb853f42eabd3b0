/*
 * Turns an opened Tlj store into a LegacyDocument plus a report on the read. Control runs from
 * readLegacyTlj through convertTljStore to convertTljWalk, which refuses stores that end too early
 * and hands the decoded records to a TljBuilder. The builder first repairs bills and transactions
 * in place, then writes a map of lists under the legacy key names. While writing, it gathers the
 * currency ids it meets and counts certain dates, so the report can be filled only after build()
 * has run. Numbers share one formatting path, which decides whether they come out as integers or
 * reals.
 */
#include "tl_models/legacy_import/tlj/tlj_to_legacy.h"

#include "tl_models/legacy_import/vintra_currencies.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

namespace tl {
namespace {

// The names passed in are plain ASCII literals, so the Latin-1 conversion loses nothing.
QString k(const char *key) { return QString::fromLatin1(key); }

// A missing value counts as 0 and a stored integer is widened, but a value of another type, a bool
// or text for instance, throws instead of quietly becoming 0.
double realOf(const TljValue *v)
{
    if (!v)
        return 0;
    if (const auto *d = std::get_if<double>(v))
        return *d;
    if (const auto *i = std::get_if<std::int64_t>(v))
        return double(*i);
    throw std::runtime_error("a stored amount is not a number");
}

// Handles scalars and id lists only. A date or a nested record falls through to a
// default-constructed LegacyValue, which is why dates go through date() and nested records have
// their own methods.
LegacyValue plainValue(const TljValue &v)
{
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return LegacyValue::integer(*i);
    if (const auto *d = std::get_if<double>(&v))
        return LegacyValue::real(*d);
    if (const auto *b = std::get_if<bool>(&v))
        return LegacyValue::boolean(*b);
    if (const auto *s = std::get_if<QString>(&v))
        return LegacyValue::text(*s);
    if (const auto *ids = std::get_if<QList<std::int64_t>>(&v)) {
        LegacyValue::List out;
        for (const std::int64_t id : *ids)
            out << LegacyValue::integer(id);
        return LegacyValue::list(out);
    }
    return {};
}

// NaN and infinity become integer 0 here, because tljDoubleToJson would pass them on as reals and
// JSON has no notation for them.
LegacyValue numberRule(double x)
{
    if (std::isnan(x) || std::isinf(x))
        return LegacyValue::integer(0);
    return tljDoubleToJson(x);
}

// Both bounds are exclusive: 5e-8 counts as zero, 1e-7 does not.
bool tiny(double x) { return x > -1e-7 && x < 1e-7; }

// Holds the state of one conversion. Call build() once, then read unknownDates and
// currencyIdsToConfirm(); a second build() would count the same dates again.
class TljBuilder {
public:
    TljBuilder(TljStoreDocument &doc, qsizetype entry28Start)
        : m_doc(doc)
        , m_entry28(entry28Start)
    {
    }

    // Number of transactions whose date reads 1971-01-01. Dates of bills, rates and prices are not
    // counted.
    int unknownDates = 0;

    LegacyMap build()
    {
        // Must come first: the lists below copy the records as they stand, so a repair made later
        // would not reach the output.
        repair();
        LegacyMap out;
        out.insert(k("Accounts"), eachOf("Account", [this](const TljRecord &r) { return account(r); }));
        out.insert(k("Transactions"), eachOf("Transaction", [this](const TljRecord &r) { return transaction(r); }));
        out.insert(k("Payees"), eachOf("Payee", [this](const TljRecord &r) {
            LegacyMap m = start(r);
            copy(m, "Name", r, "name");
            copy(m, "Comment", r, "comment");
            copy(m, "State", r, "state");
            return m;
        }));
        out.insert(k("Categories"), eachOf("Category", [this](const TljRecord &r) { return category(r); }));
        out.insert(k("BudgetLimits"), budgetLimits());
        out.insert(k("Bills"), eachOf("Bill", [this](const TljRecord &r) { return bill(r); }));
        LegacyValue::List currencies;
        // Currencies come from the built-in table, not from the store.
        for (const VintraCurrency &c : vintraCurrencies()) {
            LegacyMap m;
            m.insert(k("ID"), LegacyValue::integer(c.id));
            m.insert(k("Name"), LegacyValue::text(c.name.toString()));
            m.insert(k("Symbol"), LegacyValue::text(c.symbol.toString()));
            currencies << LegacyValue::map(m);
        }
        out.insert(k("Currencies"), LegacyValue::list(currencies));
        out.insert(k("Investments"), eachOf("Investment", [this](const TljRecord &r) { return investment(r); }));
        out.insert(k("Banks"), eachOf("Bank", [this](const TljRecord &r) {
            LegacyMap m = start(r);
            // Only the first row spells out std::pair; the braced rows after it take their type
            // from it, so whatever row stands first has to name the type.
            for (const auto &[to, from] : {std::pair {"Name", "name"}, {"Address", "address"}, {"Phone", "phone"},
                     {"WebAddress", "webAddress"}, {"BankNumber", "bankNumber"}, {"SwiftCode", "swiftCode"},
                     {"TransferCode", "transferCode"}, {"Comment", "comment"}, {"FipID", "fipId"}})
                copy(m, to, r, from);
            return m;
        }));
        const auto idName = [this](const TljRecord &r) {
            LegacyMap m = start(r);
            copy(m, "Name", r, "name");
            return m;
        };
        out.insert(k("AccountGroups"), eachOf("AccountGroup", idName));
        LegacyValue::List rates;
        for (const TljRecord &r : m_doc.rates) {
            LegacyMap m;
            m.insert(k("UID"), LegacyValue::text(k("00000000-0000-0000-0000-000000000000")));
            copy(m, "SourceCurrencyID", r, "sourceCurrencyId");
            copy(m, "TargetCurrencyID", r, "targetCurrencyId");
            number(m, "Rate", r, "rate");
            date(m, "Date", r, "date");
            // Both sides of a rate are noted, so a currency used by no account or investment still
            // gets reported.
            meet(r.integer(k("sourceCurrencyId")));
            meet(r.integer(k("targetCurrencyId")));
            rates << LegacyValue::map(m);
        }
        out.insert(k("ExchangeRates"), LegacyValue::list(rates));
        out.insert(k("Tags"), eachOf("Tag", [this](const TljRecord &r) {
            LegacyMap m = start(r);
            copy(m, "Name", r, "name");
            copy(m, "Color", r, "color");
            return m;
        }));
        out.insert(k("ImportRules"), eachOf("ImportRule", [this](const TljRecord &r) {
            LegacyMap m = start(r);
            copy(m, "SearchString", r, "searchString");
            copy(m, "Payee", r, "payee");
            copy(m, "Category", r, "category");
            return m;
        }));
        out.insert(k("FavoriteReports"), eachOf("FavoriteReport", [this](const TljRecord &r) {
            LegacyMap m = start(r);
            copy(m, "Name", r, "name");
            copy(m, "ReportType", r, "reportType");
            copy(m, "Comment", r, "comment");
            return m;
        }));
        out.insert(k("TransactionCategories"), eachOf("TransactionCategory", idName));
        // The output key bears no likeness to the entity name here, so searching for Receipt alone
        // will not lead to the list in the result.
        out.insert(k("Zidovudo"), eachOf("Receipt", [this](const TljRecord &r) {
            LegacyMap m = start(r);
            copy(m, "Version", r, "version");
            copy(m, "Flags", r, "flags");
            copy(m, "Raw", r, "raw");
            return m;
        }));
        out.insert(k("UserSettings"), LegacyValue::map(userSettings()));
        return out;
    }

    // Meaningful only after build() has filled m_currencies. Zero and the ids that
    // isStableVintraCurrencyId accepts are left out; the rest come in ascending order without
    // duplicates, since they are read from a std::set.
    [[nodiscard]] QList<std::int64_t> currencyIdsToConfirm() const
    {
        QList<std::int64_t> out;
        for (const std::int64_t id : m_currencies)
            if (id != 0 && !isStableVintraCurrencyId(id))
                out << id;
        return out;
    }

private:
    // Calls make once per record of the entity and wraps the results in a list. An entity with no
    // records still gives an empty list, so its key is present in the output.
    template<typename F> LegacyValue eachOf(const char *entity, F &&make)
    {
        LegacyValue::List out;
        for (const auto &[id, record] : m_doc.collections[k(entity)])
            out << LegacyValue::map(make(record));
        return LegacyValue::list(out);
    }

    // An absent id is ignored. Zero is accepted here and filtered out later by
    // currencyIdsToConfirm().
    void meet(std::optional<std::int64_t> id)
    {
        if (id)
            m_currencies.insert(*id);
    }

    // A field the record lacks leaves the output key out altogether, rather than writing a null or
    // a default.
    static void copy(LegacyMap &m, const char *to, const TljRecord &r, const char *from)
    {
        if (const TljValue *v = r.find(k(from)))
            m.insert(k(to), plainValue(*v));
    }
    // Unlike copy(), this sends the value through numberRule, so a stored 100.0 comes out as the
    // integer 100. A field that is present but not numeric throws from realOf.
    static void number(LegacyMap &m, const char *to, const TljRecord &r, const char *from)
    {
        if (const TljValue *v = r.find(k(from)))
            m.insert(k(to), numberRule(realOf(v)));
    }
    // The text of a stored date; anything else stops the conversion.
    std::optional<QString> dateText(const TljRecord &r, const char *from)
    {
        // An absent date is not an error: the caller gets nullopt and writes no key. Only a field
        // that is present with another type throws.
        const TljValue *v = r.find(k(from));
        if (!v)
            return std::nullopt;
        if (const auto *d = std::get_if<TljDate>(v))
            return d->toIso();
        // The error names entry 28 and the position where it starts, whichever record held the bad
        // value, because records no longer carry their own offsets at this point.
        throw TljStoreException(28, m_entry28, TljStoreProblem::badDate);
    }
    void date(LegacyMap &m, const char *to, const TljRecord &r, const char *from)
    {
        if (const auto text = dateText(r, from))
            m.insert(k(to), LegacyValue::text(*text));
    }
    // Common beginning of the records that have an identity. A uid that is not text is left out,
    // while the id is copied as stored.
    static LegacyMap start(const TljRecord &r)
    {
        LegacyMap m;
        if (const TljValue *uid = r.find(k("uid")); uid && std::holds_alternative<QString>(*uid))
            m.insert(k("UID"), LegacyValue::text(tljGuidText(std::get<QString>(*uid))));
        copy(m, "ID", r, "id");
        return m;
    }

    LegacyMap account(const TljRecord &r)
    {
        LegacyMap m = start(r);
        copy(m, "Name", r, "name");
        copy(m, "Number", r, "number");
        copy(m, "CurrencyID", r, "currencyId");
        copy(m, "BankID", r, "bankId");
        copy(m, "GroupID", r, "groupId");
        copy(m, "Closed", r, "closed");
        number(m, "InitialBalance", r, "initialBalance");
        number(m, "Limit", r, "limit");
        number(m, "Apr", r, "apr");
        copy(m, "Comment", r, "comment");
        copy(m, "HideReconciled", r, "hideReconciled");
        copy(m, "SyncEnabled", r, "syncEnabled");
        meet(r.integer(k("currencyId")));
        return m;
    }

    // Serves both transactions and bills. A missing list gives an empty one; bill() checks for
    // that case itself because it leaves the key out.
    LegacyValue splits(const TljRecord &r)
    {
        LegacyValue::List out;
        if (const TljRecordList *list = r.list(k("splits")))
            for (const TljRecord &s : *list) {
                LegacyMap m;
                copy(m, "CategoryID", s, "categoryId");
                number(m, "Amount", s, "amount");
                copy(m, "Comment", s, "comment");
                copy(m, "TransferAccountID", s, "transferAccountId");
                number(m, "TransferAmount", s, "transferAmount");
                copy(m, "TransferStatus", s, "transferStatus");
                copy(m, "Expression", s, "expression");
                copy(m, "TransferExpression", s, "transferExpression");
                out << LegacyValue::map(m);
            }
        return LegacyValue::list(out);
    }

    // Wraps each id in a map of its own, so ids 4 and 9 become two entries with TagID 4 and TagID
    // 9. Ids of tags that do not exist were already dropped by checkAndFix.
    static LegacyValue tags(const TljRecord &r)
    {
        LegacyValue::List out;
        if (const TljValue *v = r.find(k("tagIds")))
            if (const auto *ids = std::get_if<QList<std::int64_t>>(v))
                for (const std::int64_t id : *ids) {
                    LegacyMap m;
                    m.insert(k("TagID"), LegacyValue::integer(id));
                    out << LegacyValue::map(m);
                }
        return LegacyValue::list(out);
    }

    LegacyMap transaction(const TljRecord &r)
    {
        LegacyMap m = start(r);
        copy(m, "AccountID", r, "accountId");
        if (const auto text = dateText(r, "date")) {
            m.insert(k("Date"), LegacyValue::text(*text));
            // Compares the ISO text, so the count depends on the format that toIso() returns.
            if (*text == QLatin1String("1971-01-01"))
                ++unknownDates;
        }
        copy(m, "Type", r, "type");
        copy(m, "PayeeID", r, "payeeId");
        copy(m, "CategoryID", r, "categoryId");
        number(m, "Amount", r, "amount");
        copy(m, "Comment", r, "comment");
        copy(m, "Status", r, "status");
        copy(m, "Number", r, "number");
        copy(m, "TransferNumber", r, "transferNumber");
        copy(m, "TransferAccountID", r, "transferAccountId");
        number(m, "TransferAmount", r, "transferAmount");
        copy(m, "TransferStatus", r, "transferStatus");
        copy(m, "Expression", r, "expression");
        copy(m, "TransferExpression", r, "transferExpression");
        copy(m, "ExtType", r, "extType");
        m.insert(k("FITID"), LegacyValue::text({}));
        copy(m, "ReceiptUrls", r, "receiptUrls");
        // checkAndFix has already set extType to 0 where ext is missing or names an unknown
        // investment, so an ExtType of 1 in the output comes with an InvestmentTransaction.
        if (r.integer(k("extType")) == 1)
            if (const TljRecord *ext = r.record(k("ext"))) {
                LegacyMap i;
                copy(i, "Type", *ext, "type");
                copy(i, "InvestmentID", *ext, "investmentId");
                number(i, "Count", *ext, "count");
                number(i, "Price", *ext, "price");
                number(i, "Commission", *ext, "commission");
                number(i, "Dividend", *ext, "dividend");
                m.insert(k("InvestmentTransaction"), LegacyValue::map(i));
            }
        // Tags, Links and Splits are written even when empty, whereas a bill omits empty Tags and
        // Splits.
        m.insert(k("Tags"), tags(r));
        LegacyValue::List links;
        if (const TljRecordList *list = r.list(k("links")))
            for (const TljRecord &l : *list) {
                LegacyMap one;
                copy(one, "Link", l, "link");
                links << LegacyValue::map(one);
            }
        m.insert(k("Links"), LegacyValue::list(links));
        m.insert(k("Splits"), splits(r));
        return m;
    }

    LegacyMap category(const TljRecord &r)
    {
        LegacyMap m = start(r);
        if (const TljValue *v = r.find(k("fullName")); v && std::holds_alternative<QString>(*v)) {
            const QString full = std::get<QString>(*v);
            // Name keeps only the part before the first colon: "Food:Lunch" gives Name "Food" and
            // FullName "Food:Lunch". Without a colon the two are equal.
            const qsizetype colon = full.indexOf(QLatin1Char(':'));
            m.insert(k("Name"), LegacyValue::text(colon < 0 ? full : full.left(colon)));
        }
        copy(m, "FullName", r, "fullName");
        copy(m, "Comment", r, "comment");
        number(m, "BudgetLimit", r, "budgetLimit");
        copy(m, "BudgetPeriod", r, "budgetPeriod");
        copy(m, "BudgetForSubcategories", r, "budgetForSubcategories");
        copy(m, "Code", r, "code");
        number(m, "VAT", r, "vat");
        return m;
    }

    // Flattens the nested txn record into the bill itself, so the template's account, amounts and
    // category sit beside the schedule fields.
    LegacyMap bill(const TljRecord &r)
    {
        LegacyMap m = start(r);
        date(m, "NextDate", r, "nextDate");
        copy(m, "Frequency", r, "frequency");
        copy(m, "Automatic", r, "automatic");
        copy(m, "NumberOfPayments", r, "numberOfPayments");
        // Stands in for a missing txn so that the copies below find nothing and write no keys,
        // with no null check on each line. It has to outlive the reference bound to it.
        const TljRecord none;
        const TljRecord *txnOrNull = r.record(k("txn"));
        const TljRecord &txn = txnOrNull ? *txnOrNull : none;
        copy(m, "TransactionType", txn, "type");
        copy(m, "AccountID", txn, "accountId");
        copy(m, "PayeeID", txn, "payeeId");
        copy(m, "CategoryID", txn, "categoryId");
        number(m, "Amount", txn, "amount");
        copy(m, "Comment", txn, "comment");
        copy(m, "Status", txn, "status");
        copy(m, "TransferAccountID", txn, "transferAccountId");
        number(m, "TransferAmount", txn, "transferAmount");
        copy(m, "Expression", txn, "expression");
        copy(m, "TransferExpression", txn, "transferExpression");
        if (const TljRecordList *list = txn.list(k("splits")); list && !list->empty())
            m.insert(k("Splits"), splits(txn));
        if (const TljValue *v = txn.find(k("tagIds")))
            if (const auto *ids = std::get_if<QList<std::int64_t>>(v); ids && !ids->isEmpty())
                m.insert(k("Tags"), tags(txn));
        return m;
    }

    LegacyMap investment(const TljRecord &r)
    {
        LegacyMap m = start(r);
        copy(m, "Name", r, "name");
        copy(m, "Symbol", r, "symbol");
        copy(m, "Type", r, "type");
        copy(m, "CurrencyID", r, "currencyId");
        copy(m, "Comment", r, "comment");
        copy(m, "Extractor", r, "extractor");
        copy(m, "DivideBy100", r, "divideBy100");
        copy(m, "AutoDownloadEnabled", r, "autoDownloadEnabled");
        meet(r.integer(k("currencyId")));
        LegacyValue::List prices;
        if (const TljRecordList *list = r.list(k("prices")))
            for (const TljRecord &p : *list) {
                LegacyMap one;
                date(one, "Date", p, "date");
                // These go through number(), not copy(), so whole values become integers and a
                // non-numeric one throws. The two 52-week keys are the ones whose source names are
                // ordered differently.
                for (const auto &[to, from] : {std::pair {"Price", "price"}, {"Change", "change"}, {"Open", "open"},
                         {"Volume", "volume"}, {"PE", "pe"}, {"EPS", "eps"}, {"DivYield", "divYield"},
                         {"52WeekLow", "week52Low"}, {"52WeekHigh", "week52High"}})
                    number(one, to, p, from);
                prices << LegacyValue::map(one);
            }
        m.insert(k("Prices"), LegacyValue::list(prices));
        return m;
    }

    // Gives an empty list when the entry or its limits field is absent, so the key is still
    // written.
    LegacyValue budgetLimits()
    {
        LegacyValue::List out;
        const auto it = m_doc.singles.find(k("budget.limits"));
        if (it == m_doc.singles.end())
            return LegacyValue::list(out);
        const TljRecordList *limits = it->second.list(k("limits"));
        if (!limits)
            return LegacyValue::list(out);
        for (const TljRecord &r : *limits) {
            LegacyMap m;
            // Builds the first day of the month with zero padding: year 2024 and month 3 give
            // 2024-03-01. A missing year or month is filled with zeros.
            m.insert(k("Month"),
                LegacyValue::text(QStringLiteral("%1-%2-01")
                        .arg(r.integer(k("year")).value_or(0), 4, 10, QLatin1Char('0'))
                        .arg(r.integer(k("month")).value_or(0), 2, 10, QLatin1Char('0'))));
            copy(m, "CategoryID", r, "categoryId");
            number(m, "Limit", r, "limit");
            out << LegacyValue::map(m);
        }
        return LegacyValue::list(out);
    }

    LegacyMap userSettings()
    {
        LegacyMap m;
        // Each setting is looked up in its own single entry; an absent entry or field leaves the
        // output key out.
        const auto from = [&](const char *entry, const char *to, const char *field) {
            const auto it = m_doc.singles.find(k(entry));
            if (it != m_doc.singles.end() && !it->second.fields.empty())
                copy(m, to, it->second, field);
        };
        from("user.currency", "CurrencyID", "currencyId");
        from("user.homeAccount", "HomeAccountID", "homeAccountId");
        from("user.homeScreen", "HomeScreen", "homeScreen");
        from("user.fiscalYear", "FiscalYearDay", "fiscalYearDay");
        from("user.fiscalYear", "FiscalYearMonth", "fiscalYearMonth");
        if (const auto it = m_doc.singles.find(k("user.currency")); it != m_doc.singles.end())
            meet(it->second.integer(k("currencyId")));
        return m;
    }

    // Indexing creates an empty collection for an entity the store lacks, so its ids count as
    // unknown. That is also why this method cannot be const.
    bool known(const char *entity, std::int64_t id) { return m_doc.collections[k(entity)].count(id) != 0; }

    // Where splits exist they carry the categories, so the record's own category is cleared before
    // the checks. Bill templates also get status 0; a bill without a txn is left alone.
    void repair()
    {
        for (auto &[id, bill] : m_doc.collections[k("Bill")])
            if (TljRecord *txn = bill.record(k("txn"))) {
                if (const TljRecordList *s = txn->list(k("splits")); s && !s->empty())
                    txn->set(k("categoryId"), std::int64_t(0));
                checkAndFix(*txn);
                txn->set(k("status"), std::int64_t(0));
            }
        for (auto &[id, txn] : m_doc.collections[k("Transaction")]) {
            if (const TljRecordList *s = txn.list(k("splits")); s && !s->empty())
                txn.set(k("categoryId"), std::int64_t(0));
            checkAndFix(txn);
        }
    }

    // Normalises one transaction, or the template inside a bill, and writes the result back to the
    // record. References to missing records become 0, which stands for none. The amounts are held
    // in locals, so each way out must call writeAmounts or the sign changes are lost.
    void checkAndFix(TljRecord &r)
    {
        std::int64_t type = r.integer(k("type")).value_or(1);
        double amount = realOf(r.find(k("amount")));
        double transfer = realOf(r.find(k("transferAmount")));
        const auto writeAmounts = [&] {
            r.set(k("amount"), amount);
            r.set(k("transferAmount"), transfer);
        };
        // Type 2 amounts end up zero or below, type 1 and type 3 zero or above. A type 3 record
        // with amount -50 and transfer -45 becomes 50 and 45; if its amount is already positive,
        // the transfer is not touched.
        if (type == 2 && amount > 0)
            amount = -amount;
        else if (type == 1 && amount < 0)
            amount = -amount;
        else if (type == 3 && amount < 0) {
            amount = -amount;
            transfer = std::abs(transfer) + 0.0;
        }
        if (type < 1 || type > 3)
            type = 1;
        std::int64_t payee = r.integer(k("payeeId")).value_or(0);
        // Type 3 records lose their payee even when it exists.
        if (type == 3 || (payee != 0 && !known("Payee", payee)))
            payee = 0;
        std::int64_t category = r.integer(k("categoryId")).value_or(0);
        if (category != 0 && !known("Category", category))
            category = 0;
        if (const TljValue *v = r.find(k("tagIds")))
            if (const auto *ids = std::get_if<QList<std::int64_t>>(v)) {
                QList<std::int64_t> kept;
                for (const std::int64_t id : *ids)
                    if (known("Tag", id))
                        kept << id;
                r.set(k("tagIds"), kept);
            }
        r.set(k("type"), type);
        r.set(k("payeeId"), payee);
        r.set(k("categoryId"), category);
        // An investment id of 0 passes the check. Both early returns write the amounts as they
        // are, before the rounding of tiny values and the split pass.
        if (r.integer(k("extType")) == 1) {
            const TljRecord *ext = r.record(k("ext"));
            if (!ext) {
                r.set(k("extType"), std::int64_t(0));
                return writeAmounts();
            }
            const std::int64_t investment = ext->integer(k("investmentId")).value_or(0);
            if (investment != 0 && !known("Investment", investment)) {
                r.set(k("extType"), std::int64_t(0));
                r.fields.erase(k("ext"));
                return writeAmounts();
            }
        }
        // Runs before the splits are compared, so rounding residue such as 5e-8 is treated as a
        // true zero there.
        if (tiny(amount))
            amount = 0;
        if (tiny(transfer))
            transfer = 0;
        TljRecordList *list = r.list(k("splits"));
        if (list && !list->empty()) {
            const std::int64_t own = r.integer(k("accountId")).value_or(0);
            double sum = 0;
            for (TljRecord &s : *list) {
                std::int64_t to = s.integer(k("transferAccountId")).value_or(0);
                std::int64_t cat = s.integer(k("categoryId")).value_or(0);
                if (to != 0) {
                    if (!known("Account", to))
                        to = 0;
                } else if (cat != 0 && !known("Category", cat)) {
                    cat = 0;
                }
                // A split that transfers to the transaction's own account is no transfer, so both
                // its account and its category are cleared.
                if (to != 0 && to == own) {
                    to = 0;
                    cat = 0;
                }
                s.set(k("transferAccountId"), to);
                s.set(k("categoryId"), cat);
                sum += realOf(s.find(k("amount")));
            }
            // Flips the splits when they add up to the exact opposite of the amount. With amount
            // -30 and splits 10 and 20 the total is 0, so they become -10 and -20; splits already
            // summing to -30 give -60 and stay. A zero amount is excluded because splits of 5 and
            // -5 would otherwise be flipped for no reason.
            if (!tiny(amount) && tiny(amount + sum))
                for (TljRecord &s : *list) {
                    // Adding 0.0 turns the negative zero that comes from negating 0 into a plain
                    // zero.
                    s.set(k("amount"), -realOf(s.find(k("amount"))) + 0.0);
                    s.set(k("transferAmount"), -realOf(s.find(k("transferAmount"))) + 0.0);
                }
        }
        writeAmounts();
    }

    // A reference, not a copy: repair() changes the caller's document, which must outlive the
    // builder.
    TljStoreDocument &m_doc;
    qsizetype m_entry28;
    // Ids noted by meet() from accounts, investments, rates and the user's currency setting.
    std::set<std::int64_t> m_currencies;
};

} // namespace

// A one-line summary that leaves out unknownDates and windows1252Strings; read those from the
// fields.
QString TljReadReport::toString() const
{
    return QStringLiteral("TljReadReport(%1/55 entries, ended at %2, %3, %4 currency ids to confirm)")
        .arg(entriesRead)
        .arg(endedAt ? QString::number(*endedAt) : QStringLiteral("null"))
        .arg(layout == TljTloLayout::current ? QStringLiteral("current") : QStringLiteral("older"))
        .arg(currencyIdsToConfirm.size());
}

// Formats with up to 16 significant digits, without trailing zeros and regardless of locale. This
// hides noise in the last binary digits: 0.1 + 0.2 gives "0.3". The buffer is far longer than such
// text can get, so the "0" is only a fallback.
QString formatG16(double x)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 16);
    if (ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer, end - buffer);
}

LegacyValue tljDoubleToJson(double x)
{
    const QString text = formatG16(x);
    // Text with neither point nor exponent is a whole number: 12.0 gives "12" and becomes an
    // integer, while 1e16 gives "1e+16" and stays real. Sixteen digits fit in 64 bits, so the
    // parse fails only for text such as "nan" or "inf".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        bool ok = false;
        const qlonglong v = text.toLongLong(&ok);
        if (ok)
            return LegacyValue::integer(v);
    }
    // Parses the rounded text instead of returning x, so the real value carries the 16-digit
    // rounding too.
    return LegacyValue::real(text.toDouble());
}

// Swaps the byte order of the first three groups and keeps the last two, as in the usual
// little-endian GUID layout. For example, 33221100554477668899aabbccddeeff becomes
// 00112233-4455-6677-8899-aabbccddeeff. Text that is not 32 characters long is returned unchanged.
QString tljGuidText(const QString &hex)
{
    if (hex.size() != 32)
        return hex;
    // from counts characters and bytes counts pairs of them, so two hex digits stay together while
    // the order of the pairs is reversed.
    const auto reversed = [&hex](int from, int bytes) {
        QString out;
        for (int i = bytes - 1; i >= 0; --i)
            out += hex.mid(from + 2 * i, 2);
        return out;
    };
    return reversed(0, 4) + QLatin1Char('-') + reversed(8, 2) + QLatin1Char('-') + reversed(12, 2) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

// Takes the walk by value because the builder edits the document; a caller that passes a copy
// keeps its own records unrepaired.
TljRead convertTljWalk(TljStoreWalk walk)
{
    // Refused before any conversion starts. A walk with no endedAt passes this check.
    if (walk.endedAt && *walk.endedAt < 29)
        throw TljStoreException(*walk.endedAt, walk.position, TljStoreProblem::tooOld);
    // Index 26 is the end of the 27th entry and so the start of the 28th, used only to place
    // bad-date errors. It falls back to 0 when fewer ends were recorded.
    const qsizetype entry28 = walk.entryEnds.size() >= 27 ? walk.entryEnds[26] : 0;
    TljBuilder builder(walk.document, entry28);
    const LegacyMap map = builder.build();
    TljRead read {LegacyDocument::fromJson(map), {}};
    read.report.entriesRead = walk.entriesRead;
    read.report.endedAt = walk.endedAt;
    read.report.layout = walk.layout;
    read.report.windows1252Strings = walk.windows1252Strings;
    // Both this and unknownDates are filled as a side effect of build(), so they must be read
    // after it.
    read.report.currencyIdsToConfirm = builder.currencyIdsToConfirm();
    read.report.unknownDates = builder.unknownDates;
    return read;
}

// Starting point for a store that has already been opened.
TljRead convertTljStore(const QByteArray &store)
{
    return convertTljWalk(readStore(store));
}

// Nothing is caught along this path, so exceptions from opening, walking or converting reach the
// caller.
TljRead readLegacyTlj(const QByteArray &bytes, const TljSecrets &secrets, const TljKeyText &key)
{
    return convertTljStore(openTlj(bytes, secrets, key).store);
}

} // namespace tl
