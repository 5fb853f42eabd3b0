// The SimpleFIN feed as the application builds it: the real HTTP client
// against the in-process stand-in's bridge, and the system's credential
// store on a keyring of the test's own (tests/with_private_keyring.sh).
#include "root_parts.h"

#include "tl_app/keychain_credential_store.h"
#include "tl_bankfeed_live/bank_feed_settings.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_sql/statement.h"
#include "tl_state/areas/bankfeed/bank_feed_cells.h"
#include "tl_store/store_access.h"
#include "tl_testing/page_fixture.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMutex>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using namespace Qt::StringLiterals;
using page_testing::await;
using page_testing::eventually;

// Every line any category writes while it lives, debug included.
class CapturedLog {
public:
    // The message handler is a plain function pointer and can't carry an object, so it reaches the
    // lines through the static pointer. That pointer is set before the handler is installed,
    // because the handler uses it unchecked. One instance may live at a time, and captured lines
    // are not passed on to the earlier handler.
    CapturedLog()
    {
        QLoggingCategory::setFilterRules(u"*.debug=true"_s);
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            const QMutexLocker lock(&s_mutex);
            s_lines->append(text);
        });
    }
    ~CapturedLog()
    {
        // The earlier handler goes back first; once the pointer is null, this one could no longer
        // append.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_lines = nullptr;
    }
    [[nodiscard]] QStringList lines() const
    {
        // Messages may come from other threads, so the copy is taken under the lock the handler
        // uses.
        const QMutexLocker lock(&s_mutex);
        return m_lines;
    }

private:
    static inline QMutex s_mutex;
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

class SimpleFinWiring : public page_testing::PageFixture {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running; TearDown still runs, on empty parts.
        if (!qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING"))
            GTEST_SKIP() << "no keyring of the test's own on a private D-Bus session";
        ASSERT_TRUE(standin.start());
        standin.writeCloudConfig();
        await(manager->newDocument(file(u"Feed.tldb"_s)));
        // The feed waits between retries on the system clock, as in the application.
        parts = bankFeedParts(
            *state, systemClock(), keychain, QDir(standinDir.path()).filePath(u"cloud.ini"_s));
        // The link's state arrives later than the parts do, so the test waits for it before
        // connecting.
        ASSERT_TRUE(eventually([&] { return parts.feed->link().value() == BankFeedLink::notConnected; }));
    }
    void TearDown() override { parts = {}; }

    // Gives null when the task succeeds, so a caller has to check the result before rethrowing it.
    template<class T> std::exception_ptr failureOf(QCoro::Task<T> task)
    {
        try {
            (void)await(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    QString uid()
    {
        return onDocument([](db::AppDatabase &d) { return d.documentUid(); }).value_or(QString());
    }
    // Every value the document holds in its settings.
    QStringList settingValues()
    {
        return onDocument([](db::AppDatabase &d) {
            QStringList out;
            db::Statement rows = db::detail::prepare(d, u"SELECT value FROM settings"_s);
            while (rows.step())
                out << rows.columnText(0);
            return out;
        });
    }

    QTemporaryDir standinDir;
    standin::CloudStandin standin {{.dataDir = standinDir.path()}};
    KeychainCredentialStore keychain {std::chrono::seconds(20)};
    BankFeedParts parts;
};

TEST_F(SimpleFinWiring, ConnectsSyncsTwiceAndDisconnectsWithTheAccessUrlOnlyInTheKeyring)
{
    CapturedLog log;
    BankFeedCells &feed = *parts.feed;
    EXPECT_EQ(feed.tokenPage(), QUrl(standin.origin() + u"/simplefin/create"_s));

    const QString token = standin.simpleFinSetupToken();
    await(feed.connect(token));
    ASSERT_EQ(feed.link().value(), BankFeedLink::connected);
    // The entry is filed under the document's uid, so the keyring is asked with the same key the
    // feed used.
    const std::optional<QString> accessUrl = await(keychain.read(bankFeedCredentialService(), uid()));
    ASSERT_TRUE(accessUrl);
    const QString password = accessUrl->section(QLatin1Char(':'), 2).section(QLatin1Char('@'), 0, 0);
    // Every string contains the empty one, so an empty password would make all the searches below
    // meaningless.
    ASSERT_FALSE(password.isEmpty());

    const FeedFetch first = await(feed.fetch());
    ASSERT_EQ(first.unmapped.size(), 3);
    FeedAccountChoices choices;
    // No existing account is chosen for any of the three; the second fetch then reports none
    // unmapped, so this answer is remembered.
    for (const FeedAccount &account : first.unmapped)
        choices.push_back({account.id, std::nullopt});
    EXPECT_EQ(await(feed.importFetched(choices)).added, 8);

    ASSERT_TRUE(standin.addSimpleFinTransaction(u"DEMO-CHK"_s, u"-4.75"_s, u"Corner Cafe"_s));
    const FeedFetch second = await(feed.fetch());
    EXPECT_TRUE(second.unmapped.isEmpty());
    EXPECT_EQ(
        await(feed.importFetched({})), (FeedImportTotals {.added = 1, .duplicates = 8, .markedImported = 0}));

    // The failures on the way: a spent token, a bridge that keeps failing, one that refuses.
    std::vector<std::exception_ptr> failures;
    // connect() has already exchanged this token, so claiming it again has to fail.
    failures.push_back(failureOf(parts.provider->claim(token)));
    // The four faults have to cover every try of a single fetch. With fewer, a later try would
    // succeed and failureOf would give null.
    standin.addFault({.method = u"GET"_s, .pathGlob = u"/simplefin/accounts"_s, .status = 500, .count = 4});
    failures.push_back(failureOf(feed.fetch()));
    standin.addFault({.method = u"GET"_s, .pathGlob = u"/simplefin/accounts"_s, .status = 403});
    failures.push_back(failureOf(feed.fetch()));
    for (const std::exception_ptr &failure : failures) {
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const Failure &f) {
            EXPECT_FALSE(f.detail().contains(password));
            EXPECT_FALSE(QString::fromUtf8(f.what()).contains(password));
        }
    }

    // Looked at while still connected, since disconnecting could remove what should not have been
    // there.
    for (const QString &value : settingValues())
        EXPECT_FALSE(value.contains(password)) << "the document holds the access URL";
    await(feed.disconnect());
    EXPECT_EQ(feed.link().value(), BankFeedLink::notConnected);
    EXPECT_EQ(await(keychain.read(bankFeedCredentialService(), uid())), std::nullopt);

    // Taken after the disconnect, so the log covers the whole run, failures included.
    const QStringList lines = log.lines();
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(*accessUrl)) << line.toStdString();
    }
}

} // namespace
} // namespace tl::ui
