#include "tl_state/global_search.h"

#include "tl_core/enums.h"
#include "tl_core/money/amount_text.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"

#include <algorithm>

namespace tl {

SearchCorpus readSearchCorpus(db::AppDatabase &db, std::int64_t portfolioId)
{
    SearchCorpus corpus;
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
    for (const QList<db::Account> &list : {accounts.accounts(), accounts.deletedAccounts()}) {
        for (const db::Account &account : list) {
            corpus.accountNames.insert(account.id, account.name);
            if (account.currencyId)
                corpus.accountMoney.insert(account.id, currencyMoney.value(*account.currencyId));
        }
    }
    for (const db::Investment &investment : db::InvestmentStore(db).investments()) {
        corpus.holdings.append({investment.id, investment.symbol, investment.name,
            investment.symbol.toLower() + u'\n' + investment.name.toLower()});
    }

    db::TransactionStore transactions(db);
    QHash<std::int64_t, QList<std::int32_t>> splitSlots;
    QSet<std::int64_t> withSplits;
    for (const db::TransactionSplit &split : transactions.splits()) {
        withSplits.insert(split.transactionId);
        if (split.categoryId) {
            const std::int32_t slot = categorySlotOf.value(*split.categoryId, -1);
            if (slot >= 0)
                splitSlots[split.transactionId].append(slot);
        }
    }
    const QList<db::Transaction> rows = transactions.allTransactions();
    corpus.rows.reserve(static_cast<std::size_t>(rows.size()));
    const std::int64_t transferCode = tl::code(TransactionType::transfer);
    for (const db::Transaction &t : rows) {
        SearchCorpus::Row row;
        row.id = t.id;
        row.accountId = t.accountId;
        row.transferAccountId = t.transferAccountId.value_or(0);
        row.payeeSlot = t.payeeId ? payeeSlotOf.value(*t.payeeId, -1) : -1;
        row.categorySlot = t.categoryId ? categorySlotOf.value(*t.categoryId, -1) : -1;
        auto day = daySlotOf.constFind(t.date.toJulianDay());
        if (day == daySlotOf.cend()) {
            day = daySlotOf.insert(t.date.toJulianDay(), static_cast<std::int32_t>(corpus.days.size()));
            corpus.days.push_back(t.date);
        }
        row.daySlot = *day;
        row.splitBegin = static_cast<std::int32_t>(corpus.splitCategorySlots.size());
        if (const auto lines = splitSlots.constFind(t.id); lines != splitSlots.cend())
            corpus.splitCategorySlots.insert(corpus.splitCategorySlots.end(), lines->begin(), lines->end());
        row.splitEnd = static_cast<std::int32_t>(corpus.splitCategorySlots.size());
        row.hasSplits = withSplits.contains(t.id);
        row.transfer = t.type == transferCode;
        row.state = t.state;
        row.date = t.date;
        row.amount = t.amount;
        row.amountAbs = t.amount.abs();
        row.comment = t.comment;
        row.commentLower = t.comment.toLower();
        row.numberLower = t.number.toLower();
        corpus.rows.push_back(std::move(row));
    }
    return corpus;
}

namespace {

template<class T> std::vector<char> matching(const std::vector<T> &slots, const QString &query)
{
    std::vector<char> out(slots.size(), 0);
    for (std::size_t i = 0; i < slots.size(); ++i)
        out[i] = slots[i].lower.contains(query);
    return out;
}

} // namespace

TransactionSearch searchTransactions(const SearchCorpus &corpus, const QString &query, int limit,
    const QSet<std::int64_t> &accountIds, const AtelioDateFormat &dateFormat, const NumberMarks &marks)
{
    TransactionSearch out;
    const std::optional<Decimal> amount = parseAmountQuery(query, marks);
    const std::optional<Decimal> amountAbs = amount ? std::optional(amount->abs()) : std::nullopt;
    const std::vector<char> payeeMatch = matching(corpus.payeeSlots, query);
    const std::vector<char> categoryMatch = matching(corpus.categorySlots, query);
    std::vector<char> dayMatch(corpus.days.size(), 0);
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
        if (!scoped(row.accountId) && !scoped(row.transferAccountId))
            continue;
        bool hit = (row.payeeSlot >= 0 && payeeMatch[static_cast<std::size_t>(row.payeeSlot)])
            || (row.categorySlot >= 0 && categoryMatch[static_cast<std::size_t>(row.categorySlot)])
            || row.commentLower.contains(query) || row.numberLower.contains(query);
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
