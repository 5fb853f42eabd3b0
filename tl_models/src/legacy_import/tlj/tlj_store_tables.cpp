/*
 * Holds the tables that tell the store walker which bytes to expect. buildEntries lists the
 * entries in file order, and their steps name a collection variant, a single value, a rates pass
 * or a uid pass; the field lists for these come from the other tables. Order is the format here:
 * moving, adding or dropping a field or step shifts the reading of what follows. The tables are
 * built on first use and then shared as constants, and a single or entity name that is not found
 * raises std::logic_error.
 */
#include "tl_models/legacy_import/tlj/tlj_store.h"

#include <stdexcept>

namespace tl {
namespace {

using T = TljType;

TljField f(const char *name, TljType type) { return {QString::fromLatin1(name), type}; }
// The field keeps its place and width in the data, but its value is dropped after reading.
// Deleting such a field from a table would misalign the rest.
TljField gone(const char *name, TljType type)
{
    TljField out = f(name, type);
    out.discard = true;
    return out;
}
// The inner fields describe one item. With T::list a count comes first in the data; with T::each
// the items already exist and no count is read.
TljField nested(const char *name, TljType type, TljFieldList fields)
{
    TljField out = f(name, type);
    out.fields = std::move(fields);
    return out;
}
// Lists Transaction variants to apply to the transaction held inside a record, which sits under
// "txn".
TljField pass(QStringList variants)
{
    TljField out = f("txn", T::txnPass);
    out.variants = std::move(variants);
    return out;
}
TljFieldList strs(std::initializer_list<const char *> names)
{
    TljFieldList out;
    for (const char *n : names)
        out.push_back(f(n, T::str));
    return out;
}
TljFieldList dbls(std::initializer_list<const char *> names)
{
    TljFieldList out;
    for (const char *n : names)
        out.push_back(f(n, T::dbl));
    return out;
}

// Each variant map splits a record into the pieces in which the store holds it: base comes with
// the record count, the numbered ones are later passes over the same records. Variants are looked
// up by name, so their order in the map has no effect, whereas the order of fields within one is
// the byte order.
std::vector<TljEntity> buildEntities()
{
    std::vector<TljEntity> out;
    // With empty texts the base takes 27 bytes per account: three 4-byte ids, an 8-byte balance,
    // three one-byte string lengths and a boolean, which is stored in 4 bytes.
    out.push_back({QStringLiteral("Account"), QStringLiteral("AccountRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("name", T::str), f("initialBalance", T::dbl), f("groupId", T::id),
                 f("bankId", T::id), f("number", T::str), f("comment", T::str), f("closed", T::boolean)}},
            {QStringLiteral("2"), {f("currencyId", T::id)}}, {QStringLiteral("3"), {f("hideReconciled", T::boolean)}},
            {QStringLiteral("4"),
                {f("directConnectEnabled", T::boolean), f("fipId", T::u32),
                    gone("userId(hex-encoded str)", T::str), gone("password(hex-encoded str)", T::str)}},
            {QStringLiteral("5"), {f("ofxAppId", T::u32)}}, {QStringLiteral("6"), {f("limit", T::dbl), f("apr", T::dbl)}},
            {QStringLiteral("7"), {f("syncEnabled", T::boolean)}}}});
    out.push_back({QStringLiteral("AccountGroup"), QStringLiteral("AccountGroupRecord"), false,
        {{QStringLiteral("base"), {f("id", T::id), f("name", T::str)}}}});
    out.push_back({QStringLiteral("Bank"), QStringLiteral("BankRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("name", T::str), f("webAddress", T::str), f("address", T::str), f("comment", T::str)}},
            {QStringLiteral("2"), strs({"bankNumber", "swiftCode", "transferCode"})},
            {QStringLiteral("3"), {f("phone", T::str), f("fipId", T::u32)}}}});
    // The one entity here with a signed record count, which the flag after the record name
    // switches on.
    out.push_back({QStringLiteral("Category"), QStringLiteral("CategoryRecord"), true,
        {{QStringLiteral("base"), {f("id", T::id), f("fullName", T::str), f("comment", T::str)}},
            {QStringLiteral("2"), {f("budgetLimit", T::dbl)}},
            {QStringLiteral("3"), {f("vat", T::dbl), f("code", T::str)}},
            {QStringLiteral("4"), {f("budgetPeriod", T::i32), f("budgetForSubcategories", T::boolean)}}}});
    // The base keeps a street under its own key and variant 2 reads "address.street" separately,
    // so the second does not overwrite the first.
    out.push_back({QStringLiteral("Payee"), QStringLiteral("PayeeRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("name", T::str), f("street(address.street)", T::str), f("comment", T::str)}},
            {QStringLiteral("2"),
                strs({"address.street", "address.city", "address.state", "address.zip", "address.country",
                    "address.homePhone", "address.workPhone", "address.mobilePhone", "address.fax", "address.pager",
                    "address.email", "address.webSite", "address.comment"})},
            {QStringLiteral("3"), {f("state", T::i32)}}}});
    // The base ends with the list of splits, and variants 4, 5, 7 and 11 add fields to those same
    // splits by T::each. Without splits the base takes 46 bytes when both texts are empty, and
    // each split adds 12. The base date and the date of variant 8 have different keys, so a record
    // can hold both.
    out.push_back({QStringLiteral("Transaction"), QStringLiteral("TransactionRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("number", T::str), f("date(ctime)", T::ctime), f("payeeId", T::id),
                 f("categoryId", T::id), f("accountId", T::id), f("transferAccountId", T::id), f("amount", T::dbl),
                 f("status", T::i32), f("type", T::i32), f("comment", T::str),
                 nested("splits", T::list, {f("categoryId", T::id), f("amount", T::dbl)})}},
            {QStringLiteral("2"), {f("transferAmount", T::dbl)}},
            {QStringLiteral("3"), {f("extType", T::i32), f("ext", T::extIfInvestment)}},
            {QStringLiteral("4"), {nested("splits", T::each, {f("comment", T::str)})}},
            {QStringLiteral("5"),
                {nested("splits", T::each, {f("transferAccountId", T::id), f("transferAmount", T::dbl)})}},
            {QStringLiteral("6"), {f("transferStatus", T::i32)}},
            {QStringLiteral("7"), {nested("splits", T::each, {f("transferStatus", T::i32)})}},
            {QStringLiteral("8"), {f("date", T::date32)}}, {QStringLiteral("9"), {f("transferNumber", T::str)}},
            {QStringLiteral("10"), {f("tagIds", T::idList), nested("links", T::list, {f("link", T::str)})}},
            {QStringLiteral("11"),
                {f("expression", T::str), f("transferExpression", T::str),
                    nested("splits", T::each, {f("expression", T::str), f("transferExpression", T::str)})}},
            {QStringLiteral("12"), {gone("fitId(read, then discarded)", T::str)}},
            {QStringLiteral("13"), {f("receiptUrls", T::str)}}, {QStringLiteral("14"), {f("receiptId", T::str)}}}});
    // A bill wraps a whole transaction, read by T::txnBase. Its variants 3 and 5 each bring the
    // inner transaction forward by two Transaction variants, while 2 and 4 add fields to the bill
    // itself.
    std::map<QString, TljFieldList> bill {
        {QStringLiteral("base"),
            {f("id", T::id), f("nextDate(ctime)", T::ctime), f("frequency", T::i32), f("txn", T::txnBase)}},
        {QStringLiteral("2"), {f("automatic", T::boolean)}},
        {QStringLiteral("3"), {pass({QStringLiteral("2"), QStringLiteral("3")})}},
        {QStringLiteral("4"), {f("numberOfPayments", T::i32)}},
        {QStringLiteral("5"), {pass({QStringLiteral("4"), QStringLiteral("5")})}}};
    // From 6 to 11 the numbers of the two entities run together, so bill variant 9 applies
    // Transaction variant 9. There is no bill pass for Transaction variants 12 to 14.
    for (int v = 6; v <= 11; ++v)
        bill[QString::number(v)] = {pass({QString::number(v)})};
    // Goes after the pass, so the data holds the date of the inner transaction first and the
    // bill's own nextDate second.
    bill[QStringLiteral("8")].push_back(f("nextDate", T::date32));
    out.push_back({QStringLiteral("Bill"), QStringLiteral("BillRecord"), false, bill});
    // Prices come as a counted list in the base, and variants 3 and 8 extend those items without a
    // new count: for 3 prices, variant 8 reads 3 * 8 doubles, or 192 bytes.
    out.push_back({QStringLiteral("Investment"), QStringLiteral("InvestmentRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("symbol", T::str), f("name", T::str), f("comment", T::str),
                 nested("prices", T::list, {f("price", T::dbl), f("date(ctime)", T::ctime)})}},
            {QStringLiteral("2"), {f("currencyId", T::id)}},
            {QStringLiteral("3"), {nested("prices", T::each, {f("date", T::date32)})}},
            {QStringLiteral("4"), {f("extractor", T::str)}}, {QStringLiteral("5"), {f("divideBy100", T::boolean)}},
            {QStringLiteral("6"), {f("autoDownloadEnabled", T::boolean)}}, {QStringLiteral("7"), {f("type", T::i32)}},
            {QStringLiteral("8"),
                {nested("prices", T::each,
                    dbls({"change", "open", "volume", "pe", "eps", "divYield", "week52Low", "week52High"}))}}}});
    // Period dates occur first as T::ctime and again as T::date32 in variant 4. The keys differ by
    // the "(ctime)" ending, so the later dates stand beside the earlier ones.
    out.push_back({QStringLiteral("FavoriteReport"), QStringLiteral("FavoriteReportRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("reportType", T::i32), f("name", T::str), f("comment", T::str),
                 f("useDateFilter", T::boolean), f("periodStart(ctime)", T::ctime), f("periodEnd(ctime)", T::ctime),
                 f("useAccountsFilter", T::boolean), f("accountIds", T::idList), f("useCategoriesFilter", T::boolean),
                 f("categoryIds", T::idList), f("usePayeesFilter", T::boolean), f("payeeIds", T::idList)}},
            {QStringLiteral("2"), {f("includeTransfers", T::boolean)}},
            {QStringLiteral("3"),
                {f("period.type", T::i32), f("period.start(ctime)", T::ctime), f("period.end(ctime)", T::ctime)}},
            {QStringLiteral("4"), {f("period.start", T::date32), f("period.end", T::date32)}},
            {QStringLiteral("5"),
                {f("includeClosedAccounts", T::boolean), f("useInvestmentsFilter", T::boolean),
                    f("investmentIds", T::idList), f("useTagsFilter", T::boolean),
                    nested("deprecatedStringList", T::list, {f("s", T::str)}), f("useTextFilter", T::boolean),
                    f("text", T::str)}},
            {QStringLiteral("6"), {f("tagIds", T::idList)}}, {QStringLiteral("7"), {f("showSubTotals", T::boolean)}},
            {QStringLiteral("8"), {f("hideZeroRows", T::boolean)}}}});
    // The base refers to payee and category by id; variant 2 adds them as texts and leaves the ids
    // in place.
    out.push_back({QStringLiteral("ImportRule"), QStringLiteral("ImportRuleRecord"), false,
        {{QStringLiteral("base"),
             {f("id", T::id), f("searchString", T::str), f("deprecatedPayeeId", T::id),
                 f("deprecatedCategoryId", T::id)}},
            {QStringLiteral("2"), strs({"payee", "category"})}}});
    out.push_back({QStringLiteral("Tag"), QStringLiteral("TagRecord"), false,
        {{QStringLiteral("base"), {f("id", T::id), f("name", T::str), f("color", T::u32)}}}});
    // The only id read as signed, so a record here may have a negative key.
    out.push_back({QStringLiteral("TransactionCategory"), QStringLiteral("TransactionCategoryRecord"), false,
        {{QStringLiteral("base"), {f("id", T::i32), f("name", T::str)}}}});
    // Has a base and no further variants. Its uid comes from a separate step near the end of the
    // entries, not from stamps().
    out.push_back({QStringLiteral("Receipt"), QStringLiteral("ReceiptRecord"), false,
        {{QStringLiteral("base"), {f("id", T::id), f("flags", T::u32), f("raw", T::str)}}}});
    return out;
}

// Without a variant this is the base step, the one that reads a count and starts the collection; a
// number as second argument means a pass over existing records.
TljStep c(const char *name, const char *variant = "base")
{
    return {TljStepKind::collection, QString::fromLatin1(name), QString::fromLatin1(variant)};
}
TljStep s(const char *name) { return {TljStepKind::single, QString::fromLatin1(name), {}}; }
TljStep r(const char *variant = "base") { return {TljStepKind::rates, {}, QString::fromLatin1(variant)}; }

// The order in which the collections follow one another in the uid and versionUid entries, and it
// differs from the order in buildEntities. Receipt is not in it, as its records are first read in
// a later entry. The walker does not check these names: a misspelt one would make an empty
// collection and read nothing for it.
const char *const kIdentityOrder[] = {"Account", "AccountGroup", "Bank", "Bill", "Category", "FavoriteReport",
    "ImportRule", "Investment", "Payee", "Tag", "TransactionCategory", "Transaction"};

// Makes one step per name, so the uid and versionUid entries cannot drift apart in their order.
std::vector<TljStep> stamps(TljStepKind kind)
{
    std::vector<TljStep> out;
    for (const char *name : kIdentityOrder)
        out.push_back({kind, QString::fromLatin1(name), {}});
    return out;
}

// The text in each row is a label that the walk does not use, and "start" occurs twice, so it
// cannot serve as a key. What counts is the position: a collection's base must come before its
// numbered variants, and a bill pass after the bill base.
std::vector<TljEntry> buildEntries()
{
    // An entry can mix steps. The one labelled 2.1 reads the 4-byte user currency, then a
    // currencyId per account, a transferAmount per transaction and last the counted rates; with 2
    // accounts and 3 transactions that is 4 + 8 + 24 = 36 bytes before the rates.
    std::vector<std::pair<const char *, std::vector<TljStep>>> rows {
        {"start", {c("Account"), c("Bank"), c("Category"), c("Payee"), c("Transaction"), c("Bill")}},
        {"start", {s("user.password")}},
        {"beta 3", {c("AccountGroup")}},
        {"2.0", {s("user.homeAccount")}},
        {"2.1", {s("user.currency"), c("Account", "2"), c("Transaction", "2"), r()}},
        {"2.1.5", {s("user.backup1")}},
        {"2.2", {s("budget.deprecated"), c("Category", "2")}},
        {"2.3", {c("Account", "3")}},
        {"2.12", {c("Bill", "2")}},
        {"2.15.1", {c("Investment")}},
        {"3.0.0", {c("Transaction", "3")}},
        {"3.0.0.1", {c("Bank", "2"), c("Category", "3")}},
        {"3.1.1", {c("Bill", "3")}},
        {"3.2", {c("Transaction", "4"), c("FavoriteReport")}},
        {"3.2.3", {s("user.backup2")}},
        {"3.2.5", {c("Investment", "2")}},
        {"3.2.9", {c("Bill", "4")}},
        {"3.3.0", {s("user.homeScreen")}},
        {"3.3.5", {c("Payee", "2")}},
        {"3.3.6", {c("FavoriteReport", "2")}},
        {"3.3.9", {c("FavoriteReport", "3")}},
        {"3.4.5", {c("Transaction", "5"), c("Bill", "5"), s("user.backup3")}},
        {"3.5.2", {c("TransactionCategory")}},
        {"3.5.6", {c("Transaction", "6"), c("Bill", "6")}},
        {"3.5.7", {c("Transaction", "7"), c("Bill", "7")}},
        {"3.6.3", {c("Category", "4")}},
        {"3.9.1", {c("ImportRule")}},
        {"3.9.2",
            {c("Transaction", "8"), c("Bill", "8"), c("Investment", "3"), c("FavoriteReport", "4"), r("2"),
                s("user.backup4"), c("Investment", "4")}},
        {"3.10.2", {c("Transaction", "9"), c("Bill", "9")}},
        {"3.10.3", {c("Investment", "5")}},
        {"3.12", {c("Transaction", "10"), c("Bill", "10")}},
        {"3.13.1", {c("Payee", "3")}},
        {"3.16.4", {c("Investment", "6")}},
        {"3.18", {c("FavoriteReport", "5")}},
        {"3.18.1", {c("Investment", "7")}},
        {"4.0", {c("Bank", "3"), c("Account", "4"), c("ImportRule", "2")}},
        {"4.3", {c("Account", "5")}},
        {"4.4", {s("user.backup5")}},
        {"4.9", {s("budget.limits")}},
        {"4.11", {c("Tag"), c("FavoriteReport", "6")}},
        {"4.14", {c("FavoriteReport", "7"), s("doc.version"), s("user.fiscalYear"), c("Account", "6")}},
        {"4.15", {c("Investment", "8")}},
        {"4.16 UIDs", stamps(TljStepKind::uid)},
        {"4.16.1", {c("Account", "7"), s("user.online")}},
        {"4.16.1 VersionUid", stamps(TljStepKind::versionUid)},
        {"4.18", {c("Transaction", "11"), c("Bill", "11")}},
        {"4.19", {c("FavoriteReport", "8")}},
        {"4.20", {c("Transaction", "12")}},
        {"4.30", {s("user.tlo"), c("Receipt")}},
        {"4.31", {c("Transaction", "13")}},
        {"4.37", {s("doc.ticker")}},
        {"4.37.2.1", {s("user.apiKeys")}},
        {"fix", {{TljStepKind::uid, QStringLiteral("Receipt"), {}}}},
        {"4.38", {s("user.tlo2")}},
        {"4.39", {c("Transaction", "14")}},
    };
    std::vector<TljEntry> out;
    // Numbered from 1 in row order, and these numbers appear in exceptions and in endedAt. A row
    // put in the middle renumbers those after it, and a new row calls for a look at
    // kTljEntryCount, which walk() reports for trailing bytes.
    int number = 0;
    for (auto &[label, steps] : rows)
        out.push_back({++number, QString::fromLatin1(label), std::move(steps)});
    return out;
}

// Keyed by the step names that buildEntries passes to s(). Each name gets a record of its own in
// the document, so the backup settings stay spread over user.backup1 to user.backup5. user.tlo is
// not here because its fields depend on the layout.
std::map<QString, TljFieldList> buildSingles()
{
    return {
        {QStringLiteral("user.password"), {gone("password(hex-encoded str)", T::str)}},
        {QStringLiteral("user.homeAccount"), {f("homeAccountId", T::id)}},
        {QStringLiteral("user.currency"), {f("currencyId", T::id)}},
        {QStringLiteral("user.backup1"),
            {f("lastBackupDate(ctime)", T::ctime), f("backupFrequency", T::i32), f("backupDirectory", T::str)}},
        {QStringLiteral("user.backup2"), {f("automaticBackup", T::boolean)}},
        {QStringLiteral("user.backup3"), {f("backupIsEnabled", T::boolean)}},
        {QStringLiteral("user.backup4"), {f("lastBackupDate", T::date32)}},
        {QStringLiteral("user.backup5"), {f("addDateToBackupFile", T::boolean), f("numberOfBackupFiles", T::u32)}},
        {QStringLiteral("user.homeScreen"), {f("homeScreen", T::i32)}},
        {QStringLiteral("user.fiscalYear"), {f("fiscalYearMonth", T::i32), f("fiscalYearDay", T::i32)}},
        {QStringLiteral("user.online"),
            {f("onlineSyncEnabled", T::boolean), gone("onlineLogin", T::str), gone("onlinePassword", T::str)}},
        {QStringLiteral("user.tlo2"), {f("tloFlags", T::u32)}},
        {QStringLiteral("user.apiKeys"), {gone("finnHubApiKey", T::str), gone("alphaVantageApiKey", T::str)}},
        {QStringLiteral("budget.deprecated"), {f("date(ctime)", T::ctime), f("frequency", T::i32)}},
        {QStringLiteral("budget.limits"),
            {nested("limits", T::list,
                {f("month", T::i32), f("year", T::i32), f("categoryId", T::id), f("limit", T::dbl)})}},
        {QStringLiteral("doc.version"), {f("documentVersion", T::str)}},
        {QStringLiteral("doc.ticker"), {f("tickerProviderConfiguration", T::str)}},
    };
}

} // namespace

// Built once on the first call; initialising a local static is thread-safe, and the reference
// stays valid while the program runs.
const std::vector<TljEntry> &tljEntries()
{
    static const std::vector<TljEntry> entries = buildEntries();
    return entries;
}

const std::vector<TljEntity> &tljEntities()
{
    static const std::vector<TljEntity> entities = buildEntities();
    return entities;
}

// A plain search through a short table. The names come from the tables and not from the store, so
// a miss points to a typing error in them and raises std::logic_error instead of a
// TljStoreException.
const TljEntity &tljEntity(const QString &name)
{
    for (const TljEntity &e : tljEntities())
        if (e.name == name)
            return e;
    throw std::logic_error("no such store entity");
}

// The base takes 24 bytes per rate: two ids, a double, a date and a 4-byte flag. Variant 2 adds a
// second date under its own key, one for each rate in the same order.
const std::map<QString, TljFieldList> &tljRateFields()
{
    static const std::map<QString, TljFieldList> rates {
        {QStringLiteral("base"),
            {f("sourceCurrencyId", T::id), f("targetCurrencyId", T::id), f("rate", T::dbl), f("date(ctime)", T::ctime),
                f("compatFlag(always false)", T::boolean)}},
        {QStringLiteral("2"), {f("date", T::date32)}}};
    return rates;
}

// Picks the fields of one single value. The layout matters for user.tlo alone; for other names
// both layouts share the same list.
const TljFieldList &tljSingleFields(const QString &name, TljTloLayout layout)
{
    static const std::map<QString, TljFieldList> singles = buildSingles();
    // These values are all discarded, so the two lists matter just for how many bytes they
    // consume. Here that is a string and 8 more bytes: a 10-byte text makes 1 + 10 + 8 = 19.
    static const TljFieldList tloCurrent {
        gone("tloGuid", T::str), gone("tloLastSyncTime", T::u32), gone("tloLastSyncHint", T::u32)};
    // A fixed 28 bytes: 4 of flags, 16 of raw guid and 4 for each of the two sync values. Reading
    // with the wrong list shifts the entries behind it, which is what lets readStore tell the
    // layouts apart.
    static const TljFieldList tloOlder {gone("tloFlags(old layout)", T::u32),
        gone("tloGuid(old, 16 raw bytes)", T::guid), gone("tloLastSyncTime", T::u32), gone("tloLastSyncHint", T::u32)};
    // Tested ahead of the map lookup, which has no such name and would throw.
    if (name == QLatin1String("user.tlo"))
        return layout == TljTloLayout::current ? tloCurrent : tloOlder;
    const auto it = singles.find(name);
    if (it == singles.end())
        throw std::logic_error("no such single value");
    return it->second;
}

// Read for a transaction with extType 1, right after that field, and kept as a record of its own
// under "ext". Its "type" therefore does not clash with the type of the transaction. It takes 40
// bytes: two 4-byte values and four doubles.
const TljFieldList &tljInvestmentExtension()
{
    static const TljFieldList ext {f("type", T::i32), f("investmentId", T::id), f("count", T::dbl),
        f("price", T::dbl), f("commission", T::dbl), f("dividend", T::dbl)};
    return ext;
}

} // namespace tl
