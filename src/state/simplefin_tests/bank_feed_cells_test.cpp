/*
 * Drives the bank feed cells over a real document database, an in-memory credential store and a
 * scripted feed, from connecting through fetching and importing to disconnecting. A test awaits
 * the cells' coroutines, then compares what they left in three places: the link state, the store's
 * entry under the document's uid, and the document's own settings and rows. The feed's answer must
 * be set before fetch(), and importFetched() comes after it, since it is handed only the account
 * choices and not the transactions. Resetting the cells and building them again plays a new start
 * of the same document, because store, feed and database outlive them.
 */
#include "tl_state/areas/bankfeed/bank_feed_cells.h"

#include "document_state_fixture.h"
#include "tl_bankfeed_live/bank_feed_settings.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_bankfeed_live_testing/scripted_feed.h"
#include "tl_core/message_ids.h"
#include "tl_secrets/credential_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"
#include "tl_testing/await.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using test_support::await;

using test_support::ScriptedFeed;

TransactionInfo line(const char *id, const char *amount, const char *payee)
{
    return test_support::feedLine(id, amount, payee);
}

class BankFeedConnection : public test_support::DocumentStateFixture {
protected:
    void SetUp() override
    {
        uid = onDb([](db::AppDatabase &d) { return d.documentUid(); }).value_or(QString());
        // entry() looks the credential up by this uid, so a fatal failure here keeps the test body
        // from running with an empty key.
        ASSERT_FALSE(uid.isEmpty());
        checking = onDb(
            [](db::AppDatabase &d) { return db::AccountStore(d).addAccount(Decimal(), u"Checking"_s); });
    }
    void build()
    {
        cells = std::make_unique<BankFeedCells>(BankFeedCells::Parts {
            .database = state.document().database(), .credentials = store, .provider = feed});
        // Calling link() is also what makes the cells ask the store, so the spin both starts the
        // read and waits for it. The assertion returns from build() alone; the test itself would
        // go on.
        ASSERT_TRUE(test_support::spinUntil([&] { return cells->link().value() != BankFeedLink::reading; }));
    }
    // Asks the store directly, past the cells, so a test sees what was really kept.
    std::optional<QString> entry() const { return store.entry(bankFeedCredentialService(), uid); }
    std::optional<QString> setting(const QString &key)
    {
        return onDb([key](db::AppDatabase &d) { return d.getSetting(key); });
    }
    // Counts live transactions only. A count that cannot be read gives -1, so it can never pass
    // for an empty table.
    qint64 rows()
    {
        return onDb([](db::AppDatabase &d) {
            return db::detail::selectInt(
                d, u"SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL"_s, {})
                .value_or(-1);
        });
    }

    MemoryCredentialStore store;
    ScriptedFeed feed;
    QString uid;
    std::int64_t checking = 0;
    // Declared last, so it is destroyed before the store and the feed it was built on.
    std::unique_ptr<BankFeedCells> cells;
};

TEST_F(BankFeedConnection, ConnectKeepsTheAccessUrlOnlyInTheStoreUnderTheDocumentsUid)
{
    build();
    EXPECT_EQ(cells->link().value(), BankFeedLink::notConnected);
    // The scripted feed refuses this token, so the failure comes from the claim, before there is
    // anything to store.
    EXPECT_THROW(await(cells->connect(u"spent"_s)), FormatFailure);
    EXPECT_EQ(store.size(), 0) << "a failed claim stores nothing";
    await(cells->connect(u"good"_s));
    EXPECT_EQ(cells->link().value(), BankFeedLink::connected);
    EXPECT_EQ(entry(), feed.accessUrl);
    EXPECT_EQ(setting(u"bankfeed.simplefin.accessUrl"_s), std::nullopt);

    // A new start of the same document finds it there.
    cells.reset();
    // No connect() this time: the connected state can come only from the entry the first cells
    // left in the store.
    build();
    EXPECT_EQ(cells->link().value(), BankFeedLink::connected);
    (void)await(cells->fetch());
    EXPECT_EQ(feed.seenUrl, feed.accessUrl);
}

TEST_F(BankFeedConnection, APlainSettingMovesIntoTheStoreAndLeavesTheDocumentOnlyOnceItIsThere)
{
    onDb([](db::AppDatabase &d) {
        // The blanks around the value are deliberate: the entry compared at the end has none, so
        // the move must trim.
        d.setSetting(u"bankfeed.simplefin.accessUrl"_s, u" https://old:pw@bridge.example/sf "_s);
    });
    // Set before build(), because the cells try the move as they start.
    store.failing = true;
    build();
    EXPECT_EQ(cells->link().value(), BankFeedLink::storeUnavailable);
    EXPECT_TRUE(setting(u"bankfeed.simplefin.accessUrl"_s)) << "kept while the store cannot take it";
    EXPECT_THROW(await(cells->connect(u"good"_s)), Failure);
    EXPECT_EQ(feed.claims, 0) << "the one-time token is not spent while its URL could not be kept";

    // The setting survived the failed move, so new cells over a working store can complete it
    // without another claim.
    store.failing = false;
    cells.reset();
    build();
    EXPECT_EQ(cells->link().value(), BankFeedLink::connected);
    EXPECT_EQ(entry(), u"https://old:pw@bridge.example/sf"_s);
    EXPECT_EQ(setting(u"bankfeed.simplefin.accessUrl"_s), std::nullopt);
}

// Counts the calls that reach the store, which a start must not make.
class CountingStore final : public CredentialStore {
public:
    // Holds a reference, so the wrapped store must outlive this one.
    explicit CountingStore(CredentialStore &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        // Counted when the call is made, not when its task finishes, so a read still under way
        // already shows.
        ++calls;
        return m_inner.read(std::move(service), std::move(key));
    }
    QCoro::Task<void> write(QString service, QString key, QString secret) override
    {
        ++calls;
        return m_inner.write(std::move(service), std::move(key), std::move(secret));
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        ++calls;
        return m_inner.remove(std::move(service), std::move(key));
    }
    int calls = 0;

private:
    CredentialStore &m_inner;
};

TEST_F(BankFeedConnection, TheStoreIsAskedOnceTheLinkIsWantedOrAtOnceForAPlainSettingToMove)
{
    CountingStore counting(store);
    cells = std::make_unique<BankFeedCells>(BankFeedCells::Parts {
        .database = state.document().database(), .credentials = counting, .provider = feed});
    // The database answers in order: the cells' own read has been answered.
    (void)setting(u"bankfeed.simplefin.accessUrl"_s);
    // Nothing has called link() yet, and without a plain setting to move the cells have no reason
    // to reach the store.
    EXPECT_EQ(counting.calls, 0);
    ASSERT_TRUE(test_support::spinUntil([&] { return cells->link().value() == BankFeedLink::notConnected; }));
    // The spin may have polled link() many times; the store was still asked just once.
    EXPECT_EQ(counting.calls, 1);

    // An older document's plain setting leaves it at open, unasked.
    cells.reset();
    onDb([](db::AppDatabase &d) {
        d.setSetting(u"bankfeed.simplefin.accessUrl"_s, u"https://old:pw@bridge.example/sf"_s);
    });
    cells = std::make_unique<BankFeedCells>(BankFeedCells::Parts {
        .database = state.document().database(), .credentials = counting, .provider = feed});
    // Waits on the setting alone and leaves link() uncalled, so the move is shown to start by
    // itself. The setting goes only after the store has the value, which is why entry() can be
    // checked right away.
    ASSERT_TRUE(test_support::spinUntil([&] { return !setting(u"bankfeed.simplefin.accessUrl"_s); }));
    EXPECT_EQ(entry(), u"https://old:pw@bridge.example/sf"_s);
    EXPECT_TRUE(test_support::spinUntil([&] { return cells->link().value() == BankFeedLink::connected; }));
}

TEST_F(BankFeedConnection, SyncMatchesNewFeedAccountsOnceAndSkipsDuplicatesOnTheNextRound)
{
    build();
    await(cells->connect(u"good"_s));
    // Two accounts with three transactions between them; the second has no bank name, which must
    // come through as empty.
    feed.answer = {.accounts = {{u"F-CHK"_s, u"Everyday"_s, u"Demo Bank"_s,
                                    {line("T1", "-10.00", "Grocer"), line("T2", "25.00", "Refund")}},
                       {u"F-CARD"_s, u"Card"_s, {}, {line("T3", "-5.00", "Cafe")}}},
        .errors = {},
        .skippedTransactions = 1};
    const FeedFetch first = await(cells->fetch());
    EXPECT_EQ(first.unmapped,
        (QList<FeedAccount> {{u"F-CHK"_s, u"Everyday"_s, u"Demo Bank"_s}, {u"F-CARD"_s, u"Card"_s, {}}}));
    EXPECT_EQ(first.skippedTransactions, 1);
    // The first feed account goes to the existing Checking account. The one without a target gets
    // a new account, named after the feed's.
    const FeedImportTotals totals
        = await(cells->importFetched({{u"F-CHK"_s, checking}, {u"F-CARD"_s, std::nullopt}}));
    EXPECT_EQ(totals, (FeedImportTotals {.added = 3, .duplicates = 0, .markedImported = 0}));
    const QHash<QString, std::int64_t> map
        = onDb([](db::AppDatabase &d) { return loadBankFeedAccountMap(d); });
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(u"F-CHK"_s), checking);
    const QString made = onDb([id = map.value(u"F-CARD"_s)](db::AppDatabase &d) {
        for (const db::Account &account : db::AccountStore(d).accounts())
            if (account.id == id)
                return account.name;
        return QString();
    });
    EXPECT_EQ(made, u"Card"_s);

    // The answer still holds T1 to T3, so the next round brings three known lines and one new one.
    feed.answer.accounts[0].transactions.push_back(line("T4", "-1.00", "Kiosk"));
    const FeedFetch second = await(cells->fetch());
    EXPECT_TRUE(second.unmapped.isEmpty());
    // No choices are needed now, as the saved map covers both accounts: T4 is added and the other
    // three count as duplicates.
    EXPECT_EQ(await(cells->importFetched({})),
        (FeedImportTotals {.added = 1, .duplicates = 3, .markedImported = 0}));

    await(cells->disconnect());
    EXPECT_EQ(cells->link().value(), BankFeedLink::notConnected);
    EXPECT_EQ(entry(), std::nullopt);
    EXPECT_EQ(setting(u"bankfeed.simplefin.accountMap"_s), std::nullopt);
    // Three rows from the first round and one from the second; disconnecting clears the credential
    // and the map but not the imports.
    EXPECT_EQ(rows(), 4) << "imported rows stay";
}

TEST_F(BankFeedConnection, AnUnreadableSavedMatchingFailsTheSyncAndImportsNothing)
{
    build();
    await(cells->connect(u"good"_s));
    feed.answer = {.accounts = {{u"F-CHK"_s, u"Everyday"_s, {}, {line("T1", "-10.00", "Grocer")}}},
        .errors = {},
        .skippedTransactions = 0};
    // An array instead of an object, an id given as text, a fractional id, and text that is not
    // JSON.
    for (const QString &bad : {u"[1]"_s, u"{\"F-CHK\": \"7\"}"_s, u"{\"F-CHK\": 1.5}"_s, u"not json"_s}) {
        SCOPED_TRACE(bad.toStdString());
        onDb([bad](db::AppDatabase &d) { d.setSetting(u"bankfeed.simplefin.accountMap"_s, bad); });
        try {
            (void)await(cells->fetch());
            ADD_FAILURE() << "the map was read";
        } catch (const Failure &failure) {
            // The message is compared too, so a failure for some other reason does not pass.
            EXPECT_EQ(failure.message(), msg::bankfeedStoredMapUnreadable());
        }
    }
    EXPECT_EQ(rows(), 0);
}

} // namespace
} // namespace tl
