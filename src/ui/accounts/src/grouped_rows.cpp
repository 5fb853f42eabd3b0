/*
 * Turns an accounts ledger and its sections into the flat run of rows that a grouped list shows,
 * with amounts already formatted as text. A section becomes a header, its accounts and a total,
 * and footers for the whole ledger close the run. Row keys are a kind prefix plus a section key or
 * account id, so a row can be found again after the rows are rebuilt. Nothing is kept between
 * calls: folding, grouping and options come in as arguments.
 */
#include "tl_ui_accounts/grouped_rows.h"

#include "tl_l10n/app_localizations.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace tl::ui {
namespace {

QString amountOf(const MoneyStyle &style, const Decimal &amount)
{
    return style.format(amount);
}

// Names the currencies that lack a rate, in order of id because a QSet has no fixed order and the
// text would otherwise change between builds. An id the ledger doesn't know shows as "?", and an
// empty set gives an empty string.
QString unratedText(
    const AppLocalizations &texts, const AccountsLedger &ledger, const QSet<std::int64_t> &ids)
{
    if (ids.isEmpty())
        return {};
    QList<std::int64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList codes;
    for (std::int64_t id : sorted) {
        const auto c = ledger.currencies.constFind(id);
        codes << (c == ledger.currencies.cend() ? QStringLiteral("?") : c->code);
    }
    return texts.accountsIncompleteRate(codes.join(QStringLiteral(", ")));
}

} // namespace

// Shows the last four characters only when there are more: "12345678" becomes "••••5678", while
// "1234" becomes just the dots, as its tail would be the whole number.
QString maskAccountNumber(const QString &number)
{
    const QString dots = QStringLiteral("••••");
    return number.size() > 4 ? dots + number.right(4) : dots;
}

// The account's own address wins over its bank's website. Both are trimmed first, so one made of
// blanks counts as missing; bank may be null.
std::optional<QString> resolveLoginUrl(const LedgerAccount &account, const LedgerBank *bank)
{
    const QString own = account.loginUrl.value_or(QString()).trimmed();
    if (!own.isEmpty())
        return own;
    if (bank && !bank->website.trimmed().isEmpty())
        return bank->website.trimmed();
    return std::nullopt;
}

std::vector<GroupedRow> groupedRows(const AccountsLedger &ledger, const QList<AccountSection> &sections,
    const std::set<QString> &collapsed, const AppLocalizations &texts, const GroupedRowsOptions &options)
{
    std::vector<GroupedRow> rows;
    bool anyShown = false;
    for (const AccountSection &s : sections)
        anyShown = anyShown || !s.shown.isEmpty();
    // Needs both no shown account and a text to say so. Without the text, empty sections still get
    // their header and total.
    const bool noMatch = !anyShown && options.noMatchText;
    if (noMatch) {
        rows.push_back(
            {.kind = GroupedRow::Kind::noMatch, .key = QStringLiteral("n:"), .title = *options.noMatchText});
    } else {
        for (const AccountSection &s : sections) {
            // The section keyed "all" stands for an undivided list: it gets no header or total,
            // and so can't be folded, even if its key is in the collapsed set.
            const bool all = s.key == QLatin1String("all");
            const bool isCollapsed = !all && collapsed.contains(s.key);
            const MoneyStyle style = ledger.sectionStyle(s);
            const QString total = s.mixed ? texts.dashMixedCurrencies() : amountOf(style, s.total);
            if (!all)
                rows.push_back({.kind = GroupedRow::Kind::header,
                    .key = QStringLiteral("h:") + s.key,
                    .sectionKey = s.key,
                    .title = s.name,
                    .amount = total,
                    .negative = !s.mixed && s.total.isNegative(),
                    .count = int(s.shown.size()),
                    .collapsed = isCollapsed,
                    .group = s.group,
                    .hasMenu = options.headerMenus && s.group.has_value()});
            // Leaves out the total row along with the accounts; the header already carries the
            // same amount.
            if (isCollapsed)
                continue;
            for (const LedgerAccount &a : s.shown) {
                GroupedRow row {.kind = GroupedRow::Kind::account,
                    .key = QStringLiteral("r:%1").arg(a.id),
                    .sectionKey = s.key,
                    .title = a.name,
                    .account = a};
                const Decimal balance = ledger.balanceOf(a);
                const MoneyStyle own = ledger.styleOf(a);
                row.amount = amountOf(own, balance);
                row.negative = balance.isNegative();
                row.imported = ledger.importedCounts.value(a.id);
                // Points into the ledger's own bank table and is used only within this pass; it
                // stays null when the account has no bank or the bank's id is unknown.
                const LedgerBank *bank = nullptr;
                if (a.bankId)
                    if (const auto b = ledger.banks.constFind(*a.bankId); b != ledger.banks.cend())
                        bank = &*b;
                // Compact rows stop at name and balance, so the bank, number, login and extra
                // figures stay at their defaults.
                if (!options.compact) {
                    if (bank)
                        row.bankName = bank->name;
                    row.number = a.number;
                    row.hasLogin = resolveLoginUrl(a, bank).has_value();
                    if (const auto cash = ledger.cashBalances.constFind(a.id);
                        cash != ledger.cashBalances.cend()) {
                        const QString amount = amountOf(own, *cash);
                        row.figures.push_back({texts.accountsCashLine(amount), amount});
                    }
                    // An account gets this line only if its limit yields an available balance;
                    // hasAvailable records that for the row.
                    if (options.showAvailable)
                        if (const auto available = availableBalance(balance, a.balanceLimit)) {
                            const QString amount = amountOf(own, *available);
                            row.figures.push_back({texts.accountsAvailableLine(amount), amount});
                            row.hasAvailable = true;
                        }
                    // Written in the ledger's figure style, not the account's own, since it is the
                    // account's value in the summary.
                    if (ledger.showsEquivalent(a)) {
                        const QString amount
                            = amountOf(ledger.figureStyle(), ledger.summary.valueByAccount.value(a.id));
                        row.figures.push_back({texts.accountsEquivalentLine(amount), amount});
                    }
                }
                rows.push_back(std::move(row));
            }
            if (!all)
                rows.push_back({.kind = GroupedRow::Kind::total,
                    .key = QStringLiteral("t:") + s.key,
                    .sectionKey = s.key,
                    .title = texts.accountsTotal(),
                    .amount = total,
                    .negative = !s.mixed && s.total.isNegative(),
                    .bold = true,
                    .unrated = unratedText(texts, ledger, s.unratedCurrencyIds),
                    .group = s.group});
        }
    }
    const MoneyStyle figures = ledger.figureStyle();
    const NetWorthSummary &sum = ledger.summary;
    // Without a single total, assets and liabilities are left out, and the total row below says
    // that the currencies are mixed.
    if (sum.total) {
        rows.push_back({.kind = GroupedRow::Kind::footer,
            .key = QStringLiteral("f:assets"),
            .title = texts.accountsAssets(),
            .amount = amountOf(figures, sum.assets),
            .negative = sum.assets.isNegative()});
        rows.push_back({.kind = GroupedRow::Kind::footer,
            .key = QStringLiteral("f:liabilities"),
            .title = texts.accountsLiabilities(),
            .amount = amountOf(figures, sum.liabilities),
            .negative = sum.liabilities.isNegative()});
    }
    rows.push_back({.kind = GroupedRow::Kind::footer,
        .key = QStringLiteral("f:total"),
        .title = texts.accountsTotal(),
        .amount = sum.total ? amountOf(figures, *sum.total) : texts.dashMixedCurrencies(),
        .negative = sum.total && sum.total->isNegative(),
        .bold = true,
        .unrated = sum.converted ? unratedText(texts, ledger, sum.currenciesWithoutRate) : QString()});
    return rows;
}

} // namespace tl::ui
