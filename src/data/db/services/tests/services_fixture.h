/*
 * Gives the data services' tests typed single-value reads, tag and split-line helpers, and the ID
 * of a saved transaction. They go to the tables by SQL, so a test sees what a service stored and
 * not what it reports.
 */
#pragma once

#include "entity_fixture.h"
#include "tl_data_services/transaction_save.h"

#include <QSet>

// The entity stores' fixture with the few reads the data services' tests
// share.
class ServicesFixture : public EntityFixture {
protected:
    // Returns -1 both when no row matches and when the value is NULL.
    std::int64_t intAt(const QString &sql, const QList<tl::db::Value> &args = {})
    {
        const auto v = value(sql, args);
        return v && !v->isNull() ? v->toInt64() : -1;
    }
    std::optional<QString> textAt(const QString &sql, const QList<tl::db::Value> &args = {})
    {
        const auto v = value(sql, args);
        if (!v || v->isNull())
            return std::nullopt;
        return v->toText();
    }
    QSet<std::int64_t> tagsOfRow(std::int64_t id)
    {
        QSet<std::int64_t> out;
        tl::db::Statement st = tl::db::detail::prepare(
            db, QStringLiteral("SELECT tag_id FROM transaction_tags WHERE transaction_id = ?"), {id});
        while (st.step())
            out.insert(st.columnInt64(0));
        return out;
    }
    void tagRow(std::int64_t id, std::int64_t tag)
    {
        exec(
            QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (?, ?)"), {id, tag});
    }
    std::int64_t splitCount(std::int64_t id)
    {
        return count(QStringLiteral("transaction_splits WHERE transaction_id = ?"), {id});
    }
    // A failed save is recorded and yields -1, so the test goes on without reading an absent
    // result.
    std::int64_t savedId(const tl::db::TransactionSaveResult &result)
    {
        EXPECT_TRUE(result.hasValue());
        return result ? result->id : -1;
    }
};
