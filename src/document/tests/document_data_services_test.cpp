// A document opened by the manager gets the data services of every
// document: the day correction with its backup first, one survivor per
// natural key, and keyed uids for new prices.
#include "tl_document/backup_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"

#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/time/calendar_day.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/investment_store.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::document;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

// Takes one document through a manager's whole open and checks three effects: a stored date is
// corrected, two prices of one day come down to one, and a new price gets a uid derived from the
// document's key. The flawed rows are written through a database of the test's own, which is
// closed before the manager boots on the same file as its home document. The test waits for the
// boot and then for the open steps, since an earlier read could still see the rows as they were.
TEST(DocumentDataServices, TheManagersOpenCorrectsDaysKeepsSurvivorsAndKeysNewPrices)
{
    QTemporaryDir dir;
    const QString support = QDir(dir.path()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(support);
    const QString home = QDir(support).filePath(QStringLiteral("tillora.db"));
    ManualClock clock {QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::LocalTime)};
    const QString investmentUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QByteArray uidKey(32, 'k');
    {
        auto plain = db::AppDatabase::forFile(home, clock);
        db::Connection &c = plain->connection();
        c.prepare("INSERT INTO accounts (name) VALUES ('A')").execute();
        // A day saved as a moment, and two live prices of one day.
        c.prepare("INSERT INTO transactions (account_id, date, type, amount) VALUES (1, 1741168807, 2, '1')")
            .execute();
        {
            db::Statement inv = c.prepare("INSERT INTO investments (symbol, uid) VALUES ('X', ?1)");
            inv.bind(1, investmentUid).execute();
        }
        c.prepare("INSERT INTO investment_prices (investment_id, date, price, updated_at) VALUES "
                  "(1, 1741168800, '1', 5), (1, 1741168800, '2', 6)")
            .execute();
        plain->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc"));
        // The key is saved under "doc", the same uid as in sync.documentUid, so that the two
        // belong together when the manager opens the file.
        db::DocumentUidKeyStore(*plain).save(true, QStringLiteral("doc"), uidKey);
        plain->close();
    }

    BackupService backups {support, dir.path(), clock};
    // The manager gets pointers to the clock and the backup service, so both are declared before
    // it and outlive it.
    DocumentManager manager(DocumentManagerOptions {.clock = &clock, .backups = &backups, .homePath = home});
    manager.start();
    auto boot = manager.bootFinished();
    // Tasks make progress while the event loop runs, so each result is waited for by spinning and
    // not by blocking.
    ASSERT_TRUE(spinUntil([&] { return boot.isReady(); }));
    std::shared_ptr<DocumentSession> session = manager.current().session;
    auto steps = session->waitForOpenSteps();
    ASSERT_TRUE(spinUntil([&] { return steps.isReady(); }));

    struct Seen {
        std::optional<db::DatesCorrectionResult> result;
        // The starting values of -1 cannot come from the queries, so a query without a row shows
        // up as a failed comparison.
        std::int64_t dateSecondsOfDay = -1;
        std::int64_t livePrices = -1;
        QString newPriceUid;
    };
    auto read = session->run([](db::AppDatabase &database) {
        Seen seen;
        seen.result = database.datesCorrectionResult();
        db::Connection &c = database.connection();
        {
            // Both statements end with this block, before the store writes through the same
            // connection.
            db::Statement date = c.prepare("SELECT date FROM transactions");
            if (date.step())
                seen.dateSecondsOfDay = date.columnInt64(0) % 86400;
            db::Statement live = c.prepare("SELECT COUNT(*) FROM investment_prices WHERE deleted_at IS NULL");
            if (live.step())
                seen.livePrices = live.columnInt64(0);
        }
        db::InvestmentPricesCompanion price;
        // No uid is set on the new price, so the one read back below was made on the way into the
        // table.
        price.investmentId = 1;
        price.date = QDate(2025, 4, 1);
        price.price = Decimal::parse("3");
        db::InvestmentStore(database).upsertInvestmentPrice(price);
        db::Statement uid = c.prepare("SELECT uid FROM investment_prices WHERE date = ?1");
        // Days are stored as seconds, so the row is looked up by the stored form of the day.
        uid.bind(1, storedSecondsOfCalendarDay(QDate(2025, 4, 1)));
        if (uid.step())
            seen.newPriceUid = uid.columnText(0);
        return seen;
    });
    ASSERT_TRUE(spinUntil([&] { return read.isReady(); }));
    const Seen seen = resultOf(read);
    EXPECT_EQ(seen.result, db::DatesCorrectionResult::corrected);
    // The date 1741168807 lies 36007 seconds into its UTC day. The correction takes off the 7
    // seconds, and 1741168800 % 86400 is 36000, the time of day at which calendar days are stored.
    EXPECT_EQ(seen.dateSecondsOfDay, 36000);
    // The query counts rows without a deletion mark, so of the two prices of that day one is still
    // in use.
    EXPECT_EQ(seen.livePrices, 1);
    // Computing the uid again from the key, the day and the investment's uid gives the same value.
    // A random uid would fail here.
    EXPECT_EQ(seen.newPriceUid, priceUid(uidKey, QDate(2025, 4, 1), investmentUid));

    // Shutting down takes the event loop too, so it is finished here while the loop can still be
    // spun.
    auto ending = manager.dispose();
    EXPECT_TRUE(spinUntil([&] { return ending.isReady(); }));
}

} // namespace
