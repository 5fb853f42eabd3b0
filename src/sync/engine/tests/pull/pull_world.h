#pragma once

// Two devices of one user over the in-process stand-in: the pushing world
// of the push tests and a second document that pulls, with fake clocks for
// the key hold and the settle rule.

#include "push_world.h"

#include "tl_sync_engine/pull.h"

namespace tl::sync::push_test {

class PullTest : public PushWorld {
protected:
    void SetUp() override
    {
        PushWorld::SetUp();
        if (HasFatalFailure())
            return;
        other = syncedDocument(QStringLiteral("other.tldb"));
        puller = makeServiceOn(*other);
        // What a new document holds is not what the tests pull.
        (void)await(puller->tracker().scanNow());
        runOn(*other, [](db::AppDatabase &db) { db.connection().exec("DELETE FROM pending_changes"); });
        puller->setPullClocks(wall, [this] {
            const std::int64_t started = stopwatchMicros;
            return SettleStopwatch([this, started] { return stopwatchMicros - started; });
        });
    }

    PullCounts pull() { return await(puller->pull()); }
    void push() { (void)await(service->push()); }
    std::optional<QString> otherSetting(const QString &prefix)
    {
        return runOn(*other, [prefix](db::AppDatabase &db) { return db.getSetting(prefix + kDocument); });
    }
    std::optional<qint64> otherNumber(const QString &prefix)
    {
        const std::optional<QString> text = otherSetting(prefix);
        return text ? std::optional<qint64>(text->toLongLong()) : std::nullopt;
    }
    QString payeeName(const QString &uid)
    {
        return runOn(*other, [uid](db::AppDatabase &db) {
            db::Statement st = db.connection().prepare("SELECT name FROM payees WHERE uid = ?1");
            st.bindText(1, uid);
            return st.step() ? st.columnText(0) : QString();
        });
    }
    // A pull whose connection drops from the given page on (counted from
    // 0, window pages too); it fails.
    void pullDroppingFromPage(int page)
    {
        transport->pagesFetched = 0;
        transport->beforePage = [this, page](int pagesBefore) {
            if (pagesBefore == page)
                // Three: the network layer resends once on a closed connection.
                standin->addFault({.method = QStringLiteral("*"),
                    .pathGlob = QStringLiteral("*"),
                    .drop = true,
                    .count = 3});
        };
        EXPECT_ANY_THROW((void)await(puller->pull()));
        transport->beforePage = {};
        standin->clearFaults();
    }
    qint64 otherCount(const QString &query) { return numberOn(*other, query).value_or(-1); }
    // Transactions of the account pushed before the account's record and
    // its portfolio's, so that a peer without the account parks them.
    void pushTransactionsBeforeTheirAccount(int count)
    {
        run([this, count](db::AppDatabase &db) {
            db.transaction([&] {
                db::Statement add = db.connection().prepare(
                    "INSERT INTO transactions (account_id, date, type, amount, uid, updated_at) VALUES (?1, "
                    "1700042400, 2, '1', ?2, ?3)");
                for (int i = 0; i < count; ++i) {
                    add.bindInt64(1, accountId)
                        .bindText(2, uidOf(0x1000 + i))
                        .bindInt64(3, 1'900'000'000 + i);
                    add.execute();
                }
                db.connection().exec("UPDATE accounts SET updated_at = 1900009998");
                db.connection().exec("UPDATE portfolios SET updated_at = 1900009999");
            });
        });
        (void)await(service->tracker().scanNow());
        push();
    }
    void writeRaw(const cloud::SyncRecordContainer &container, const QString &document = kDocument)
    {
        await(rest->writeRecords(kUser, document, {RecordToWrite {container}}));
    }
    static QString folderOf(const QString &document)
    {
        return QStringLiteral("sync_docs/%1/documents/%2").arg(kUser, document);
    }
    static QString recordPath(const QString &uid, const QString &document = kDocument)
    {
        return folderOf(document) + QStringLiteral("/records/") + uid;
    }
    cloud::SyncRecordContainer sealed(const QString &uid, const QString &name, const SecretBytes &key,
        std::uint32_t version, const QString &document = kDocument)
    {
        return cloud::encodeSyncRecord(
            {.recordType = QStringLiteral("Payee"),
                .recordUid = uid,
                .row = QJsonObject {{QStringLiteral("uid"), uid}, {QStringLiteral("name"), name},
                    {QStringLiteral("$w"), 2}, {QStringLiteral("updated_at"), 1'950'000'000}},
                .keyVersion = version,
                .updatedAtMillis = 1'950'000'000'000},
            {.userUid = kUser, .documentUid = document}, key);
    }

    ManualClock wall {QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)};
    std::int64_t stopwatchMicros = 0;
    std::unique_ptr<db::DatabaseThread> other;
    std::unique_ptr<SyncService> puller;
};

} // namespace tl::sync::push_test
