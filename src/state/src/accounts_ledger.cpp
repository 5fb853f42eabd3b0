/*
 * Holds the rules behind the accounts list: the view's stored choices, the sorting and sectioning
 * of accounts, and the snapshot with balances, net worth and money styles. accountsLedgerFrom
 * turns the rows that were read into an AccountsLedger and lets balanceLedger fill in the figures.
 * The ledger's sections() then passes its own data to buildAccountSections, which orders the
 * accounts, sorts them into buckets and adds up each section. Apart from balanceLedger, which
 * writes into the ledger it is given, the functions work from their arguments and change no shared
 * state.
 */
#include "tl_state/accounts_ledger.h"

#include "tl_core/enums.h"
#include "tl_l10n/app_localizations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>

namespace tl {
namespace {

// A JSON string literal, quotes and escapes included.
QString jsonText(const QString &text)
{
    // The string is serialised as the sole element of an array and the outer brackets are cut off,
    // so Qt does the escaping. For the text a"b the array is ["a\"b"], and the result is "a\"b".
    QString array = QString::fromUtf8(QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

// Equal sets give equal text, whatever order the keys were inserted in, so unchanged choices are
// written the same way each time.
QString jsonKeys(const std::set<QString> &keys)
{
    QJsonArray array;
    for (const QString &key : keys) // std::set: sorted by text
        array.push_back(key);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Lenient on purpose of reading: a missing or non-array value gives an empty set, and elements
// that are not strings are skipped without dropping the others.
std::set<QString> keysOf(const QJsonValue &value)
{
    std::set<QString> keys;
    if (!value.isArray())
        return keys;
    for (const QJsonValue &element : value.toArray())
        if (element.isString())
            keys.insert(element.toString());
    return keys;
}

// A missing code and an unknown one both give an empty result, so such accounts end up together in
// the "other" section.
std::optional<AccountType> typeOf(std::optional<int> code)
{
    if (!code)
        return std::nullopt;
    return fromCodeOrNull<AccountType>(*code);
}

// An empty uid counts as missing, so a section key does not end at its colon. A group with id 7
// and no uid gets the key "group:7".
QString uidOr(const std::optional<QString> &uid, std::int64_t id)
{
    return uid && !uid->isEmpty() ? *uid : QString::number(id);
}

} // namespace

// ---- the view's choices ---------------------------------------------------------

QString accountGroupByName(AccountGroupBy groupBy)
{
    // These names are written into the stored preferences and matched again by
    // accountGroupByFromName. Changing one would make preferences saved earlier lose their
    // grouping.
    switch (groupBy) {
    case AccountGroupBy::group:
        return QStringLiteral("group");
    case AccountGroupBy::accountType:
        return QStringLiteral("accountType");
    case AccountGroupBy::bank:
        return QStringLiteral("bank");
    case AccountGroupBy::currency:
        return QStringLiteral("currency");
    case AccountGroupBy::none:
        break;
    }
    return QStringLiteral("none");
}

std::optional<AccountGroupBy> accountGroupByFromName(const QString &name)
{
    // Looks the name up by producing each known name in turn, so the two directions cannot drift
    // apart. A grouping missing from kAllGroupings could be written but not read back. The match
    // is case sensitive: "Bank" gives an empty result.
    for (AccountGroupBy g : kAllGroupings)
        if (accountGroupByName(g) == name)
            return g;
    return std::nullopt;
}

QString accountGroupByLabel(const AppLocalizations &texts, AccountGroupBy groupBy)
{
    switch (groupBy) {
    case AccountGroupBy::group:
        return texts.accountsGroupByGroup();
    case AccountGroupBy::accountType:
        return texts.accountsGroupByType();
    case AccountGroupBy::bank:
        return texts.accountsGroupByBank();
    case AccountGroupBy::currency:
        return texts.accountsGroupByCurrency();
    case AccountGroupBy::none:
        break;
    }
    return texts.accountsGroupByNone();
}

QString accountSortById(AccountSortBy sortBy)
{
    return sortBy == AccountSortBy::nameOrder ? kSortIdName : kSortIdMyOrder;
}

AccountSortBy accountSortByFromId(const QJsonValue &value)
{
    // Anything but the exact name-order id, including a missing or non-string value, falls back to
    // the user's own order.
    return value.isString() && value.toString() == kSortIdName ? AccountSortBy::nameOrder
                                                               : AccountSortBy::myOrder;
}

QString accountSortByLabel(const AppLocalizations &texts, AccountSortBy sortBy)
{
    return sortBy == AccountSortBy::nameOrder ? texts.accountsSortName() : texts.accountsSortMyOrder();
}

// Bad input never raises an error. Missing, empty or malformed text, or JSON that is not an
// object, gives the defaults, while most faults in a single field cost only that field.
AccountsViewPrefs AccountsViewPrefs::fromJson(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    AccountsViewPrefs prefs;
    if (object.contains(QStringLiteral("groupBy"))) {
        const QJsonValue groupBy = object.value(QStringLiteral("groupBy"));
        // A groupBy of the wrong type discards everything, but an unknown string only leaves the
        // grouping unset. So {"groupBy":5,"hideZero":true} gives all defaults, while
        // {"groupBy":"x","hideZero":true} keeps hideZero.
        if (!groupBy.isString())
            return {};
        prefs.groupBy = accountGroupByFromName(groupBy.toString());
    }
    prefs.collapsed = keysOf(object.value(QStringLiteral("collapsed")));
    prefs.homeCollapsed = keysOf(object.value(QStringLiteral("homeCollapsed")));
    // Only a JSON true switches a flag on. A missing field, the number 1 or the string "true" all
    // read as off.
    const auto flag = [&](const char *name) { return object.value(QLatin1String(name)) == QJsonValue(true); };
    prefs.showClosed = flag("showClosed");
    prefs.hideZero = flag("hideZero");
    prefs.showAvailable = flag("showAvailable");
    prefs.sortBy = accountSortByFromId(object.value(QStringLiteral("sortBy")));
    return prefs;
}

// The text is assembled by hand, which keeps the fields in this order, whereas a QJsonObject would
// sort them by key. The field names must match those fromJson looks up.
QString AccountsViewPrefs::toJson() const
{
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QString out = QStringLiteral("{");
    // An unset grouping is left out, not written as "none", so that reading it back gives unset
    // again. The comma belongs to this piece, which keeps the JSON valid when the piece is
    // missing.
    if (groupBy)
        out += QStringLiteral("\"groupBy\":") + jsonText(accountGroupByName(*groupBy)) + QLatin1Char(',');
    out += QStringLiteral("\"collapsed\":") + jsonKeys(collapsed);
    out += QStringLiteral(",\"homeCollapsed\":") + jsonKeys(homeCollapsed);
    out += QStringLiteral(",\"showClosed\":") + flag(showClosed);
    out += QStringLiteral(",\"hideZero\":") + flag(hideZero);
    out += QStringLiteral(",\"sortBy\":") + jsonText(accountSortById(sortBy));
    out += QStringLiteral(",\"showAvailable\":") + flag(showAvailable) + QLatin1Char('}');
    return out;
}

// ---- the pure rules ---------------------------------------------------------------

QList<LedgerAccount> accountsInDisplayOrder(const QList<LedgerAccount> &accounts, AccountSortBy sortBy)
{
    // The user's own order is the order the accounts arrive in, so the caller has to supply them
    // already arranged.
    if (sortBy == AccountSortBy::myOrder)
        return accounts;
    // The lowercased name is computed once per account instead of in each comparison. The pointers
    // refer into the accounts argument, which stays unchanged until the copies are made below.
    struct Keyed {
        QString name;
        const LedgerAccount *account;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(accounts.size()));
    for (const LedgerAccount &a : accounts)
        keyed.push_back({a.name.toLower(), &a});
    // Names are compared by character code after lowercasing, not by the rules of a locale. Equal
    // names fall back to the id: "Cash" with id 7 and "cash" with id 3 come out as 3, then 7.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &x, const Keyed &y) {
        const int c = QString::compare(x.name, y.name, Qt::CaseSensitive);
        return c != 0 ? c < 0 : x.account->id < y.account->id;
    });
    QList<LedgerAccount> out;
    out.reserve(accounts.size());
    for (const Keyed &k : keyed)
        out.push_back(*k.account);
    return out;
}

QString accountTypeSectionTitle(const AppLocalizations &texts, std::optional<int> typeCode)
{
    const std::optional<AccountType> type = typeOf(typeCode);
    if (!type)
        return texts.accountsSectionOther();
    // Checking and savings share one title. This split has to agree with the accountType case in
    // buildAccountSections, which sorts accounts into the same sections.
    switch (*type) {
    case AccountType::checking:
    case AccountType::savings:
        return texts.accountsSectionBank();
    case AccountType::cash:
        return texts.accountsSectionCash();
    case AccountType::credit:
        return texts.accountsSectionCredit();
    case AccountType::investment:
        break;
    }
    return texts.accountsSectionInvestment();
}

// A zero limit means there is none, so no figure is given. Otherwise the limit acts as the lowest
// balance allowed: a balance of -120 with a limit of -500 leaves 380, and a balance of 250 with a
// limit of 100 leaves 150.
std::optional<Decimal> availableBalance(const Decimal &balance, const Decimal &limit)
{
    if (limit.isZero())
        return std::nullopt;
    return balance - limit;
}

// Grouping by the user's groups is the default only when at least two of them hold accounts. With
// three groups but all accounts in one, used has size 1 and the type grouping is chosen. Group ids
// that are not in the list do not count, but closed accounts do.
AccountGroupBy defaultGroupBy(const QList<LedgerAccount> &accounts, const QList<LedgerGroup> &groups)
{
    QSet<std::int64_t> ids;
    for (const LedgerGroup &g : groups)
        ids.insert(g.id);
    QSet<std::int64_t> used;
    for (const LedgerAccount &a : accounts)
        if (a.groupId && ids.contains(*a.groupId))
            used.insert(*a.groupId);
    return used.size() < 2 ? AccountGroupBy::accountType : AccountGroupBy::group;
}

// Accounts are ordered once at the start and then dealt into buckets one by one, so each section
// keeps that order without sorting again. Accounts that fit no bucket go to an "other" section,
// which comes last.
QList<AccountSection> buildAccountSections(const QList<LedgerAccount> &accounts,
    const QHash<std::int64_t, LedgerBank> &banks, const QHash<std::int64_t, LedgerCurrency> &currencies,
    const AccountRowFilter &filter, AccountGroupBy groupBy, const QList<LedgerGroup> &groups,
    const AppLocalizations &texts, const QHash<std::int64_t, Decimal> &balances,
    std::optional<std::int64_t> noCurrencyId, AccountSortBy sortBy, const NetWorthSummary &summary)
{
    const QList<LedgerAccount> ordered = accountsInDisplayOrder(accounts, sortBy);
    const QString query = filter.query.trimmed().toLower();

    // The closed and zero tests come before the search, so a search does not bring back an account
    // they hide. The search matches part of the account's name or of its bank's name, ignoring
    // case. An account without a computed balance is tested by its initial balance.
    const auto passes = [&](const LedgerAccount &a) {
        if (a.isClosed && !filter.showClosed)
            return false;
        if (filter.hideZero && balances.value(a.id, a.initialBalance).isZero())
            return false;
        if (query.isEmpty())
            return true;
        if (a.name.toLower().contains(query))
            return true;
        if (a.bankId) {
            const auto bank = banks.constFind(*a.bankId);
            if (bank != banks.cend() && bank->name.toLower().contains(query))
                return true;
        }
        return false;
    };

    QList<AccountSection> out;
    const auto emit
        = [&](QString key, QString name, std::optional<LedgerGroup> group, QList<LedgerAccount> list) {
              AccountSection s {.key = std::move(key), .name = std::move(name), .group = std::move(group)};
              QSet<std::int64_t> currencySet;
              // The total, the unrated currencies and the currency set cover each account of the
              // section, while only those that pass the filter are added to shown. Searching or
              // hiding rows therefore leaves a section's total unchanged.
              for (const LedgerAccount &a : list) {
                  s.total += summary.valueByAccount.value(a.id);
                  if (const auto unrated = summary.unratedCurrencyByAccount.constFind(a.id);
                      unrated != summary.unratedCurrencyByAccount.cend())
                      s.unratedCurrencyIds.insert(*unrated);
                  if (const auto c = a.currencyId ? a.currencyId : noCurrencyId)
                      currencySet.insert(*c);
                  if (passes(a))
                      s.shown.push_back(a);
              }
              // The list may be moved only after the loop that reads it, and has to be in place
              // before keep looks at s.accounts.
              s.accounts = std::move(list);
              // Without conversion, a section in a single currency carries that currency, and one
              // with several is marked as mixed. With conversion neither applies, and sectionStyle
              // falls back to the summary's currency.
              if (!summary.converted && currencySet.size() == 1)
                  s.currencyId = *currencySet.cbegin();
              s.mixed = !summary.converted && currencySet.size() > 1;
              // The "all" section is kept even when empty, and so is any section with a visible
              // row. Without a search, a user's group stays even if it has no accounts, and other
              // sections stay if they have accounts that are merely hidden. During a search,
              // sections without a match disappear.
              const bool keep = s.key == QLatin1String("all") || !s.shown.isEmpty()
                  || (query.isEmpty() && (s.group || !s.accounts.isEmpty()));
              if (keep)
                  out.push_back(std::move(s));
          };

    switch (groupBy) {
    case AccountGroupBy::group: {
        // Maps each group id to its position, so the sections follow the order of groups, not that
        // of the accounts. An account whose group is not in the list lands in rest, like one with
        // no group.
        QHash<std::int64_t, qsizetype> slot;
        QList<QList<LedgerAccount>> buckets(groups.size());
        for (qsizetype i = 0; i < groups.size(); ++i)
            slot.insert(groups[i].id, i);
        QList<LedgerAccount> rest;
        for (const LedgerAccount &a : ordered) {
            const auto at = a.groupId ? slot.constFind(*a.groupId) : slot.cend();
            if (at == slot.cend())
                rest.push_back(a);
            else
                buckets[*at].push_back(a);
        }
        for (qsizetype i = 0; i < groups.size(); ++i)
            emit(QStringLiteral("group:") + uidOr(groups[i].uid, groups[i].id), groups[i].name, groups[i],
                buckets[i]);
        emit(QStringLiteral("other"), texts.accountsSectionOther(), std::nullopt, rest);
        break;
    }
    case AccountGroupBy::accountType: {
        QList<LedgerAccount> bank, cash, credit, investment, other;
        for (const LedgerAccount &a : ordered) {
            const std::optional<AccountType> type = typeOf(a.typeCode);
            if (!type)
                other.push_back(a);
            else if (*type == AccountType::checking || *type == AccountType::savings)
                bank.push_back(a);
            else if (*type == AccountType::cash)
                cash.push_back(a);
            else if (*type == AccountType::credit)
                credit.push_back(a);
            else
                investment.push_back(a);
        }
        emit(QStringLiteral("type:bank"), texts.accountsSectionBank(), std::nullopt, bank);
        emit(QStringLiteral("type:cash"), texts.accountsSectionCash(), std::nullopt, cash);
        emit(QStringLiteral("type:credit"), texts.accountsSectionCredit(), std::nullopt, credit);
        emit(QStringLiteral("type:investment"), texts.accountsSectionInvestment(), std::nullopt, investment);
        emit(QStringLiteral("other"), texts.accountsSectionOther(), std::nullopt, other);
        break;
    }
    case AccountGroupBy::bank: {
        QHash<std::int64_t, QList<LedgerAccount>> buckets;
        // The hash has no useful order, so the bank ids are noted separately, each when its first
        // account turns up.
        QList<std::int64_t> bankIds;
        QList<LedgerAccount> rest;
        for (const LedgerAccount &a : ordered) {
            if (!a.bankId || !banks.contains(*a.bankId)) {
                rest.push_back(a);
                continue;
            }
            if (!buckets.contains(*a.bankId))
                bankIds.push_back(*a.bankId);
            buckets[*a.bankId].push_back(a);
        }
        // Banks are sorted by name ignoring case. Those with equal names keep the order in which
        // their first accounts appeared.
        std::stable_sort(bankIds.begin(), bankIds.end(), [&](std::int64_t x, std::int64_t y) {
            return banks[x].name.toLower() < banks[y].name.toLower();
        });
        for (std::int64_t id : bankIds)
            emit(QStringLiteral("bank:") + uidOr(banks[id].uid, id), banks[id].name, std::nullopt,
                buckets[id]);
        emit(QStringLiteral("other"), texts.accountsSectionOther(), std::nullopt, rest);
        break;
    }
    case AccountGroupBy::currency: {
        // The key is the code, not the id, so two currency rows with ids 3 and 8 that both have
        // the code "EUR" share one section.
        QMap<QString, QList<LedgerAccount>> buckets; // sorted by code
        QList<LedgerAccount> rest;
        for (const LedgerAccount &a : ordered) {
            const std::optional<std::int64_t> id = a.currencyId ? a.currencyId : noCurrencyId;
            const auto currency = id ? currencies.constFind(*id) : currencies.cend();
            if (currency == currencies.cend())
                rest.push_back(a);
            else
                buckets[currency->code].push_back(a);
        }
        for (auto it = buckets.cbegin(); it != buckets.cend(); ++it)
            emit(QStringLiteral("currency:") + it.key(), it.key(), std::nullopt, it.value());
        emit(QStringLiteral("other"), texts.accountsSectionOther(), std::nullopt, rest);
        break;
    }
    case AccountGroupBy::none:
        emit(QStringLiteral("all"), QString(), std::nullopt, ordered);
        break;
    }
    return out;
}

// ---- the snapshot -------------------------------------------------------------

QList<AccountSection> AccountsLedger::sections(AccountGroupBy groupBy, const AccountRowFilter &filter,
    const AppLocalizations &texts, AccountSortBy sortBy) const
{
    return buildAccountSections(
        accounts, banks, currencies, filter, groupBy, groups, texts, balances, noCurrencyId, sortBy, summary);
}

AccountGroupBy AccountsLedger::defaultGrouping() const
{
    return defaultGroupBy(accounts, groups);
}

std::optional<std::int64_t> AccountsLedger::currencyIdOf(const LedgerAccount &account) const
{
    const std::optional<std::int64_t> id = account.currencyId ? account.currencyId : noCurrencyId;
    if (!id)
        return std::nullopt;
    return sameCurrencyIds.value(*id, *id);
}

MoneyStyle AccountsLedger::styleOfCurrency(std::optional<std::int64_t> currencyId) const
{
    // The tl:: prefix is needed: inside the class, the member of the same name hides the free
    // function, and the call would not find it.
    return tl::styleOfCurrency(styles, currencyId, noCurrencyStyle);
}

MoneyStyle AccountsLedger::styleOf(const LedgerAccount &account) const
{
    return styleOfCurrency(currencyIdOf(account));
}

MoneyStyle AccountsLedger::figureStyle() const
{
    return styleOfCurrency(summary.currencyId);
}

MoneyStyle AccountsLedger::sectionStyle(const AccountSection &section) const
{
    return styleOfCurrency(section.currencyId ? section.currencyId : summary.currencyId);
}

bool AccountsLedger::showsEquivalent(const LedgerAccount &account) const
{
    // An equivalent is worth showing only if figures are converted and the account's own currency
    // differs from the one they are converted to.
    return summary.converted && currencyIdOf(account) != summary.currencyId;
}

Decimal AccountsLedger::balanceOf(const LedgerAccount &account) const
{
    return balances.value(account.id, account.initialBalance);
}

// The pointer leads into this ledger's accounts list and is valid only while that list exists
// unchanged. An unknown id gives nullptr.
const LedgerAccount *AccountsLedger::account(std::int64_t id) const
{
    for (const LedgerAccount &a : accounts)
        if (a.id == id)
            return &a;
    return nullptr;
}

// Requires ledger.noCurrencyId and ledger.sameCurrencyIds to be set already, as both go into the
// calculation. It replaces the balances, cash balances, imported counts and summary and leaves the
// rest alone, so it can be run again on an existing ledger when only figures changed.
void balanceLedger(const LedgerInputs &in, AccountsLedger &ledger)
{
    std::vector<AccountInfo> accounts;
    accounts.reserve(std::size_t(in.accounts.size()));
    for (const LedgerAccount &a : in.accounts)
        accounts.push_back(
            {.id = a.id, .name = a.name, .currencyId = a.currencyId, .initialBalance = a.initialBalance});
    const AccountBalances balances = accountBalances(accounts, in.nets, in.holdings,
        {.baseCurrencyId = in.baseCurrencyId,
            .noCurrencyId = ledger.noCurrencyId,
            .rates = in.rates,
            .sameCurrency = ledger.sameCurrencyIds});
    // Without clearing, a repeated run would keep entries for accounts that no longer have a row.
    ledger.balances.clear();
    ledger.cashBalances.clear();
    for (const AccountBalanceRow &row : balances.rows) {
        ledger.balances.insert(row.accountId, row.balance);
        // A cash balance is stored only for accounts with a holdings value: a balance of 1500 with
        // holdings of 1200 leaves 300 in cash. For the others the missing entry itself tells that
        // there is no such split.
        if (row.holdingsValue)
            ledger.cashBalances.insert(row.accountId, row.balance - *row.holdingsValue);
    }
    ledger.importedCounts = in.importedCounts;
    ledger.summary = netWorthSummary(balances, in.rates, ledger.sameCurrencyIds);
}

AccountsLedger accountsLedgerFrom(const LedgerInputs &in)
{
    AccountsLedger ledger;
    ledger.accounts = in.accounts;
    ledger.groups = in.groups;
    for (const LedgerBank &b : in.banks)
        ledger.banks.insert(b.id, b);
    // If several currency rows have the code USD, the lowest id wins, whatever order they come in:
    // with ids 12 and 5 the result is 5.
    std::optional<std::int64_t> usd;
    for (const LedgerCurrency &c : in.currencies) {
        ledger.currencies.insert(c.id, c);
        if (c.code == QLatin1String("USD") && (!usd || c.id < *usd))
            usd = c.id;
    }
    DocumentMoneyStyles styles = documentMoneyStyles(in.currencies, in.baseCurrencyId, in.marks);
    ledger.styles = std::move(styles.byCurrencyId);
    ledger.noCurrencyStyle = std::move(styles.noCurrency);
    // An account without a currency counts in US dollars, else in the base.
    ledger.noCurrencyId = usd ? usd : in.baseCurrencyId;
    ledger.sameCurrencyIds = sameCurrencyIdsOf(in.currencies);
    balanceLedger(in, ledger);
    return ledger;
}

} // namespace tl
