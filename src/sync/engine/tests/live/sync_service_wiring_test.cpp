// The open document's sync service: built only when every precondition
// holds, and built again, the old one stopped first, when one changes.

#include "live_sync_world.h"
#include "thrown_exceptions.h"

#include "tl_core/async/async_value.h"
#include "tl_sync_engine/sync_service_wiring.h"
#include "tl_sync_ring/document_binding.h"
#include "tl_testing/await.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::live_test;

namespace {

SecretBytes keyOf(char fill)
{
    const QByteArray bytes(32, fill);
    return SecretBytes(std::span(reinterpret_cast<const unsigned char *>(bytes.constData()), 32));
}

// Says which key versions the device holds and gives a key for each but version 2, which can be
// listed and still have none.
class FakeKeys final : public DocumentKeySource {
public:
    explicit FakeKeys(QList<qint64> held)
        : m_held(std::move(held))
    {
    }
    QCoro::Task<SecretBytes> currentKey() override { co_return keyOf('c'); }
    // The last entry is taken as the current version, so the list is given in rising order; an
    // empty list gives 1.
    QCoro::Task<qint64> currentVersion() override { co_return m_held.isEmpty() ? 1 : m_held.last(); }
    QCoro::Task<QList<qint64>> heldVersions() override { co_return m_held; }
    QCoro::Task<std::optional<SecretBytes>> keyForVersion(qint64 version) override
    {
        if (version == 2) // its key went missing
            co_return std::nullopt;
        // Each version gets its own fill, '1' for version 1 and '3' for version 3; a single digit
        // keeps them apart.
        co_return keyOf(char('0' + version));
    }

private:
    QList<qint64> m_held;
};

// Each test changes the source cell and waits for the provider to settle on a service or an error.
// The provider reads the cell through a closure, and its parts answer from the fixture's fields at
// the time of the build, so bound and heldVersions have to be set before the source.
class SyncServiceWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = document("first.tldb", kDoc);
        second = document("second.tldb", kOtherDoc);
        provider = std::make_unique<SyncServiceProvider>([this] { return source.value(); },
            SyncServiceParts {
                .bindingMatches
                = [this](db::DatabaseThread &, QString, QString) -> QCoro::Task<bool> { co_return bound; },
                .keys = [this](QString, QString) { return std::make_unique<FakeKeys>(heldVersions); },
                .make =
                    [this](db::DatabaseThread &database, SyncServiceArgs args) {
                        // The service before this one was stopped before this build.
                        for (const auto &old : made)
                            if (old->tracker().isStarted())
                                ++startedWhenMade;
                        // The loop above has already counted any earlier service still started, so
                        // the count tells whether two would have overlapped.
                        auto s = std::make_unique<SyncService>(
                            database, std::move(args.keys), args.documentUid, records, args.userUid);
                        made.append(s.get());
                        return s;
                    },
            });
    }

    std::unique_ptr<db::DatabaseThread> document(const char *file, const QString &uid)
    {
        auto thread
            = std::make_unique<db::DatabaseThread>(db::AppDatabase::forFile(dir.filePath(file), clock));
        // With an empty uid the setting is never written, which makes a document that was not
        // enabled for sync. The wait makes sure the setting is there before the document is
        // opened.
        test_support::await(thread->run([uid](db::AppDatabase &db) {
            if (!uid.isEmpty())
                db.setSetting(QStringLiteral("sync.documentUid"), uid);
        }));
        return thread;
    }
    // Meets every precondition the source itself carries; the tests leave a field out to break
    // one.
    SyncServiceSource open(db::DatabaseThread &database) const
    {
        return {.gateOpen = true, .userUid = kUser, .database = &database};
    }
    // The settled value: the service, or the error's text.
    AsyncValue<std::shared_ptr<SyncService>> settled()
    {
        // If the wait runs out the test fails here, and the value returned is still the loading
        // one.
        EXPECT_TRUE(test_support::spinUntil([&] { return !provider->service().value().isLoading(); }));
        return provider->service().value();
    }
    static QString errorOf(const AsyncValue<std::shared_ptr<SyncService>> &value)
    {
        // The error is held as an exception pointer, so it has to be rethrown to be told apart.
        // The binding mismatch is caught first and compared by type, the others by their text; a
        // value without an error gives an empty string.
        try {
            if (value.errorOrNull())
                std::rethrow_exception(value.errorOrNull());
        } catch (const DocumentBindingMismatch &) {
            return QStringLiteral("DocumentBindingMismatch");
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    QTemporaryDir dir;
    ManualClock clock;
    FakeRecords records;
    std::unique_ptr<db::DatabaseThread> first;
    std::unique_ptr<db::DatabaseThread> second;
    SettableCell<SyncServiceSource> source;
    bool bound = true;
    QList<qint64> heldVersions {1};
    // Raw pointers that every build looks through, so a test that builds more than once must keep
    // the services it was given alive.
    QList<SyncService *> made;
    int startedWhenMade = 0;
    // Declared last and so destroyed first, while the databases, the records and the source cell
    // it uses still exist.
    std::unique_ptr<SyncServiceProvider> provider;
};

TEST_F(SyncServiceWiringTest, EachMissingPreconditionGivesItsErrorAndNoService)
{
    auto unsynced = document("plain.tldb", QString());
    // Marked before its enabling commit and never confirmed.
    auto pending = document("pending.tldb", kDoc);
    // The document uid is in place as well, so only the pending mark can cause the refusal.
    test_support::await(pending->run(
        [](db::AppDatabase &db) { db.setSetting(QStringLiteral("sync.registrationPending"), kDoc); }));
    auto malformed = document("malformed.tldb", QStringLiteral("not-a-uid"));
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString error;
    };
    const Case cases[] = {
        {"gate closed", [&] { source.set({.userUid = kUser, .database = first.get()}); },
            "devSyncServiceProvider: Atelio sync is closed"},
        {"signed out", [&] { source.set({.gateOpen = true, .database = first.get()}); },
            "devSyncServiceProvider: no signed-in user — sign in first"},
        {"not enabled", [&] { source.set(open(*unsynced)); },
            "devSyncServiceProvider: cloud sync has not been enabled for this document yet — call "
            "DocumentRegistryService.enableSync first"},
        {"registration pending", [&] { source.set(open(*pending)); },
            "devSyncServiceProvider: cloud sync has not been enabled for this document yet — call "
            "DocumentRegistryService.enableSync first"},
        {"uid of the wrong form", [&] { source.set(open(*malformed)); },
            "devSyncServiceProvider: cloud sync has not been enabled for this document yet — call "
            "DocumentRegistryService.enableSync first"},
        {"bound elsewhere",
            [&] {
                // Never set back to true, so this case stays last. The second document has a
                // well-formed uid, which leaves the binding as the only thing to refuse.
                bound = false;
                source.set(open(*second));
            },
            "DocumentBindingMismatch"},
    };
    for (const Case &c : cases) {
        c.arrange();
        EXPECT_EQ(errorOf(settled()), c.error) << c.name;
    }
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(SyncServiceWiringTest, ARefusalBeforeAnyReadIsPublishedWithoutAThrow)
{
    // Every start with sync closed meets one of these.
    const std::pair<SyncServiceSource, QString> cases[] = {
        {{.userUid = kUser, .database = first.get()}, "devSyncServiceProvider: Atelio sync is closed"},
        {{.gateOpen = true, .database = first.get()},
            "devSyncServiceProvider: no signed-in user — sign in first"},
        {{.gateOpen = true, .userUid = kUser}, "devSyncServiceProvider: no document is open"},
    };
    // A throw made on purpose shows that the counter moves; with a counter stuck at one value,
    // every comparison below would pass.
    const int counted = thrownExceptions();
    try {
        throw std::runtime_error("counted");
    } catch (const std::runtime_error &) {
    }
    ASSERT_EQ(thrownExceptions(), counted + 1) << "a throw goes uncounted";
    for (const auto &[refused, error] : cases) {
        const int before = thrownExceptions();
        source.set(refused);
        const AsyncValue<std::shared_ptr<SyncService>> value = settled();
        // Compared before errorOf(), which rethrows the stored error to read its text.
        EXPECT_EQ(thrownExceptions(), before) << error.toStdString();
        EXPECT_EQ(errorOf(value), error);
    }
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(SyncServiceWiringTest, SignOutAndInAndADocumentSwitchStopTheOldServiceBeforeTheNextBuild)
{
    source.set(open(*first));
    // Held until the test ends, so that its tracker can still be asked after the provider has let
    // it go.
    const std::shared_ptr<SyncService> one = *settled().dataOrNull();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->documentUid(), kDoc);
    EXPECT_TRUE(one->tracker().isStarted());

    // The gate and the database stay as they were, so the missing user alone ends the service.
    source.set({.gateOpen = true, .database = first.get()}); // signed out
    EXPECT_FALSE(settled().dataOrNull());
    EXPECT_FALSE(one->tracker().isStarted()) << "signing out stops the service";

    source.set(open(*first));
    const std::shared_ptr<SyncService> two = *settled().dataOrNull();
    ASSERT_TRUE(two);
    // The same user and document still get a new service, not the stopped one.
    EXPECT_NE(two, one);

    source.set(open(*second));
    const std::shared_ptr<SyncService> three = *settled().dataOrNull();
    ASSERT_TRUE(three);
    EXPECT_EQ(three->documentUid(), kOtherDoc);
    EXPECT_FALSE(two->tracker().isStarted());

    SyncServiceSource moved = open(*second);
    // User and document are unchanged, so this field alone must bring on the new build.
    moved.endpoints = 1; // the cloud's address changed
    source.set(moved);
    const std::shared_ptr<SyncService> four = *settled().dataOrNull();
    ASSERT_TRUE(four);
    EXPECT_NE(four, three);
    EXPECT_FALSE(three->tracker().isStarted());

    // Nothing in the source changed here. The two checks that follow come before any waiting, so
    // the value is loading and the old service stopped by the time the call returns.
    provider->refreshSyncDocumentProviders();
    EXPECT_TRUE(provider->service().value().isLoading());
    EXPECT_FALSE(four->tracker().isStarted());
    EXPECT_TRUE(settled().dataOrNull());
    // Four builds from the changes of source and one from the refresh; the signed-out state made
    // none.
    EXPECT_EQ(made.size(), 5);
    EXPECT_EQ(startedWhenMade, 0) << "no two services ran at once";
}

TEST_F(SyncServiceWiringTest, AHeldVersionWithoutAKeyIsLeftOutOfTheHeldKeys)
{
    // Set before the source, because the key source copies the list when it is made for a build.
    heldVersions = {1, 2, 3};
    source.set(open(*first));
    const std::shared_ptr<SyncService> service = *settled().dataOrNull();
    ASSERT_TRUE(service);
    QList<std::uint32_t> versions;
    for (const auto &[version, key] : service->heldDeks())
        versions.append(version);
    // Version 2 is listed as held but has no key: it is skipped, and neither fails the build nor
    // hides version 3 after it.
    EXPECT_EQ(versions, (QList<std::uint32_t> {1, 3}));
}

} // namespace
