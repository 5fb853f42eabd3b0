// The sample document template as the application hands it out: in the
// older product's export form, with every reference resolvable, so that the
// mapper drops nothing, and with the names the sample seeding looks up.

#include "tl_data_services/catalog_source.h"

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tl::db {
namespace {

// Loads and parses the bundled template. Failures are recorded with EXPECT, since ASSERT cannot be
// used in a function that returns a value, so a missing or broken text gives the caller an empty
// object. Its lists are then empty, and the tests' own checks fail as well.
QJsonObject sampleTemplate()
{
    const std::optional<QString> text = BundledCatalogSource().sampleTemplateJson();
    EXPECT_TRUE(text.has_value());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.value_or(QString()).toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

// A missing key, or one that is not an array, gives an empty list, so loops over it check nothing.
// The first test therefore asserts that the main lists are not empty. An element that is not an
// object becomes an empty object instead of being skipped, and its missing fields then show up in
// the checks.
QList<QJsonObject> records(const QJsonObject &doc, const char *key)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : doc.value(QLatin1String(key)).toArray())
        out.append(v.toObject());
    return out;
}

// Collects the IDs of a list and checks them on the way, so calling it is itself a test of that
// list. A missing or non-integer ID reads as 0 and fails the first check; a repeated one fails the
// second.
QSet<qint64> idsOf(const QJsonObject &doc, const char *key)
{
    QSet<qint64> ids;
    for (const QJsonObject &r : records(doc, key)) {
        const qint64 id = r.value(QLatin1String("ID")).toInteger();
        EXPECT_GT(id, 0) << key;
        EXPECT_FALSE(ids.contains(id)) << key << " " << id;
        ids.insert(id);
    }
    return ids;
}

// As the older product's reader takes a JSON number: at its shortest text.
Decimal money(const QJsonValue &v)
{
    // The shortest text that reads back as the same double: a JSON 0.1 is parsed as "0.1" and not
    // as its long binary expansion. An absent value reads as 0, so a category without a
    // BudgetLimit does not count as a negative budget.
    return Decimal::parse(QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest));
}

QStringList texts(const QList<QJsonObject> &rows, const char *key)
{
    QStringList out;
    for (const QJsonObject &r : rows)
        out.append(r.value(QLatin1String(key)).toString());
    return out;
}

TEST(SampleTemplate, HoldsWhatThePagesAndTheSeedingRead)
{
    const QJsonObject doc = sampleTemplate();
    for (const char *key : {"Currencies", "AccountGroups", "Accounts", "Payees", "Categories", "Transactions",
             "Banks", "Tags", "Bills"})
        EXPECT_FALSE(records(doc, key).isEmpty()) << key;

    EXPECT_TRUE(texts(records(doc, "Accounts"), "Name").contains(QStringLiteral("Checking")));
    const QStringList payees = texts(records(doc, "Payees"), "Name");
    EXPECT_TRUE(payees.contains(QStringLiteral("Pacific Gas & Electric")));
    EXPECT_TRUE(payees.contains(QStringLiteral("Netflix")));
    const QStringList categories = texts(records(doc, "Categories"), "FullName");
    EXPECT_TRUE(categories.contains(QStringLiteral("Utilities:Electric")));
    EXPECT_TRUE(categories.contains(QStringLiteral("Entertainment:Streaming")));
    // The codes the mapper reads out of the currency names.
    QStringList codes;
    // Two to four capitals in brackets at the very end of the name: "Euro (EUR)" gives EUR. A name
    // without such an ending adds an empty string to the codes, which matches neither of the two
    // looked for.
    static const QRegularExpression code(QStringLiteral("\\(([A-Z]{2,4})\\)\\s*$"));
    for (const QString &name : texts(records(doc, "Currencies"), "Name"))
        codes.append(code.match(name.trimmed()).captured(1));
    EXPECT_TRUE(codes.contains(QStringLiteral("USD")) && codes.contains(QStringLiteral("EUR")))
        << codes.join(u' ').toStdString();
    // The default currency must be one of the listed ones. A missing setting reads as 0, which is
    // not a valid ID.
    EXPECT_TRUE(idsOf(doc, "Currencies")
                    .contains(doc.value(QStringLiteral("UserSettings"))
                                  .toObject()
                                  .value(QStringLiteral("CurrencyID"))
                                  .toInteger()));

    // A hierarchy: every sub-category's parent is a category too.
    for (const QString &name : categories) {
        if (name.contains(u':')) {
            // Drops the last part of the name, so "Utilities:Electric" needs "Utilities". For a
            // deeper name such as "A:B:C" this asks for "A:B", and the turn of "A:B" in the same
            // loop asks for "A".
            EXPECT_TRUE(categories.contains(name.section(u':', 0, -2))) << name.toStdString();
        }
    }
    // Accounts in more than one currency, a spending budget (negative), several months.
    QSet<qint64> accountCurrencies;
    for (const QJsonObject &a : records(doc, "Accounts"))
        accountCurrencies.insert(a.value(QStringLiteral("CurrencyID")).toInteger());
    EXPECT_GE(accountCurrencies.size(), 2);
    const QList<QJsonObject> categoryRows = records(doc, "Categories");
    EXPECT_TRUE(std::any_of(categoryRows.begin(), categoryRows.end(),
        [](const QJsonObject &c) { return money(c.value(QStringLiteral("BudgetLimit"))) < Decimal(0); }));
    QSet<QString> months;
    int transfers = 0, splits = 0, tagged = 0;
    for (const QJsonObject &t : records(doc, "Transactions")) {
        // The first seven characters of an ISO date are its year and month: "2024-03-15" gives
        // "2024-03". The set then counts distinct months.
        months.insert(t.value(QStringLiteral("Date")).toString().left(7));
        // Each comparison adds 0 or 1. Type 3 is a transfer.
        transfers += t.value(QStringLiteral("Type")).toInt() == 3;
        splits += !t.value(QStringLiteral("Splits")).toArray().isEmpty();
        tagged += !t.value(QStringLiteral("Tags")).toArray().isEmpty();
    }
    EXPECT_GE(months.size(), 3);
    EXPECT_GT(transfers, 0);
    EXPECT_GT(splits, 0);
    EXPECT_GT(tagged, 0);
}

TEST(SampleTemplate, EveryReferenceAndCodeIsOneTheMapperKeeps)
{
    const QJsonObject doc = sampleTemplate();
    const QSet<qint64> accounts = idsOf(doc, "Accounts");
    // ID sets by the name the table below uses for its target. Building them also runs the checks
    // of idsOf on all seven lists.
    const std::map<std::string, QSet<qint64>> kinds {{"currency", idsOf(doc, "Currencies")},
        {"group", idsOf(doc, "AccountGroups")}, {"bank", idsOf(doc, "Banks")}, {"account", accounts},
        {"payee", idsOf(doc, "Payees")}, {"category", idsOf(doc, "Categories")}, {"tag", idsOf(doc, "Tags")}};
    // Optional references: when present they must exist.
    const struct {
        const char *list;
        const char *key;
        const char *kind;
    } references[] = {
        {"Accounts", "CurrencyID", "currency"},
        {"Accounts", "GroupID", "group"},
        {"Accounts", "BankID", "bank"},
        {"Transactions", "AccountID", "account"},
        {"Transactions", "PayeeID", "payee"},
        {"Transactions", "CategoryID", "category"},
        {"Transactions", "TransferAccountID", "account"},
        {"Bills", "AccountID", "account"},
        {"Bills", "PayeeID", "payee"},
        {"Bills", "CategoryID", "category"},
        {"Bills", "TransferAccountID", "account"},
    };
    for (const auto &ref : references) {
        for (const QJsonObject &r : records(doc, ref.list)) {
            // An absent key passes. A key that is present but null or not an integer reads as 0
            // and fails, so an empty reference has to be left out of the template, not written as
            // null.
            if (r.contains(QLatin1String(ref.key))) {
                EXPECT_TRUE(kinds.at(ref.kind).contains(r.value(QLatin1String(ref.key)).toInteger()))
                    << ref.list << "." << ref.key << " of " << r.value(QStringLiteral("ID")).toInteger();
            }
        }
    }
    // A bank no account names is not imported.
    QSet<qint64> namedBanks;
    // Accounts without a bank add 0 here, which does no harm because bank IDs are above 0.
    for (const QJsonObject &a : records(doc, "Accounts"))
        namedBanks.insert(a.value(QStringLiteral("BankID")).toInteger());
    for (const qint64 bank : kinds.at("bank"))
        EXPECT_TRUE(namedBanks.contains(bank)) << bank;

    for (const char *list : {"Transactions", "Bills"}) {
        // Bills keep their type and date under other keys than transactions do, so the shared
        // checks below pick the key by this flag.
        const bool bill = QLatin1String(list) == QLatin1String("Bills");
        for (const QJsonObject &r : records(doc, list)) {
            const qint64 id = r.value(QStringLiteral("ID")).toInteger();
            const int type
                = r.value(bill ? QStringLiteral("TransactionType") : QStringLiteral("Type")).toInt();
            // A missing type reads as 0 and falls outside the range.
            EXPECT_TRUE(type >= 1 && type <= 3) << list << " " << id;
            // A transfer needs another real account, or it is dropped.
            if (type == 3) {
                EXPECT_NE(r.value(QStringLiteral("TransferAccountID")).toInteger(),
                    r.value(QStringLiteral("AccountID")).toInteger())
                    << list << " " << id;
            }
            const QString date
                = r.value(bill ? QStringLiteral("NextDate") : QStringLiteral("Date")).toString();
            EXPECT_TRUE(QDate::fromString(date, Qt::ISODate).isValid()) << list << " " << id;
            if (bill) {
                const int frequency = r.value(QStringLiteral("Frequency")).toInt();
                EXPECT_TRUE(frequency >= 1 && frequency <= 14) << id;
                // Status, tags and split lines are checked for transactions, not for bills.
                continue;
            }
            const int status = r.value(QStringLiteral("Status")).toInt();
            EXPECT_TRUE(status >= 0 && status <= 3) << id;
            for (const QJsonValue &tag : r.value(QStringLiteral("Tags")).toArray())
                EXPECT_TRUE(
                    kinds.at("tag").contains(tag.toObject().value(QStringLiteral("TagID")).toInteger()))
                    << id;
            // Lines that add up to the amount keep their direction; others warn.
            const QJsonArray lines = r.value(QStringLiteral("Splits")).toArray();
            if (lines.isEmpty())
                continue;
            // Summed as Decimal from each number's short text, because the comparison below is
            // exact: lines of 0.1 and 0.2 must equal an amount of 0.3, which a sum of doubles
            // would miss.
            Decimal total;
            for (const QJsonValue &line : lines) {
                total = total + money(line.toObject().value(QStringLiteral("Amount")));
                EXPECT_TRUE(kinds.at("category")
                                .contains(line.toObject().value(QStringLiteral("CategoryID")).toInteger()))
                    << id;
            }
            EXPECT_EQ(total, money(r.value(QStringLiteral("Amount")))) << id;
        }
    }
    for (const QJsonObject &c : records(doc, "Categories")) {
        // A budget period is optional, but once the key is there it must hold a number from 1 to
        // 10; null or text reads as 0 and fails.
        if (c.contains(QStringLiteral("BudgetPeriod"))) {
            const int period = c.value(QStringLiteral("BudgetPeriod")).toInt();
            EXPECT_TRUE(period >= 1 && period <= 10)
                << c.value(QStringLiteral("FullName")).toString().toStdString();
        }
    }
}

} // namespace
} // namespace tl::db
