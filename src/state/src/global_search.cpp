/*
 * Searches transactions in memory, in two steps. readSearchCorpus reads the database into a corpus
 * where each payee, category and distinct day has a slot, and rows refer to slots by index.
 * searchTransactions then tests the query once for each slot, and a row mostly looks up its slots'
 * answers. The corpus holds its texts in lower case, so the query has to come in lower case too.
 * Hits are indexes into the corpus's rows and mean nothing for another corpus.
 */
#include "tl_state/global_search.h"

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/money/amount_text.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/payee_store.h"
#include "tl_schema/converters.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

#include <algorithm>

namespace tl {

SearchCorpus readSearchCorpus(db::AppDatabase &db, std::int64_t portfolioId)
{
    SearchCorpus corpus;
    // From database id, or Julian day, to the index in the matching slot vector; needed only while
    // the corpus is read.
    QHash<std::int64_t, std::int32_t> payeeSlotOf, categorySlotOf, daySlotOf;
    for (const db::Payee &payee : db::PayeeStore(db).payees()) {
        payeeSlotOf.insert(payee.id, static_cast<std::int32_t>(corpus.payeeSlots.size()));
        corpus.payeeSlots.push_back({payee.id, payee.name, payee.name.toLower()});
        corpus.payees.append({payee.id, payee.name, payee.name.toLower(), payee.isActive});
    }
    for (const db::Category &category : db::CategoryStore(db).categories()) {
        categorySlotOf.insert(category.id, static_cast<std::int32_t>(corpus.categorySlots.size()));
        corpus.categorySlots.push_back({category.id, category.name, category.name.toLower()});
    }
    QHash<std::int64_t, SearchCorpus::Money> currencyMoney;
    for (const db::Currency &currency : db::CurrencyStore(db).currencies())
        currencyMoney.insert(currency.id, {currency.symbol, static_cast<int>(currency.decimalPlaces)});
    db::AccountStore accounts(db);
    for (const db::Account &account : accounts.accountsInPortfolio(portfolioId)) {
        corpus.accounts.append({account.id, account.name, account.name.toLower(), true});
        corpus.accountIds.insert(account.id);
    }
    // Names and currencies come from the wider lists, deleted accounts included, because the
    // transactions read below are not limited to the portfolio and may refer to an account outside
    // it.
    for (const QList<db::Account> &list : {accounts.accounts(), accounts.deletedAccounts()}) {
        for (const db::Account &account : list) {
            corpus.accountNames.insert(account.id, account.name);
            if (account.currencyId)
                corpus.accountMoney.insert(account.id, currencyMoney.value(*account.currencyId));
        }
    }
    for (const db::Investment &investment : db::InvestmentStore(db).investments()) {
        // The line break keeps a query from matching across the end of the symbol and the start of
        // the name: "AB" and "Cd" give "ab\ncd", which "abc" does not match.
        corpus.holdings.append({investment.id, investment.symbol, investment.name,
            investment.symbol.toLower() + u'\n' + investment.name.toLower()});
    }

    // Narrow reads of the two big tables: only the columns the corpus keeps,
    // straight into its rows, never a full row of each. A row the store's
    // list would leave out as unreadable (NULL where a value is required, an
    // amount that is no number) is left out here too.
    db::Connection &c = db.connection();
    QHash<std::int64_t, QList<std::int32_t>> splitSlots;
    // Kept apart from splitSlots, since a split line without a known category adds no slot but
    // still makes its transaction one with splits.
    QSet<std::int64_t> withSplits;
    {
        db::Statement lines = c.prepare("SELECT transaction_id, category_id, amount FROM transaction_splits "
                                        "WHERE transaction_id IS NOT NULL AND amount IS NOT NULL "
                                        "AND comment IS NOT NULL");
        while (lines.step()) {
            if (!Decimal::tryParse(lines.columnUtf8(2)))
                continue;
            const std::int64_t transaction = lines.columnInt64(0);
            withSplits.insert(transaction);
            if (const std::optional<std::int64_t> category = lines.columnOptionalInt64(1)) {
                const std::int32_t slot = categorySlotOf.value(*category, -1);
                if (slot >= 0)
                    splitSlots[transaction].append(slot);
            }
        }
    }
    {
        // Sized first: a vector of these rows that grows while it fills moves
        // every row into fresh pages at each step.
        db::Statement count = c.prepare("SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL");
        // Only a size for the reserve: the count includes rows that the conditions and checks
        // below leave out.
        if (count.step())
            corpus.rows.reserve(static_cast<std::size_t>(count.columnInt64(0)));
    }
    // The columns are read by position, so their order and the numbers below have to change
    // together: 7 is the amount, 10 the transfer account and 11 the transfer amount.
    db::Statement rows = c.prepare(
        "SELECT id, account_id, date, type, state, payee_id, category_id, amount, number, comment, "
        "transfer_account_id, transfer_amount FROM transactions WHERE deleted_at IS NULL "
        "AND account_id IS NOT NULL AND date IS NOT NULL AND type IS NOT NULL AND state IS NOT NULL "
        "AND amount IS NOT NULL AND number IS NOT NULL AND comment IS NOT NULL");
    const std::int64_t transferCode = tl::code(TransactionType::transfer);
    while (rows.step()) {
        std::optional<Decimal> amount = Decimal::tryParse(rows.columnUtf8(7));
        // The transfer amount is checked but not kept. NULL is allowed there, while text that is
        // no number leaves the row out and counts it as unreadable.
        if (!amount || (!rows.isNull(11) && !Decimal::tryParse(rows.columnUtf8(11)))) {
            ++corpus.unreadableRows;
            continue;
        }
        // One stored day out of range leaves out its row, not the search.
        QDate date;
        try {
            date = db::CalendarDayConverter::fromSql(rows.columnInt64(2));
        } catch (const FormatFailure &) {
            ++corpus.unreadableRows;
            continue;
        }
        SearchCorpus::Row row;
        row.id = rows.columnInt64(0);
        row.accountId = rows.columnInt64(1);
        // 0 stands for no transfer account, and the search treats it as out of scope.
        row.transferAccountId = rows.columnOptionalInt64(10).value_or(0);
        const std::optional<std::int64_t> payee = rows.columnOptionalInt64(5);
        // -1 means no payee, or one without a slot; the search tests for it before it indexes. The
        // category below follows the same rule.
        row.payeeSlot = payee ? payeeSlotOf.value(*payee, -1) : -1;
        const std::optional<std::int64_t> category = rows.columnOptionalInt64(6);
        row.categorySlot = category ? categorySlotOf.value(*category, -1) : -1;
        row.date = date;
        // Rows of one day share a slot, so 1,000 rows spread over 30 days leave the search 30
        // dates to format.
        auto day = daySlotOf.constFind(row.date.toJulianDay());
        if (day == daySlotOf.cend()) {
            // The size before the push is the index the new day gets, so the insert has to come
            // first.
            day = daySlotOf.insert(row.date.toJulianDay(), static_cast<std::int32_t>(corpus.days.size()));
            corpus.days.push_back(row.date);
        }
        row.daySlot = *day;
        // The row's split categories are the half-open range from splitBegin to splitEnd in one
        // shared vector. A first row with two gets 0 to 2, a next one with none 2 to 2, and a
        // third with one 2 to 3.
        row.splitBegin = static_cast<std::int32_t>(corpus.splitCategorySlots.size());
        if (const auto lines = splitSlots.constFind(row.id); lines != splitSlots.cend())
            corpus.splitCategorySlots.insert(corpus.splitCategorySlots.end(), lines->begin(), lines->end());
        row.splitEnd = static_cast<std::int32_t>(corpus.splitCategorySlots.size());
        row.hasSplits = withSplits.contains(row.id);
        row.transfer = rows.columnInt64(3) == transferCode;
        row.state = rows.columnInt64(4);
        // Has to come before the next line, which moves the amount away.
        row.amountAbs = amount->abs();
        row.amount = std::move(*amount);
        row.comment = rows.columnText(9);
        row.commentLower = row.comment.toLower();
        row.numberLower = rows.columnText(8).toLower();
        corpus.rows.push_back(std::move(row));
    }
    return corpus;
}

namespace {

// One flag for each slot, in slot order, so that a slot index from a row also indexes the result.
template<class T> std::vector<char> matching(const std::vector<T> &slots, const QString &query)
{
    std::vector<char> out(slots.size(), 0);
    for (std::size_t i = 0; i < slots.size(); ++i)
        out[i] = slots[i].lower.contains(query);
    return out;
}

} // namespace

// Counts every match in `total` but keeps at most `limit` of them, the first in corpus order: 12
// matches with a limit of 5 give a total of 12 and five hits. An empty query matches every row in
// scope, as any text contains it.
TransactionSearch searchTransactions(const SearchCorpus &corpus, const QString &query, int limit,
    const QSet<std::int64_t> &accountIds, const AtelioDateFormat &dateFormat, const NumberMarks &marks)
{
    TransactionSearch out;
    const std::optional<Decimal> amount = parseAmountQuery(query, marks);
    // The sign is dropped on both sides, so a query read as -12.50 finds 12.50 as well.
    const std::optional<Decimal> amountAbs = amount ? std::optional(amount->abs()) : std::nullopt;
    const std::vector<char> payeeMatch = matching(corpus.payeeSlots, query);
    const std::vector<char> categoryMatch = matching(corpus.categorySlots, query);
    std::vector<char> dayMatch(corpus.days.size(), 0);
    // With the year first, the ISO text alone is tested.
    const bool shortDates = dateFormat.order() != DateOrder::yearFirst;
    for (std::size_t i = 0; i < corpus.days.size(); ++i) {
        const QDate day = corpus.days[i];
        dayMatch[i] = AtelioDateFormat::iso(day).contains(query)
            || (shortDates && dateFormat.shortText(day).contains(query));
    }
    // The few accounts of the portfolio, looked up once each.
    QHash<std::int64_t, bool> inScope;
    const auto scoped = [&](std::int64_t id) {
        if (id == 0)
            return false;
        auto it = inScope.constFind(id);
        if (it == inScope.cend())
            it = inScope.insert(id, accountIds.contains(id));
        return *it;
    };
    for (std::size_t i = 0; i < corpus.rows.size(); ++i) {
        const SearchCorpus::Row &row = corpus.rows[i];
        // Either side puts a transfer in scope, so one arriving from an account outside
        // `accountIds` is found too.
        if (!scoped(row.accountId) && !scoped(row.transferAccountId))
            continue;
        bool hit = (row.payeeSlot >= 0 && payeeMatch[static_cast<std::size_t>(row.payeeSlot)])
            || (row.categorySlot >= 0 && categoryMatch[static_cast<std::size_t>(row.categorySlot)])
            || row.commentLower.contains(query) || row.numberLower.contains(query);
        // Walks the split categories only while nothing has matched, and stops at the first that
        // does.
        for (std::int32_t s = row.splitBegin; !hit && s < row.splitEnd; ++s)
            hit = categoryMatch[static_cast<std::size_t>(corpus.splitCategorySlots[static_cast<std::size_t>(s)])];
        hit = hit || (row.daySlot >= 0 && dayMatch[static_cast<std::size_t>(row.daySlot)]);
        hit = hit || (amountAbs && *amountAbs == row.amountAbs);
        if (!hit)
            continue;
        ++out.total;
        if (out.hits.size() < limit)
            out.hits.append(static_cast<qsizetype>(i));
    }
    return out;
}

} // namespace tl
