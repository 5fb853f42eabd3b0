/*
 * Gives each test an open document, two routes for seeding it and short reads for checking it.
 * Helpers such as account() and transactionRow() build INSERT text and stamp rows with 100, while
 * the add... helpers fill a companion and go through the table classes, using oldStamp() where
 * they set a stamp. Both routes return the new row's id, which the next helper takes as its
 * parent. Table names and conditions are pasted into the SQL, and values can be bound through
 * args.
 */
#pragma once

#include "store_test_support.h"
#include "tl_schema/companions.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_sql/sql_failure.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"

#include <QDate>
#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

// The one fixture of the entity stores' tests: a fresh document per test (a
// copy of the binary's new-document template; stamps in fake time) and short
// ways to put rows in with plain SQL or a companion and to read single values
// back.
class EntityFixture : public StoreFixture {
protected:
    // Options may change what a new document holds, so only the default
    // fixture starts from the template.
    EntityFixture()
        : m_db(openNewFromTemplate(QStringLiteral("doc.tldb")))
        , db(*m_db)
    {
    }
    // The same helpers over a keyed document, for what must hold on one.
    struct Keyed {
        // False opens a plain document through the same constructor, so one test body can run over
        // both kinds.
        bool keyed = true;
    };
    // Only the chosen branch of the conditional is evaluated, so the options are moved once.
    explicit EntityFixture(Keyed keyed, tl::db::AppDatabaseOptions options = {})
        : m_db(keyed.keyed ? openKeyed(QStringLiteral("doc.tldb"), std::move(options))
                           : openPlain(QStringLiteral("doc.tldb"), std::move(options)))
        , db(*m_db)
    {
    }
    explicit EntityFixture(tl::db::AppDatabaseOptions options)
        : m_db(openPlain(QStringLiteral("doc.tldb"), std::move(options)))
        , db(*m_db)
    {
    }

    tl::db::TableRegistry &tables() { return m_db->tables(); }

    // An old stamp that every edit of the test outranks.
    static QDateTime oldStamp() { return QDateTime::fromSecsSinceEpoch(1'600'000'000); }
    // The same moment as oldStamp(), in the whole seconds that updated_at holds; the two must be
    // changed together.
    static std::int64_t oldSecs() { return 1'600'000'000; }

    void exec(const QString &sql, const QList<tl::db::Value> &args = {})
    {
        tl::db::detail::prepare(db, sql, args).execute();
    }
    // Nullopt means that there was no row. A row whose first column is NULL comes back as a Value
    // that is null, so callers who care must test both, as uidOf does.
    std::optional<tl::db::Value> value(const QString &sql, const QList<tl::db::Value> &args = {})
    {
        tl::db::Statement st = tl::db::detail::prepare(db, sql, args);
        if (!st.step())
            return std::nullopt;
        return st.columnValue(0);
    }
    // No row and a NULL column both give nullopt here, so a test that has to tell them apart needs
    // value().
    std::optional<std::int64_t> intOf(const QString &sql)
    {
        tl::db::Statement st = tl::db::detail::prepare(db, sql);
        if (!st.step() || st.isNull(0))
            return std::nullopt;
        return st.columnInt64(0);
    }
    // The first value as SQLite's text form.
    std::optional<QString> textOf(const QString &sql)
    {
        tl::db::Statement st = tl::db::detail::prepare(db, sql);
        if (!st.step() || st.isNull(0))
            return std::nullopt;
        return st.columnText(0);
    }
    // Rows of "table [WHERE ...]".
    std::int64_t count(const QString &tableAndWhere, const QList<tl::db::Value> &args = {})
    {
        // COUNT(*) returns a row even when nothing matches, so the result can be dereferenced
        // unchecked.
        return value(QStringLiteral("SELECT COUNT(*) FROM ") + tableAndWhere, args)->toInt64();
    }
    std::int64_t insert(const QString &sql)
    {
        exec(sql);
        // The id belongs to the latest insert on this connection, so it has to be read before
        // anything else is inserted.
        return db.connection().lastInsertRowId();
    }

    std::int64_t addPortfolio(const QString &name)
    {
        tl::db::PortfoliosCompanion c;
        c.name = name;
        return tables().portfolios().insert(c);
    }
    // The default names portfolio 1, which this method does not create.
    std::int64_t addAccount(const QString &name, std::int64_t portfolioId = 1)
    {
        tl::db::AccountsCompanion c;
        c.portfolioId = portfolioId;
        c.name = name;
        c.updatedAt = oldStamp();
        return tables().accounts().insert(c);
    }
    std::int64_t addCategory(const QString &name)
    {
        tl::db::CategoriesCompanion c;
        c.name = name;
        return tables().categories().insert(c);
    }
    std::int64_t addTag(const QString &name)
    {
        tl::db::TagsCompanion c;
        c.name = name;
        return tables().tags().insert(c);
    }
    std::optional<QString> uidOf(const QString &table, std::int64_t id)
    {
        auto v = value(QStringLiteral("SELECT uid FROM ") + table + QStringLiteral(" WHERE id = ?"), {id});
        if (!v || v->isNull())
            return std::nullopt;
        return v->toText();
    }
    // Only the account has to be given; tests name just the fields they care about. The amounts
    // are text, so that they are parsed as decimals and never pass through a floating-point
    // number.
    struct Tx {
        std::int64_t account;
        int type = 2;
        QString amount = QStringLiteral("10");
        std::optional<std::int64_t> transferAccount = std::nullopt;
        std::optional<QString> transferAmount = std::nullopt;
        std::optional<std::int64_t> transferState = std::nullopt;
        int state = 0;
        QString comment = {};
        QString number = {};
        QDate date = QDate(2025, 3, 5);
    };
    std::int64_t addTx(const Tx &t)
    {
        tl::db::TransactionsCompanion c;
        c.accountId = t.account;
        c.date = t.date;
        c.type = t.type;
        c.state = t.state;
        c.amount = tl::Decimal::parse(t.amount);
        c.number = t.number;
        c.comment = t.comment;
        c.transferAccountId = tl::db::detail::present(t.transferAccount);
        // Assigned only when an amount was given; otherwise the companion's field is left as it
        // started. The two other transfer fields are passed on in either case. The inner optional
        // is there because present() is used with optionals.
        if (t.transferAmount)
            c.transferAmount
                = tl::db::detail::present(std::optional<tl::Decimal>(tl::Decimal::parse(*t.transferAmount)));
        c.transferState = tl::db::detail::present(t.transferState);
        c.updatedAt = oldStamp();
        return tables().transactions().insert(c);
    }
    // Sets neither a category nor a stamp; a line with a transfer account is made by passing the
    // third argument.
    std::int64_t addSplit(std::int64_t transactionId, const QString &amount,
        std::optional<std::int64_t> transferAccount = std::nullopt, const QString &comment = {})
    {
        tl::db::TransactionSplitsCompanion c;
        c.transactionId = transactionId;
        c.transferAccountId = tl::db::detail::present(transferAccount);
        c.amount = tl::Decimal::parse(amount);
        c.comment = comment;
        return tables().transactionSplits().insert(c);
    }
    tl::db::Transaction transaction(std::int64_t id)
    {
        // An id without a row gives a default-constructed Transaction and no crash, so a test
        // should also check a field that the seeded row is known to hold.
        return selectRows(tables().transactions(), QStringLiteral("WHERE id = ?"), {id}).value(0);
    }
    // The row must exist, because the result is dereferenced without a check.
    std::int64_t updatedSecs(const QString &table, std::int64_t id)
    {
        return value(
            QStringLiteral("SELECT updated_at FROM ") + table + QStringLiteral(" WHERE id = ?"), {id})
            ->toInt64();
    }
    // Seed rows with a fixed old stamp, so that a fresh stamp is visible.
    std::int64_t account(
        const QString &name, std::optional<std::int64_t> bankId = {}, std::int64_t currencyId = 0)
    {
        // The name is pasted between single quotes and so must not contain one. A currency id of 0
        // stands for NULL, as does a missing bank. Filling all three markers in one arg() call
        // keeps a percent sign in the name from being taken for a marker.
        return insert(QStringLiteral("INSERT INTO accounts (name, bank_id, currency_id, uid, updated_at) "
                                     "VALUES ('%1', %2, %3, lower(hex(randomblob(16))), 100)")
                          .arg(name, bankId ? QString::number(*bankId) : QStringLiteral("NULL"),
                              currencyId ? QString::number(currencyId) : QStringLiteral("NULL")));
    }
    // The extra columns and values are raw SQL lists that must match in number and order. The
    // leading comma is added here: "payee_id" with "900" ends the column list in "updated_at,
    // payee_id" and the values in "100, 900". Text values need their own quotes, such as "'3'".
    std::int64_t transactionRow(std::int64_t accountId, QString extraColumns = {}, QString extraValues = {})
    {
        // Each arg() call fills the lowest marker left, so the calls must stay in the order
        // columns, account, values.
        return insert(
            QStringLiteral("INSERT INTO transactions (account_id, date, type, amount, uid, updated_at%1) "
                           "VALUES (%2, 1704103200, 2, '10', lower(hex(randomblob(16))), 100%3)")
                .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns)
                .arg(accountId)
                .arg(extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }
    // Takes extra columns by the same rules as transactionRow(). The anchor date and the next date
    // start out equal.
    std::int64_t schedule(std::int64_t accountId, QString extraColumns = {}, QString extraValues = {})
    {
        return insert(QStringLiteral(
            "INSERT INTO scheduled_transactions (account_id, type, amount, frequency_code, anchor_date, "
            "next_date, uid, updated_at%1) VALUES (%2, 2, '10', 3, 1704103200, 1704103200, "
            "lower(hex(randomblob(16))), 100%3)")
                          .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns)
                          .arg(accountId)
                          .arg(extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }

    // Must stay declared before db: members are initialised in the order of declaration, and the
    // reference is bound to the document this pointer owns. Members of derived fixtures are built
    // later and destroyed earlier, so they can hold db as well.
    std::unique_ptr<tl::db::AppDatabase> m_db;
    tl::db::AppDatabase &db;
};
