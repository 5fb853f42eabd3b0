// The home document opens the way every document does: with the open-time
// day correction, one survivor per natural key, and keyed uids for new
// prices.

#include "home_steps_fixture.h"

#include "tl_document/doctor_service.h"
#include "tl_document/document_cells.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_protection_service.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/account/identity.h"

#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/time/calendar_day.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/document_files.h"
#include "tl_store/investment_store.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include "tl_net/http_client.h"
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::ui {
namespace {

// The seeded document and the expected uid share these two values: the test recomputes a price's
// uid from them and compares it with the stored one.
const QString investmentUid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QByteArray uidKey(32, 'k');

struct HomeDocumentTest : HomeStepsTest {
    // A home document from an earlier run: two live prices of one day and the
    // document's uid key; `extra` runs on it before it is closed.
    void writeHomeDocument(const std::function<void(db::Connection &)> &extra = {})
    {
        // Writes to the default document path, which the fixture has already pointed into its own
        // data folder. It must run before openHome(), which opens the same file.
        auto plain = db::AppDatabase::forFile(db::defaultDocumentPath(), clock);
        db::Connection &c = plain->connection();
        {
            db::Statement inv = c.prepare("INSERT INTO investments (symbol, uid) VALUES ('X', ?1)");
            inv.bind(1, investmentUid).execute();
        }
        // Both rows belong to investment 1, the id SQLite gives the first row of an empty table,
        // and have the same date. They are therefore two live rows for one natural key, with
        // different prices and update times.
        c.prepare("INSERT INTO investment_prices (investment_id, date, price, updated_at) VALUES "
                  "(1, 1741168800, '1', 5), (1, 1741168800, '2', 6)")
            .execute();
        if (extra)
            extra(c);
        plain->setSetting(QStringLiteral("sync.documentUid"), QStringLiteral("doc"));
        // The key is saved under the same document uid as the setting above. The check on new
        // price uids depends on this key being found again when the document is opened.
        db::DocumentUidKeyStore(*plain).save(true, QStringLiteral("doc"), uidKey);
        // The file is closed here so that the application's steps open it afresh, as they would
        // after an earlier run.
        plain->close();
    }
};

TEST_F(HomeDocumentTest, KeepsOneSurvivorPerNaturalKeyAndKeysNewPrices)
{
    writeHomeDocument();
    openHome();
    const auto [result, live] = onHome([](db::AppDatabase &database) {
        db::Statement count = database.connection().prepare(
            "SELECT COUNT(*) FROM investment_prices WHERE deleted_at IS NULL");
        count.step();
        return std::pair {database.datesCorrectionResult(), count.columnInt64(0)};
    });
    // The seeded dates are already whole stored days, so the correction finds no work. The drop
    // from two live prices to one is a separate effect of opening and must happen even then.
    EXPECT_EQ(result, db::DatesCorrectionResult::nothingToDo);
    EXPECT_EQ(live, 1);

    // Adds a price without giving a uid and reads back what the store assigned. The write and the
    // read share one onHome call, so both run against the same open database.
    const QString stored = onHome([](db::AppDatabase &database) {
        db::InvestmentPricesCompanion price;
        price.investmentId = 1;
        price.date = QDate(2025, 4, 1);
        price.price = Decimal::parse("3");
        db::InvestmentStore(database).upsertInvestmentPrice(price);
        db::Statement uid
            = database.connection().prepare("SELECT uid FROM investment_prices WHERE date = ?1");
        // The column holds seconds, not a calendar date, so the day is converted the same way
        // before the lookup.
        uid.bind(1, storedSecondsOfCalendarDay(QDate(2025, 4, 1)));
        uid.step();
        return uid.columnText(0);
    });
    // The uid is a function of key, day and investment uid, so it can be computed here
    // independently. A random uid would fail this comparison.
    EXPECT_EQ(stored, priceUid(uidKey, QDate(2025, 4, 1), investmentUid));
}

TEST_F(HomeDocumentTest, AStoredMomentAsksForTheBackupBeforeAnyCorrection)
{
    writeHomeDocument([](db::Connection &c) {
        // The transaction needs an account to belong to. Its date, 1741168807, lies seven seconds
        // past the stored day 1741168800, which is what gives the correction something to do.
        c.prepare("INSERT INTO accounts (name) VALUES ('A')").execute();
        c.prepare("INSERT INTO transactions (account_id, date, type, amount) VALUES (1, 1741168807, 2, '1')")
            .execute();
    });
    openHome();
    const qint64 date = onHome([](db::AppDatabase &database) {
        db::Statement st = database.connection().prepare("SELECT date FROM transactions");
        st.step();
        return st.columnInt64(0);
    });
    // The document manager's backup came first, then the moment became its day.
    const QStringList backups
        = QDir(QFileInfo(db::defaultDocumentPath()).dir().filePath(QStringLiteral("Backups")))
              .entryList({QStringLiteral("tillora_bk_*_pre-dates-correction.tldb")});
    EXPECT_EQ(backups.size(), 1);
    // 1741168807 has become 1741168800: the seven seconds are gone and the day is kept.
    EXPECT_EQ(date, 1741168800);
}

// Sign-in as the state sees it: one session at a time, changed by the test.
struct FakeAuth final : AuthService {
    // Holds the one callback that signIn() reports through. watchSessions() calls it at once with
    // the current session, so a watcher starts from a known state; a second watcher would take the
    // first one's place.
    std::function<void(AsyncValue<AuthSession>)> deliver;
    AuthSession session;
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> d) override
    {
        deliver = std::move(d);
        deliver(AsyncValue<AuthSession>::data(session));
        return std::make_unique<Subscription>();
    }
    AuthSession current() const override { return session; }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }
    void signIn(std::optional<QString> user)
    {
        session.userId = std::move(user);
        // Before anyone watches there is no callback to call. The changed session is still kept,
        // and the first watcher receives it on subscribing.
        if (deliver)
            deliver(AsyncValue<AuthSession>::data(session));
    }
};

// Records each user uid the protection hook asks a device id for, which makes the hook's runs
// countable. It answers with a fixed id and no binding nonce.
struct AskedDevice final : document::DeviceSyncIdentity {
    QStringList asked;
    QCoro::Task<QString> deviceId(QString userUid) override
    {
        asked << userUid;
        co_return QStringLiteral("device");
    }
    QCoro::Task<std::optional<QString>> bindingNonce(QString, QString) override { co_return std::nullopt; }
};

TEST_F(HomeDocumentTest, SignInRunsTheProtectionHookAndTheDocumentCellsFollowTheHome)
{
    FakeAuth auth;
    AskedDevice device;
    // Does the work of openHome() by hand, because the steps need the fake sign-in and device
    // identity in their options. The state container is built before the document manager starts.
    services = std::make_unique<AppServices>(
        AppServicesSettings {.supportFolder = data.path(), .crashServiceAddress = QString()}, clock,
        [&]() -> tl::net::HttpClient & { return network; });
    steps = std::make_unique<ApplicationSteps>(ApplicationSteps::Options {.clock = clock,
        .services = *services,
        .identity = {.authService = &auth},
        .deviceIdentity = &device});
    steps->buildStateContainer();
    steps->startDocumentManager();
    QCoro::Task<void> open = steps->seedHomeDocument();
    ASSERT_TRUE(test_support::spinUntil([&] { return open.isReady(); }));
    EXPECT_TRUE(device.asked.isEmpty()) << "signed out: the hook asks nothing";

    auth.signIn(QStringLiteral("user-1"));
    ASSERT_TRUE(
        test_support::spinUntil([&] { return device.asked == QStringList {QStringLiteral("user-1")}; }));
    // The sign-out and the next sign-in follow each other without a loop turn between them. The
    // list must grow from one entry to two, not three, with user-2 last.
    auth.signIn(std::nullopt);
    auth.signIn(QStringLiteral("user-2"));
    ASSERT_TRUE(test_support::spinUntil([&] { return device.asked.size() == 2; }));
    EXPECT_EQ(device.asked.back(), QStringLiteral("user-2")) << "a sign-out runs nothing, a new user does";

    document::DocumentCells *cells = steps->documentCells();
    ASSERT_NE(cells, nullptr);
    // The doctor service is delivered as an asynchronous value, so its data is awaited before it
    // is read.
    ASSERT_TRUE(test_support::spinUntil([&] { return cells->doctorService().value().hasData(); }));
    const auto doctor = *cells->doctorService().value().dataOrNull();
    ASSERT_NE(doctor, nullptr);
    EXPECT_EQ(doctor->attachments().documentPath(), db::defaultDocumentPath());
    EXPECT_EQ(doctor->marks(), steps->state()->settings().numberMarks().value());
    // The real opener: a file outside the attachments folder is refused.
    const document::AttachmentOpener opener = cells->attachmentOpen().value();
    ASSERT_TRUE(opener);
    // The home document itself serves as the file outside the attachments folder: it exists, so a
    // missing file cannot be the reason for the refusal.
    auto refused = opener(db::defaultDocumentPath());
    ASSERT_TRUE(test_support::spinUntil([&] { return refused.isReady(); }));
    EXPECT_FALSE(test_support::resultOf(refused));
}

} // namespace
} // namespace tl::ui
