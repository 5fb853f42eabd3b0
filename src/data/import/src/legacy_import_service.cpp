/*
 * Turns the text of a legacy export into an import plan and writes such a plan into a document
 * that has no accounts yet. The whole write is one transaction that inserts parents before the
 * rows that point at them, and each step records plan id to row id in a map that later steps look
 * up. Optional links that cannot be resolved are dropped, while links a row cannot do without end
 * the import with an exception. The set of uids already used is shared by the steps of a run, and
 * the payload, reader version and report are stored last, once the trades have added their
 * warnings.
 */
#include "tl_data_import/legacy_import_service.h"

#include "tl_core/enums.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/world_currencies.h"
#include "tl_data_services/investment_service.h"
#include "tl_models/legacy_import/legacy_document.h"
#include "tl_models/legacy_import/legacy_xml.h"
#include "tl_store/app_database.h"
#include "tl_store/budget_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/portfolio_store.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"

#include <QHash>

namespace tl {

namespace {

using IdMap = QHash<std::int64_t, std::int64_t>;
using db::detail::present;

// The lenient lookup: an empty reference and an id missing from the map both give nullopt, so a
// dangling optional link becomes "none" and the import goes on. Use requiredId where the row makes
// no sense without its target.
std::optional<std::int64_t> mapped(const IdMap &map, const PlanRef &ref)
{
    if (!ref)
        return std::nullopt;
    const auto it = map.constFind(*ref);
    return it == map.cend() ? std::nullopt : std::optional<std::int64_t>(*it);
}

// Makes blank and missing text the same thing: "  " becomes none, and " abc " becomes "abc".
std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// Day 1-28 in February, 1-30 in the four short months, else 1-31.
QString fiscalYearStartStored(int month, int day)
{
    // The month is clamped first because the day's upper limit depends on it. Month 2, day 31
    // gives "02-28", and month 13, day 0 gives "12-01". February stops at 28 so that the stored
    // day exists in every year.
    month = std::clamp(month, 1, 12);
    const int last = month == 2 ? 28 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
    day = std::clamp(day, 1, last);
    return QStringLiteral("%1-%2").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
}

struct Required : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The strict counterpart of mapped. The exception is not caught in run, so one unknown id stops
// the whole import and reaches the caller. The text names the kind of row, not the id.
std::int64_t requiredId(const IdMap &map, std::int64_t legacyId, const char *what)
{
    const auto it = map.constFind(legacyId);
    if (it == map.cend())
        throw Required(std::string("import plan names an unknown ") + what);
    return *it;
}

} // namespace

ImportPlan parseLegacyExport(const QString &text)
{
    // The first character decides the reader: text that begins with "<" is read as XML, and
    // everything else goes to the JSON reader, which therefore also gets empty or foreign text.
    const LegacyDocument document
        = legacyTextBeginsWith(text, QLatin1Char('<')) ? readLegacyXml(text) : readLegacyJson(text);
    return mapLegacyDocument(document, {}, text);
}

// Looks at accounts alone, so a document that already has currencies or settings still counts as
// empty; run therefore has to cope with those. The query does not filter on deleted_at, so an
// account marked as deleted still makes the document non-empty.
bool ImportService::isEmptyDocument()
{
    return !db::detail::selectInt(m_db, QStringLiteral("SELECT 1 FROM accounts LIMIT 1")).has_value();
}

// Hands out each uid once per table. If two payees carry the uid "a", the first keeps it and the
// second gets nullopt, so its row is inserted without the plan's uid. The same uid in another
// table is unaffected, since each table has its own set.
std::optional<QString> ImportService::uidFor(const std::optional<QString> &uid, const QString &table)
{
    if (!uid)
        return std::nullopt;
    QSet<QString> &written = m_uidsWritten[table];
    if (written.contains(*uid))
        return std::nullopt;
    written.insert(*uid);
    return uid;
}

ImportResult ImportService::run(const ImportPlan &plan)
{
    if (!isEmptyDocument())
        return {.success = false, .message = msg::importLegacyNotEmpty()};
    // The set is a member and survives a run; without clearing it, a later run on the same service
    // would drop uids that the earlier one had used.
    m_uidsWritten.clear();
    // A copy, because the plan is const and the trades below add warnings to the report.
    ImportReport report = plan.report;

    m_db.transaction([&] {
        db::TableRegistry &t = m_db.tables();
        db::CurrencyStore currencies(m_db);
        IdMap currencyIds, groupIds, bankIds, accountIds, categoryIds, payeeIds, tagIds, investmentIds;
        QHash<std::int64_t, QString> symbols;
        // Assigns the field only when uidFor lets the uid through; otherwise the field stays unset
        // rather than being set to null.
        const auto setUid = [&](auto &field, const std::optional<QString> &uid, const char *table) {
            if (const auto kept = uidFor(uid, QString::fromLatin1(table)))
                field = present(kept);
        };

        for (const PlanCurrency &c : plan.currencies) {
            // An existing currency with the same code is reused as it stands, keeping its own
            // name, symbol and uid. This also joins two plan currencies with one code: the second
            // finds the row the first has just inserted, and both ids map to it.
            if (const auto existing = currencies.lowestCurrencyIdWithCode(c.code)) {
                currencyIds.insert(c.id, *existing);
                continue;
            }
            db::CurrenciesCompanion row;
            row.code = c.code;
            row.name = c.name;
            row.symbol = c.symbol;
            // Only the lookup uses the trimmed upper-case code; the row keeps the code as the plan
            // has it. So " jpy " is looked up as "JPY" and takes its minor digits, while an
            // unknown code gets 2 decimal places.
            const auto world = worldCurrencyByCode(c.code.trimmed().toUpper());
            row.decimalPlaces = world ? world->minorDigits : 2;
            setUid(row.uid, c.uid, "currencies");
            currencyIds.insert(c.id, t.currencies().insert(row));
        }

        if (const auto base = mapped(currencyIds, plan.baseCurrencyId)) {
            const QString key = QStringLiteral("document.defaultCurrencyId");
            // A default currency that is already set wins over the plan's. The plan's is written
            // only when the setting is missing or does not parse as an integer.
            if (!db::detail::parseInteger(m_db.getSetting(key)))
                m_db.setSetting(key, QString::number(*base));
        }
        // Needs both month and day, and leaves any value already stored alone.
        if (plan.fiscalYearMonth && plan.fiscalYearDay) {
            const QString key = QStringLiteral("reports.fiscalYearStart");
            if (!m_db.getSetting(key))
                m_db.setSetting(key, fiscalYearStartStored(*plan.fiscalYearMonth, *plan.fiscalYearDay));
        }

        // Groups and banks come before the accounts, which look up both maps.
        for (const PlanAccountGroup &g : plan.accountGroups) {
            db::AccountGroupsCompanion row;
            row.name = g.name;
            row.sortOrder = g.sortOrder;
            setUid(row.uid, g.uid, "account_groups");
            groupIds.insert(g.id, db::detail::insertStamped(m_db, t.accountGroups(), row));
        }
        for (const PlanBank &b : plan.banks) {
            db::BanksCompanion row;
            row.name = b.name;
            row.address = b.address;
            row.phone = b.phone;
            row.website = b.webAddress;
            row.comment = present(trimmedOrNone(b.comment));
            row.bankNumber = present(trimmedOrNone(b.bankNumber));
            row.swiftCode = present(trimmedOrNone(b.swiftCode));
            row.transferCode = present(trimmedOrNone(b.transferCode));
            setUid(row.uid, b.uid, "banks");
            bankIds.insert(b.id, db::detail::insertStamped(m_db, t.banks(), row));
        }
        for (const PlanAccount &a : plan.accounts) {
            db::AccountsCompanion row;
            row.name = a.name;
            row.number = a.number;
            row.comment = a.comment;
            row.initialBalance = a.initialBalance;
            row.balanceLimit = a.limit;
            row.apr = a.apr;
            row.isClosed = a.closed;
            row.sortOrder = a.sortOrder;
            row.currencyId = present(mapped(currencyIds, a.currencyId));
            row.groupId = present(mapped(groupIds, a.groupId));
            row.bankId = present(mapped(bankIds, a.bankId));
            setUid(row.uid, a.uid, "accounts");
            const std::int64_t id = db::detail::insertStamped(m_db, t.accounts(), row);
            accountIds.insert(a.id, id);
            // The setting's key is built from the uid in the stored row, so the row is read back.
            // The plan's uid would not do: it may be missing, or uidFor may have withheld it as a
            // duplicate.
            if (a.hideReconciled) {
                const QList<db::Account> back = db::selectRows(t.accounts(), QStringLiteral("WHERE id = ?"), {id});
                if (!back.isEmpty() && back.first().uid)
                    m_db.setSetting(QStringLiteral("register.hideReconciled.") + *back.first().uid,
                        QStringLiteral("true"));
            }
        }
        // Categories come before the payees, whose default category is looked up in categoryIds.
        for (const PlanCategory &c : plan.categories) {
            db::CategoriesCompanion row;
            row.name = c.name;
            row.budgetLimit = c.budgetLimit;
            row.budgetPeriod = present(c.budgetPeriod);
            row.notes = present(trimmedOrNone(c.comment));
            row.code = present(trimmedOrNone(c.code));
            // A VAT of zero is stored as no VAT at all, so the two cannot be told apart
            // afterwards.
            row.vat = present(c.vat.isZero() ? std::nullopt : std::optional<Decimal>(c.vat));
            setUid(row.uid, c.uid, "categories");
            categoryIds.insert(c.id, db::detail::insertStamped(m_db, t.categories(), row));
        }
        for (const PlanPayee &p : plan.payees) {
            db::PayeesCompanion row;
            row.name = p.name;
            row.comment = p.comment;
            row.isActive = p.isActive;
            row.defaultCategoryId = present(mapped(categoryIds, p.defaultCategoryId));
            row.street = present(trimmedOrNone(p.street));
            row.city = present(trimmedOrNone(p.city));
            row.state = present(trimmedOrNone(p.state));
            row.zip = present(trimmedOrNone(p.zip));
            row.country = present(trimmedOrNone(p.country));
            row.homePhone = present(trimmedOrNone(p.homePhone));
            row.workPhone = present(trimmedOrNone(p.workPhone));
            row.mobilePhone = present(trimmedOrNone(p.mobilePhone));
            row.email = present(trimmedOrNone(p.email));
            row.website = present(trimmedOrNone(p.website));
            setUid(row.uid, p.uid, "payees");
            payeeIds.insert(p.id, db::detail::insertStamped(m_db, t.payees(), row));
        }
        for (const PlanTag &g : plan.tags) {
            db::TagsCompanion row;
            row.name = g.name;
            row.color = g.color;
            setUid(row.uid, g.uid, "tags");
            tagIds.insert(g.id, db::detail::insertStamped(m_db, t.tags(), row));
        }

        // Runs after accounts, categories, payees and tags, because a transaction can point at all
        // four. With every account already inserted, a transfer can name one that comes later in
        // the plan. Only the transaction's own account is required; an unknown payee, category or
        // transfer account is left empty.
        for (const PlanTransaction &x : plan.transactions) {
            db::TransactionsCompanion row;
            row.accountId = requiredId(accountIds, x.accountId, "account");
            row.date = x.date;
            row.type = x.type;
            row.state = x.state;
            row.amount = x.amount;
            row.payeeId = present(mapped(payeeIds, x.payeeId));
            row.categoryId = present(mapped(categoryIds, x.categoryId));
            row.number = x.number;
            row.comment = x.comment;
            row.transferNumber = present(trimmedOrNone(x.transferNumber));
            row.transferAccountId = present(mapped(accountIds, x.transferAccountId));
            row.transferAmount = present(x.transferAmount);
            row.transferState
                = present(x.transferState ? std::optional<std::int64_t>(*x.transferState) : std::nullopt);
            setUid(row.uid, x.uid, "transactions");
            const std::int64_t id = db::detail::insertStamped(m_db, t.transactions(), row);
            // Split lines and tag links need the new row's id, so they follow the insert. A split
            // with an unknown category is kept without it, whereas an unknown tag gets no link, as
            // a link has nothing else to hold.
            for (const PlanSplit &s : x.splits) {
                db::TransactionSplitsCompanion line;
                line.transactionId = id;
                line.categoryId = present(mapped(categoryIds, s.categoryId));
                line.transferAccountId = present(mapped(accountIds, s.transferAccountId));
                line.amount = s.amount;
                line.comment = s.comment;
                t.transactionSplits().insert(line);
            }
            for (const std::int64_t tag : x.tagIds) {
                if (const auto tagId = mapped(tagIds, tag)) {
                    db::TransactionTagsCompanion link;
                    link.transactionId = id;
                    link.tagId = *tagId;
                    t.transactionTags().insert(link);
                }
            }
        }

        // The main portfolio is ensured only when there is a bill to put in it, so a plan without
        // bills does not touch portfolios here.
        if (!plan.bills.isEmpty()) {
            const std::int64_t portfolio = db::PortfolioStore(m_db).ensureMainPortfolio();
            db::ScheduleStore schedules(m_db);
            for (const PlanBill &b : plan.bills) {
                const auto account = mapped(accountIds, b.accountId);
                // A bill whose account is unknown is skipped without a warning, unlike a
                // transaction, which would stop the import.
                if (!account)
                    continue;
                QList<db::SplitDraft> lines;
                // A bill's split lines and tags get no rows of their own. They are gathered with
                // their ids already mapped, then encoded together into the row's children field
                // below.
                for (const PlanSplit &s : b.splits)
                    lines.append({.categoryId = mapped(categoryIds, s.categoryId),
                        .transferAccountId = mapped(accountIds, s.transferAccountId),
                        .amount = s.amount,
                        .comment = s.comment,
                        .f = trimmedOrNone(s.amountExpression),
                        .g = trimmedOrNone(s.transferAmountExpression)});
                QList<std::int64_t> tags;
                for (const std::int64_t tag : b.tagIds)
                    if (const auto tagId = mapped(tagIds, tag))
                        tags.append(*tagId);
                db::ScheduledTransactionsCompanion row;
                row.portfolioId = portfolio;
                row.accountId = *account;
                row.type = b.type;
                row.amount = b.amount;
                row.frequencyCode = b.frequency;
                // The schedule is anchored at the bill's next due date, so both dates start out
                // equal and earlier occurrences are not carried over.
                row.anchorDate = b.nextDate;
                row.nextDate = b.nextDate;
                row.payeeId = present(mapped(payeeIds, b.payeeId));
                row.categoryId = present(mapped(categoryIds, b.categoryId));
                row.transferAccountId = present(mapped(accountIds, b.transferAccountId));
                row.transferAmount = present(b.transferAmount);
                row.comment = b.comment;
                row.remainingPayments = present(b.remainingPayments);
                row.automatic = b.automatic;
                row.reminderLeadDays = b.leadDays;
                row.children = present(schedules.encodeScheduleLines(lines, tags));
                row.amountExpression = present(b.amountExpression);
                row.transferAmountExpression = present(b.transferAmountExpression);
                db::detail::insertStamped(m_db, t.scheduledTransactions(), row);
            }
        }

        // Both currencies are required, since a rate without one of them has no meaning. An
        // unknown id on either side ends the import.
        for (const PlanExchangeRate &r : plan.exchangeRates) {
            db::ExchangeRatesCompanion row;
            row.date = r.date;
            row.fromCurrencyId = requiredId(currencyIds, r.sourceCurrencyId, "currency");
            row.toCurrencyId = requiredId(currencyIds, r.targetCurrencyId, "currency");
            row.rate = r.rate;
            setUid(row.uid, r.uid, "exchange_rates");
            currencies.upsertExchangeRate(row);
        }

        db::InvestmentStore investments(m_db);
        for (const PlanInvestment &i : plan.investments) {
            db::InvestmentsCompanion row;
            row.name = i.name;
            row.symbol = i.symbol;
            row.type = i.type;
            row.currencyId = present(mapped(currencyIds, i.currencyId));
            row.comment = i.comment;
            row.quoteProvider = i.quoteProvider;
            row.divideBy100 = i.divideBy100;
            row.autoDownload = i.autoDownload;
            setUid(row.uid, i.uid, "investments");
            const std::int64_t id = db::detail::insertStamped(m_db, t.investments(), row);
            investmentIds.insert(i.id, id);
            // Keyed by the new row id, not the plan's id, because the trades below look the symbol
            // up after mapping the investment.
            symbols.insert(id, i.symbol);
            for (const PlanInvestmentPrice &p : i.prices) {
                db::InvestmentPricesCompanion price;
                price.investmentId = id;
                price.date = p.date;
                price.price = p.price;
                price.change = p.change;
                price.open = p.open;
                price.volume = p.volume;
                price.pe = p.pe;
                price.eps = p.eps;
                price.divYield = p.divYield;
                price.week52Low = p.week52Low;
                price.week52High = p.week52High;
                investments.upsertInvestmentPrice(price);
            }
        }

        db::InvestmentService trades(m_db);
        // Trades come after accounts, currencies, rates and investments, because planCash works
        // out the cash side from what is already in the document. That plan decides which of the
        // currency fields the trade needs before it is added.
        for (const PlanInvestmentTransaction &x : plan.investmentTransactions) {
            const std::int64_t investment = requiredId(investmentIds, x.investmentId, "investment");
            const std::int64_t account = requiredId(accountIds, x.accountId, "account");
            const auto kind = fromCode<InvestmentTransactionType>(x.type);
            const db::TradeCashPlan cash
                = trades.planCash(account, x.commission, x.count, x.dividend, investment, x.price, kind);
            db::NewTrade trade {.accountId = account,
                .date = x.date,
                .investmentId = investment,
                .symbol = symbols.value(investment),
                .type = kind,
                .count = x.count,
                .price = x.price,
                .commission = x.commission,
                .dividend = x.dividend};
            // A trade in one currency, or one that moves no cash, needs no conversion and skips
            // this block.
            if (cash.crossCurrency && !cash.cashEffect.isZero()) {
                // Without a rate the security's amount would land as the
                // account's own: booked unconverted instead, and said so.
                if (!cash.convertedCash) {
                    trade.allowUnconverted = true;
                    report.warnings.append(QStringLiteral("Trade of %1 on %2 crosses currencies without an "
                                                          "exchange rate — booked unconverted")
                            .arg(trade.symbol.isEmpty() ? QStringLiteral("a security") : trade.symbol,
                                x.date.toString(Qt::ISODate)));
                } else if (cash.convertedCash->rounded(cash.accountDecimalPlaces.value_or(2)) > Decimal(0)) {
                    trade.cashAmount = *cash.convertedCash;
                } else {
                    trade.allowUnconverted = true;
                }
            }
            const auto added = trades.addInvestmentTransaction(trade);
            // The store reports a refusal as a value, so it is turned into an exception here;
            // otherwise the import would finish with a trade missing.
            if (!added)
                throw db::StoreStateFailure(added.error(), QStringLiteral("a trade of the import plan"));
        }

        db::BudgetStore budgets(m_db);
        for (const PlanBudgetLimitEntry &b : plan.budgetLimits) {
            db::BudgetLimitHistoryCompanion row;
            row.categoryId = requiredId(categoryIds, b.categoryId, "category");
            row.month = b.month;
            row.limit = b.limit;
            budgets.upsertBudgetLimitHistory(row);
        }

        // Written in the same transaction as the rows, so the kept payload belongs to the data
        // beside it. The report has to be serialised after the trades, or the warnings they add
        // would be missing from the stored copy.
        m_db.setSetting(QString::fromLatin1(kLegacyPayloadKey), plan.rawPayload);
        m_db.setSetting(QString::fromLatin1(kLegacyReaderVersionKey), QStringLiteral("2"));
        m_db.setSetting(QString::fromLatin1(kLegacyReportKey), report.toJson());
    });
    return {.success = true, .message = std::nullopt, .report = report};
}

} // namespace tl
