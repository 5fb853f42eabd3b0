/*
 * Fills an account-free database with demonstration data from a JSON template, then adds some
 * extras that are built here. The template is parsed and the database checked for accounts before
 * anything is written; the writes share one database transaction. Records go in by dependency,
 * currencies and banks before accounts, accounts before transactions, and id maps from template ID
 * to database id let later records resolve their references. Template dates move by one common
 * number of days, so the newest dated transaction falls on the given day.
 */
#include "tl_data_services/sample_data.h"

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/decimal.h"
#include "tl_data_services/catalog_source.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

namespace tl::db {

namespace {

using IdMap = QHash<qint64, std::int64_t>;

// A missing key or a value that is no array gives an empty list, so a template may leave out whole
// sections. Entries that are not objects are dropped.
QList<QJsonObject> records(const QJsonObject &doc, const char *key)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : doc.value(QLatin1String(key)).toArray()) {
        if (v.isObject())
            out.append(v.toObject());
    }
    return out;
}

// Gives an empty string for a missing or non-string value, which is why callers test for emptiness
// rather than for presence.
QString text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString().trimmed();
}

// Reads IDs, but also type codes, colours and counts. A missing or non-numeric value reads as 0,
// and mapped() relies on that to mean "no reference".
qint64 idOf(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toInteger();
}

// A JSON number as its shortest text, so 12.5 reads as exactly 12.5.
Decimal money(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Numbers written as JSON strings are not parsed: they count as zero, like a missing value.
    if (!v.isDouble())
        return Decimal(0);
    return Decimal::parse(QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest));
}

// Turns a template reference into the database id of the record inserted for it. The result is
// empty for an ID of 0 or below and for a record that was skipped earlier, so a skipped bank
// leaves its accounts without a bank instead of with a wrong one.
std::optional<std::int64_t> mapped(const IdMap &map, const QJsonObject &o, const char *key)
{
    const qint64 id = idOf(o, key);
    const auto it = map.constFind(id);
    if (id <= 0 || it == map.cend())
        return std::nullopt;
    return *it;
}

// Gives a null date for text that is not an ISO date; callers must check isValid() before they use
// the result.
QDate dayOf(const QJsonObject &o, const char *key, int shift)
{
    const QDate day = QDate::fromString(text(o, key), Qt::ISODate);
    return day.isValid() ? day.addDays(shift) : QDate();
}

std::int64_t addPrice(AppDatabase &db, std::int64_t investmentId, QDate day, const Decimal &price, const Decimal &change)
{
    InvestmentPricesCompanion c;
    c.investmentId = investmentId;
    c.date = day;
    c.price = price;
    c.change = change;
    InvestmentStore(db).upsertInvestmentPrice(c);
    return investmentId;
}

// Prices are kept as text and parsed into Decimal when used, so no binary floating point rounding
// gets in.
struct Security {
    const char *symbol;
    const char *name;
    const char *provider;
    const char *lastPrice;
    const char *change;
};

// The brokerage's securities; the trades and holdings need the investment
// service, so they are kept as a watch list with their price history.
constexpr Security securities[] = {
    {"AAPL", "Apple Inc.", "yahoo", "201.50", "1.25"},
    {"MSFT", "Microsoft Corp.", "yahoo", "428.75", "3.40"},
    {"GOOGL", "Alphabet Inc.", "finnhub", "178.30", "2.10"},
    {"AMZN", "Amazon.com Inc.", "alphavantage", "189.40", "-0.80"},
    {"NVDA", "NVIDIA Corp.", "twelvedata", "128.60", "4.50"},
    {"META", "Meta Platforms Inc.", "fmp", "612.00", "6.20"},
    {"TSLA", "Tesla Inc.", "alpaca", "265.50", "-3.10"},
    {"NFLX", "Netflix Inc.", "polygon", "705.20", "8.40"},
    {"AMD", "Advanced Micro Devices", "eodhd", "168.90", "1.90"},
    {"INTC", "Intel Corp.", "tiingo", "34.15", "-0.55"},
    {"DIS", "Walt Disney Co.", "marketstack", "118.70", "0.95"},
    {"VOO", "Vanguard S&P 500 ETF", "yahoo", "545.00", "2.00"},
};

// Creates the brokerage account even without a checking account; only the funding transfer depends
// on one. It runs after the template is loaded, since the checking id comes from the accounts
// inserted there.
void seedInvestments(AppDatabase &db, QDate today, const std::optional<std::int64_t> &checking)
{
    const std::int64_t brokerage = AccountStore(db).addAccount(Decimal(0), QStringLiteral("Brokerage"));
    if (checking) {
        NewTransaction funding;
        funding.accountId = *checking;
        funding.date = today.addDays(-31);
        funding.type = TransactionType::transfer;
        // Both sides carry the same amount, so 20000 leaves checking and 20000 arrives at the
        // brokerage.
        funding.amount = Decimal(20000);
        funding.transferAccountId = brokerage;
        funding.transferAmount = Decimal(20000);
        TransactionStore(db).addTransaction(funding);
    }
    for (const Security &s : securities) {
        InvestmentsCompanion c;
        c.symbol = QString::fromLatin1(s.symbol);
        c.name = QString::fromUtf8(s.name);
        c.type = tl::code(InvestmentType::stock);
        c.quoteProvider = QString::fromLatin1(s.provider);
        const std::int64_t id = InvestmentStore(db).addInvestment(c);
        const Decimal last = Decimal::parse(QString::fromLatin1(s.lastPrice));
        // Three weekly prices rise to the listed one: 96 percent, 98 percent, then the full price.
        // For VOO at 545.00 that gives 523.20, 534.10 and 545.00. Only the price of the current
        // day carries the listed change; the older two get zero.
        addPrice(db, id, today.addDays(-14), last * Decimal::parse(QStringLiteral("0.96")), Decimal(0));
        addPrice(db, id, today.addDays(-7), last * Decimal::parse(QStringLiteral("0.98")), Decimal(0));
        addPrice(db, id, today, last, Decimal::parse(QString::fromLatin1(s.change)));
    }
}

// Adds two past reconciliations for the checking account, 60 and 30 days before the given day, the
// older one first. The balances are fixed figures and are not worked out from the loaded
// transactions.
void seedReconciliations(AppDatabase &db, QDate today, std::int64_t checking)
{
    const std::pair<int, const char *> rows[] = {{60, "3120.45"}, {30, "3684.12"}};
    for (const auto &[daysBack, balance] : rows) {
        ReconciliationsCompanion c;
        c.accountId = checking;
        c.date = today.addDays(-daysBack);
        c.endingBalance = Decimal::parse(QString::fromLatin1(balance));
        detail::insertStamped(db, db.tables().reconciliations(), c);
    }
}

} // namespace

// Positive when the newest sample date lies in the past, negative when it lies ahead: a newest
// date ten days ago gives 10, and adding 10 days to each date keeps the gaps between them.
int sampleShiftDays(QDate latest, QDate today)
{
    return static_cast<int>(latest.daysTo(today));
}

SampleLoadResult loadSampleData(AppDatabase &db, const CatalogSource &source, QDate today)
{
    // The given source comes first; the bundled template is only read when that source has none.
    // Without either, loading ends in a failure.
    std::optional<QString> templateText = source.sampleTemplateJson();
    if (!templateText)
        templateText = BundledCatalogSource().sampleTemplateJson();
    if (!templateText)
        throw FormatFailure(msg::onboardingSampleUnreadable(), QStringLiteral("no sample template"));
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(templateText->toUtf8(), &error);
    // A document that parses but whose top level is an array is refused too, because the sections
    // are looked up by name in an object.
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        throw FormatFailure(msg::onboardingSampleUnreadable(),
            QStringLiteral("sample template: ") + error.errorString() + QStringLiteral(" at ")
                + QString::number(error.offset));
    const QJsonObject doc = parsed.object();

    // Any existing account stops the load before the first write, so sample records never mix with
    // a user's own. This case is reported through the result, while an unreadable template throws.
    if (!AccountStore(db).accounts().isEmpty())
        return {false, msg::onboardingSampleNotEmpty()};

    // Finds the newest date among the template's transactions, read unshifted. Entries without a
    // valid date are ignored, but a transaction that is skipped later for its account still counts
    // here.
    QDate latest;
    for (const QJsonObject &t : records(doc, "Transactions")) {
        const QDate day = dayOf(t, "Date", 0);
        if (day.isValid() && (!latest.isValid() || day > latest))
            latest = day;
    }
    // Without a single dated transaction there is nothing to align, and the bill dates stay as
    // they are in the template.
    const int shift = latest.isValid() ? sampleShiftDays(latest, today) : 0;

    return db.transaction([&] {
        SampleLoadResult result {.success = true};
        CurrencyStore currencies(db);
        IdMap currencyIds, bankIds, groupIds, accountIds, payeeIds, categoryIds, tagIds;
        // Matches a code of two to four capitals in brackets at the end of a name. "US Dollar
        // (USD)" gives the code USD, and because the match includes the space before the bracket,
        // the name left over is "US Dollar".
        static const QRegularExpression codeInName(QStringLiteral("\\s*\\(([A-Z]{2,4})\\)\\s*$"));
        for (const QJsonObject &c : records(doc, "Currencies")) {
            const QString name = text(c, "Name");
            const QRegularExpressionMatch code = codeInName.match(name);
            // A currency without a code is skipped and gets no map entry, so accounts that refer
            // to it are created without a currency id.
            if (!code.hasMatch())
                continue;
            const QString iso = code.captured(1);
            // A currency that already has this code is reused, and the template's name and symbol
            // are then not applied to it.
            std::optional<std::int64_t> id = currencies.lowestCurrencyIdWithCode(iso);
            if (!id)
                id = currencies.insertCurrency(iso, name.left(code.capturedStart()), text(c, "Symbol"), 2);
            currencyIds.insert(idOf(c, "ID"), *id);
        }
        for (const QJsonObject &b : records(doc, "Banks")) {
            BankDetails details {.name = text(b, "Name"),
                .address = text(b, "Address"),
                .phone = text(b, "Phone"),
                .website = text(b, "WebAddress"),
                .comment = text(b, "Comment"),
                .bankNumber = text(b, "BankNumber"),
                .swiftCode = text(b, "SwiftCode"),
                .transferCode = text(b, "TransferCode")};
            if (!details.name.isEmpty())
                bankIds.insert(idOf(b, "ID"), BankStore(db).addBank(details));
        }
        for (const QJsonObject &g : records(doc, "AccountGroups")) {
            if (!text(g, "Name").isEmpty())
                groupIds.insert(idOf(g, "ID"), AccountGroupStore(db).addAccountGroup(text(g, "Name")));
        }
        for (const QJsonObject &a : records(doc, "Accounts")) {
            if (text(a, "Name").isEmpty())
                continue;
            AddAccountOptions options;
            options.apr = money(a, "Apr");
            options.balanceLimit = money(a, "Limit");
            options.bankId = mapped(bankIds, a, "BankID");
            options.comment = text(a, "Comment");
            options.currencyId = mapped(currencyIds, a, "CurrencyID");
            options.groupId = mapped(groupIds, a, "GroupID");
            options.isClosed = a.value(QStringLiteral("Closed")).toBool();
            options.number = text(a, "Number");
            // The account's new id is recorded here because transactions and bills can only be
            // attached through this map.
            accountIds.insert(idOf(a, "ID"),
                AccountStore(db).addAccount(money(a, "InitialBalance"), text(a, "Name"), options));
        }
        for (const QJsonObject &p : records(doc, "Payees")) {
            if (!text(p, "Name").isEmpty())
                payeeIds.insert(idOf(p, "ID"), PayeeStore(db).getOrCreatePayee(text(p, "Name")));
        }
        for (const QJsonObject &c : records(doc, "Categories")) {
            // The full name is preferred since it holds the whole path, such as
            // "Utilities:Electric", the form the default categories below are looked up by.
            const QString name = text(c, "FullName").isEmpty() ? text(c, "Name") : text(c, "FullName");
            if (name.isEmpty())
                continue;
            const std::int64_t id = CategoryStore(db).getOrCreateCategory(name);
            categoryIds.insert(idOf(c, "ID"), id);
            const Decimal limit = money(c, "BudgetLimit");
            // A missing limit reads as zero, so a budget is set only for an amount above it.
            if (limit > Decimal(0))
                CategoryStore(db).setCategoryBudget(id, limit, BudgetPeriod::oneMonth);
        }
        for (const QJsonObject &t : records(doc, "Tags")) {
            if (!text(t, "Name").isEmpty())
                tagIds.insert(idOf(t, "ID"), TagStore(db).addTag(text(t, "Name"), idOf(t, "Color")));
        }

        TransactionStore transactions(db);
        for (const QJsonObject &t : records(doc, "Transactions")) {
            const std::optional<std::int64_t> account = mapped(accountIds, t, "AccountID");
            const QDate day = dayOf(t, "Date", shift);
            // A transaction needs a known account and a valid date; without either it is passed
            // over and not counted.
            if (!account || !day.isValid())
                continue;
            NewTransaction values;
            values.accountId = *account;
            values.date = day;
            values.type = fromCode<TransactionType>(static_cast<int>(idOf(t, "Type")));
            values.amount = money(t, "Amount");
            values.payeeId = mapped(payeeIds, t, "PayeeID");
            values.categoryId = mapped(categoryIds, t, "CategoryID");
            values.number = text(t, "Number");
            values.comment = text(t, "Comment");
            values.state = fromCode<TransactionState>(static_cast<int>(idOf(t, "Status")));
            if (values.type == TransactionType::transfer) {
                values.transferAccountId = mapped(accountIds, t, "TransferAccountID");
                // A transfer whose other account was not loaded is dropped whole, because
                // inserting it would leave one end open.
                if (!values.transferAccountId)
                    continue;
                values.transferAmount = money(t, "TransferAmount");
            }
            const std::int64_t id = transactions.addTransaction(values);
            ++result.transactions;
            QList<SplitDraft> lines;
            for (const QJsonValue &v : t.value(QStringLiteral("Splits")).toArray()) {
                const QJsonObject line = v.toObject();
                // A category that cannot be resolved leaves the line uncategorised but keeps its
                // amount, so the lines still add up as in the template.
                lines.append({.categoryId = mapped(categoryIds, line, "CategoryID"),
                    .amount = money(line, "Amount"),
                    .comment = text(line, "Comment")});
            }
            if (!lines.isEmpty())
                transactions.replaceSplits(id, lines, true);
            QList<std::int64_t> tags;
            for (const QJsonValue &v : t.value(QStringLiteral("Tags")).toArray()) {
                // Tag entries are objects that refer to a tag by TagID; those with an unknown tag
                // are left out.
                if (const auto tag = mapped(tagIds, v.toObject(), "TagID"))
                    tags.append(*tag);
            }
            if (!tags.isEmpty())
                transactions.replaceTransactionTags(id, tags, true);
        }

        for (const QJsonObject &b : records(doc, "Bills")) {
            const std::optional<std::int64_t> account = mapped(accountIds, b, "AccountID");
            const QDate next = dayOf(b, "NextDate", shift);
            if (!account || !next.isValid())
                continue;
            ScheduledTransactionsCompanion c;
            c.accountId = *account;
            c.type = idOf(b, "TransactionType");
            c.amount = money(b, "Amount");
            c.payeeId = detail::present(mapped(payeeIds, b, "PayeeID"));
            c.categoryId = detail::present(mapped(categoryIds, b, "CategoryID"));
            // The same rule as for transactions: a scheduled transfer without a known other
            // account is not created.
            if (c.type == tl::code(TransactionType::transfer)) {
                const std::optional<std::int64_t> to = mapped(accountIds, b, "TransferAccountID");
                if (!to)
                    continue;
                c.transferAccountId = detail::present(to);
                c.transferAmount = detail::present(std::optional(money(b, "TransferAmount")));
            }
            // The bill's name stands in for an empty comment, as it is stored nowhere else.
            c.comment = text(b, "Comment").isEmpty() ? text(b, "Name") : text(b, "Comment");
            c.frequencyCode = code(fromCode<FrequencyType>(static_cast<int>(idOf(b, "Frequency"))));
            // The schedule starts at its next date, so both columns get the same shifted day.
            c.anchorDate = next;
            c.nextDate = next;
            const qint64 payments = idOf(b, "NumberOfPayments");
            // Zero or a missing count leaves the remaining payments unset instead of storing a
            // schedule with none left.
            if (payments > 0)
                c.remainingPayments = detail::present(std::optional<std::int64_t>(payments));
            c.automatic = b.value(QStringLiteral("Automatic")).toBool();
            c.reminderLeadDays = idOf(b, "LeadDays");
            ScheduleStore(db).addScheduledTransaction(c);
        }

        // The extras, each skipped when the names it needs are missing.
        std::optional<std::int64_t> checking;
        // Looked up by exact name before the brokerage account is added. If several accounts bear
        // the name, the last one listed is taken.
        for (const Account &a : AccountStore(db).accounts()) {
            if (a.name == QLatin1String("Checking"))
                checking = a.id;
        }
        seedInvestments(db, today, checking);
        const std::pair<const char *, const char *> defaults[]
            = {{"Pacific Gas & Electric", "Utilities:Electric"}, {"Netflix", "Entertainment:Streaming"}};
        for (const auto &[payeeName, categoryName] : defaults) {
            std::optional<std::int64_t> payee, category;
            for (const Payee &p : PayeeStore(db).payees())
                if (p.name == QString::fromUtf8(payeeName))
                    payee = p.id;
            for (const Category &c : CategoryStore(db).categories())
                if (c.name == QString::fromUtf8(categoryName))
                    category = c.id;
            // Both names must exist among the loaded records; a pair with either one missing is
            // passed over.
            if (payee && category)
                PayeeStore(db).setPayeeDefaultCategory(*payee, category);
        }
        if (checking)
            seedReconciliations(db, today, *checking);
        // The transaction count covers the template's rows only, not the funding transfer added
        // with the investments.
        return result;
    });
}

} // namespace tl::db
