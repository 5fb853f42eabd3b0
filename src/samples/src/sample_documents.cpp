/*
 * Writes whole document files for different screens and opens sessions over them. The lists and
 * tidy documents are filled through the stores, which keep ids and references in order. The
 * damaged one starts as the clean one and is then altered with plain SQL over a separate
 * connection, once the first has been closed. Each writer expects a path where its rows do not
 * exist yet, since accounts, tags and transactions are added without looking for earlier ones.
 */
#include "tl_samples/sample_documents.h"

#include "tl_document/document_session.h"
#include "tl_sql/connection.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/category_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/payee_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

namespace tl::gallery {
namespace {

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Banks come before the accounts that name them, and categories before the budgets, transactions
// and payee default that need their ids.
void fillLists(db::AppDatabase &d)
{
    db::AccountStore accounts(d);
    db::BankStore banks(d);
    // Both accounts below belong to this bank; the other two banks' ids are dropped, which leaves
    // them unused.
    const std::int64_t harbour = banks.addBank({.name = QStringLiteral("Harbour Savings Bank"),
        .country = QStringLiteral("Netherlands"),
        .phone = QStringLiteral("+31 20 555 0100"),
        .website = QStringLiteral("harbour.example"),
        .comment = QStringLiteral("Branch on the quay"),
        .bankNumber = QStringLiteral("0042"),
        .swiftCode = QStringLiteral("HARBNL2A")});
    (void)banks.addBank(
        {.name = QStringLiteral("Moorland Credit Union"), .country = QStringLiteral("United Kingdom")});
    (void)banks.addBank({.name = QStringLiteral("Northern Cooperative Bank")});
    const std::int64_t cash
        = accounts.addAccount(Decimal(), QStringLiteral("Everyday account"), {.bankId = harbour});
    (void)accounts.addAccount(Decimal(), QStringLiteral("Savings"), {.bankId = harbour});

    db::CategoryStore categories(d);
    // Amounts are kept as text and parsed on use. A limit of "0" means no budget is set, and a
    // spent of "0" means no transaction is added.
    struct Seed {
        const char *name;
        const char *limit;
        BudgetPeriod period;
        const char *spent;
    };
    // The rows cover the cases a budget list has to draw: groceries over their limit (92.40
    // against 70), coffee spent without a budget, trains with neither, and a salary whose limit is
    // positive where spending limits are negative.
    const Seed seeds[] = {{"Food", "-400", BudgetPeriod::oneMonth, "0"},
        {"Food:Groceries", "-70", BudgetPeriod::oneWeek, "92.40"},
        {"Food:Eating out", "-120", BudgetPeriod::oneMonth, "45"},
        {"Food:Coffee", "0", BudgetPeriod::oneMonth, "12.50"},
        {"Housing:Rent", "-1200", BudgetPeriod::oneMonth, "1200"},
        {"Housing:Energy", "-150", BudgetPeriod::oneMonth, "88.10"},
        {"Housing:Insurance", "-600", BudgetPeriod::oneYear, "0"},
        {"Transport:Fuel", "-90", BudgetPeriod::twoWeeks, "40"},
        {"Transport:Train", "0", BudgetPeriod::oneMonth, "0"},
        {"Health", "-50", BudgetPeriod::oneMonth, "15"}, {"Gifts", "0", BudgetPeriod::oneMonth, "0"},
        {"Holidays", "-900", BudgetPeriod::sixMonths, "320"}, {"Salary", "3200", BudgetPeriod::oneMonth, "0"},
        {"Subscriptions", "-30", BudgetPeriod::oneMonth, "29.99"},
        {"Clothing", "-80", BudgetPeriod::threeMonths, "0"}};
    db::TransactionStore transactions(d);
    for (const Seed &s : seeds) {
        const std::int64_t id = categories.getOrCreateCategory(QString::fromUtf8(s.name));
        // Tests the parsed number and not the text, so "0.00" would be skipped as well.
        if (!dec(s.limit).isZero())
            categories.setCategoryBudget(id, dec(s.limit), s.period);
        if (!dec(s.spent).isZero())
            (void)transactions.addTransaction({.accountId = cash,
                .date = QDate(2026, 11, 18),
                .type = TransactionType::withdrawal,
                .amount = dec(s.spent),
                .categoryId = id});
        if (QLatin1String(s.name) == QLatin1String("Food:Groceries"))
            categories.setCategoryCode(id, QStringLiteral("FG"));
    }
    // Looks the category up again because the loop keeps no ids; by now it exists, so its id comes
    // back and no second one is made.
    const std::int64_t food = categories.getOrCreateCategory(QStringLiteral("Food:Groceries"));
    // Month records for December and November, in addition to the weekly budget of -70 set in the
    // loop.
    db::BudgetStore(d).setBudgetMonthRecord(food, QDate(2026, 12, 1), dec("-50"));
    db::BudgetStore(d).setBudgetMonthRecord(food, QDate(2026, 11, 1), dec("-20"));

    db::PayeeStore payees(d);
    const char *names[] = {"Corner shop", "Bakery on the square", "Electricity company", "Harbour café",
        "Landlord", "Market stall", "Old garage", "Pharmacy", "Railway", "Streaming service", "Sports club",
        "Bookshop", "Flower stand", "Former employer"};
    for (const char *name : names) {
        const std::int64_t id = payees.getOrCreatePayee(QString::fromUtf8(name));
        // Wrapping both sides compares the characters; comparing the bare pointers would compare
        // addresses.
        if (QLatin1String(name) == QLatin1String("Corner shop"))
            payees.setPayeeDefaultCategory(id, food);
        if (QLatin1String(name) == QLatin1String("Old garage")
            || QLatin1String(name) == QLatin1String("Former employer"))
            payees.setPayeeActive(id, false);
    }
    // The colours mix values with a full high byte, one in the older order and a plain zero, so a
    // reader of tag colours meets each form.
    db::TagStore tags(d);
    (void)tags.addTag(QStringLiteral("Business"), 0xFF1E88E5);
    (void)tags.addTag(QStringLiteral("Holiday 2026"), 0xFF43A047);
    (void)tags.addTag(QStringLiteral("Reimbursable"), 0x0000FF); // the older byte order
    (void)tags.addTag(QStringLiteral("Untagged colour"), 0);
    (void)tags.addTag(QStringLiteral("Gift"), 0xFFD81B60);
}

} // namespace

void writeListsDocument(const QString &path, Clock &clock)
{
    auto database = db::AppDatabase::forFile(path, clock);
    fillLists(*database);
}

// The number of uses matters as much as the spelling, since it gives the payees different weights.
// The 23 terminal spellings alone make 45 transactions, with uses running 1, 2, 3 and round again.
void writeTidyDocument(const QString &path, Clock &clock)
{
    auto database = db::AppDatabase::forFile(path, clock);
    db::AppDatabase &d = *database;
    const std::int64_t account
        = db::AccountStore(d).addAccount(Decimal(), QStringLiteral("Everyday account"));
    (void)db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Subscriptions"));
    db::PayeeStore payees(d);
    db::TransactionStore transactions(d);
    // Shared by all payees and never reset, so dates run on from one payee to the next. After 49
    // rows the next falls on 19 November, and the one after wraps to 1 October.
    int day = 0;
    // Adds the payee even when uses is zero, then that many equal withdrawals. The first alone
    // carries a comment.
    const auto payee = [&](const QString &name, int uses) {
        const std::int64_t id = payees.getOrCreatePayee(name);
        for (int i = 0; i < uses; ++i)
            (void)transactions.addTransaction({.accountId = account,
                .date = QDate(2026, 10, 1).addDays(day++ % 50),
                .type = TransactionType::withdrawal,
                .amount = dec("12.50"),
                .payeeId = id,
                .comment = i == 0 ? QStringLiteral("monthly") : QString()});
    };
    // One shop under 23 card-terminal spellings: a merge the preview marks.
    for (int i = 0; i < 23; ++i)
        payee(QStringLiteral("POS AMAZON MKTPLACE #%1").arg(10'400 + i * 37), 1 + i % 3);
    // A terminal spelling beside the plain name of the same shop; the next pair differs by a date
    // and by capitals.
    payee(QStringLiteral("SQ *BLUE BOTTLE COFFEE"), 4);
    payee(QStringLiteral("Blue Bottle Coffee"), 2);
    payee(QStringLiteral("Kroger 15 Jan"), 3);
    payee(QStringLiteral("KROGER"), 6);
    payee(QStringLiteral("ACH DEBIT COMCAST REF 9912AB"), 2);
    payee(QStringLiteral("PAYPAL *NETFLIX.COM 402935"), 5);
    // One chain with a place after its name, once with a number in front of the place.
    for (const char *city : {"Seattle WA", "Portland", "22 Boise", "Tacoma"})
        payee(QStringLiteral("Starbucks Store ") + QString::fromUtf8(city), 2);
    for (const char *branch : {"North", "South", "Quay"})
        payee(QStringLiteral("Corner Shop ") + QString::fromUtf8(branch), 1);
    // A payee with no second spelling in this document.
    payee(QStringLiteral("Bakery on the square"), 3);
    // The rule is stored as JSON text in a setting. Its category was created at the top of this
    // function. Its search string is lower case while the payee above is in capitals, so they meet
    // only where case is ignored.
    d.setSetting(QStringLiteral("legacy_import_payload_v1"),
        QStringLiteral(
            R"({"ImportRules":[{"SearchString":"netflix","Payee":"Netflix","Category":"Subscriptions"}]})"));
}

void writeCleanDocument(const QString &path, Clock &clock)
{
    auto database = db::AppDatabase::forFile(path, clock);
    database->ensureSeeded();
    // Closed explicitly, so that the file is free for whoever opens it next, such as the damaged
    // writer's own connection.
    database->close();
}

void writeDamagedDocument(const QString &path, Clock &clock)
{
    writeCleanDocument(path, clock);
    db::Connection c(path);
    // SQLite keeps this switch per connection and ignores it inside a transaction, so it comes
    // first. With enforcement on, the split line for transaction 999 could be refused.
    c.exec("PRAGMA foreign_keys=OFF");
    c.exec("INSERT INTO accounts(name) VALUES ('Checking')");
    c.exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    // Lower case with a symbol is no ISO code, while the name still holds the real one in
    // brackets.
    c.exec("INSERT INTO currencies(code, name) VALUES ('us$', 'Dollar (USD)')");
    c.exec("INSERT INTO transactions(account_id, date, type, amount) VALUES (1, 0, 2, '0')");
    c.exec(R"(INSERT INTO settings(key, value) VALUES ('dates.correction', '{"at":"t3","shownChanged":2}'))");
}

// The database goes straight into the session, so the caller has one handle to keep. Both use the
// same clock.
std::shared_ptr<document::DocumentSession> openSampleSession(const QString &path, Clock &clock)
{
    return std::make_shared<document::DocumentSession>(db::AppDatabase::forFile(path, clock), clock);
}

} // namespace tl::gallery
