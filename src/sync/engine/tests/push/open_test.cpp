// Pulled pages opened on a worker, the service's held keys, and the key
// copies of the seal and open workers.

#include "push_world.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::push_test;

namespace {

// The helpers below seal and open under this one scope. It names the fixture's user and document,
// so a service built by the fixture can open the same pages.
const cloud::SyncRecordScope kScope {.userUid = kUser, .documentUid = kDocument};

// Record i carries its number in the uid, the name and the timestamp, so a result can be traced to
// its input: first 300 and count 150 give P300 to P449, the last one stamped 449000.
QList<cloud::SyncRecordContainer> sealedUnder(
    const SecretBytes &key, std::uint32_t version, int first, int count)
{
    QList<cloud::SyncRecordInput> inputs;
    for (int i = first; i < first + count; ++i)
        inputs.append({.recordType = QStringLiteral("Payee"),
            .recordUid = uidOf(i),
            .row = QJsonObject {{QStringLiteral("name"), QStringLiteral("P%1").arg(i)}},
            .keyVersion = version,
            .updatedAtMillis = 1000LL * i});
    return cloud::sealRecordsNow(inputs, key, kScope);
}

// "decoded P<n>", "quarantined", "needs <version>".
QStringList outcomes(const QList<cloud::SyncRecordOpened> &opened)
{
    QStringList texts;
    for (const cloud::SyncRecordOpened &one : opened) {
        if (const auto *decoded = std::get_if<cloud::SyncRecordDecoded>(&one.outcome))
            texts.append(QStringLiteral("decoded ") + decoded->row.value("name").toString());
        else if (const auto *quarantined = std::get_if<cloud::SyncRecordQuarantined>(&one.outcome))
            texts.append(quarantined->reason.startsWith(QStringLiteral("AEAD verification failed"))
                    ? QStringLiteral("quarantined")
                    : quarantined->reason);
        else
            texts.append(
                QStringLiteral("needs %1").arg(std::get<cloud::SyncRecordKeyNeeded>(one.outcome).keyVersion));
    }
    return texts;
}

TEST(OpenRecordsTest, APageOpensOnAWorkerInOrderWithOneResultPerContainer)
{
    const auto v1 = randomKey();
    const auto v2 = randomKey();
    const auto v3 = randomKey();
    QList<cloud::SyncRecordContainer> page = sealedUnder(*v1, 1, 0, 300);
    page.append(sealedUnder(*v2, 2, 300, 150));
    page.append(sealedUnder(*v3, 3, 450, 50));
    // One flipped bit in the ciphertext breaks the authentication of record 7 alone, because each
    // record is sealed separately. The rest of the page must still open.
    page[7].ct[20] = char(page[7].ct[20] ^ 0x01);

    // The lambda hands back the running task without awaiting it, so the map of held keys is
    // destroyed before the result is collected. A worker that still referred to the map would read
    // freed memory.
    QCoro::Task<QList<cloud::SyncRecordOpened>> opening = [&] {
        // The worker has copies of its own: the caller's go at once.
        const cloud::HeldSyncKeys held {{1, v1}, {2, v2}};
        return cloud::openRecords(page, held, kScope);
    }();
    const QList<cloud::SyncRecordOpened> opened = test_support::await(std::move(opening));
    EXPECT_EQ(cloud::workerKeyCopiesHeld(), 0);
    ASSERT_EQ(opened.size(), 500);
    const QStringList texts = outcomes(opened);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(opened[i].recordUid, uidOf(i));
        // Records 0 to 449 are under versions 1 and 2, which were handed over; 450 to 499 are
        // under version 3, which was not, so each of them names the version it lacks.
        const QString expected = i == 7 ? QStringLiteral("quarantined")
            : i < 450                   ? QStringLiteral("decoded P%1").arg(i)
                                        : QStringLiteral("needs 3");
        EXPECT_EQ(texts[i], expected) << i;
    }
    EXPECT_EQ(texts.count(QStringLiteral("quarantined")), 1);
}

TEST(OpenRecordsTest, TheSealWorkersKeyCopyGoesAlsoWhenTheBatchFails)
{
    const auto key = randomKey();
    // The name alone has 9000 characters, more than the largest bucket of 8192 bytes, so sealing
    // throws and the key copy has to be released on the exception path.
    const QList<cloud::SyncRecordInput> tooLarge {{.recordType = QStringLiteral("Payee"),
        .recordUid = uidOf(1),
        .row = QJsonObject {{QStringLiteral("name"), QString(9000, QLatin1Char('x'))}},
        .keyVersion = 1}};
    EXPECT_THROW((void)test_support::await(cloud::sealRecords(tooLarge, *key, kScope)),
        cloud::SyncRecordTooLargeException);
    EXPECT_EQ(cloud::workerKeyCopiesHeld(), 0);
}

class SyncServiceAssemblyTest : public PushWorld { };

TEST_F(SyncServiceAssemblyTest, AServiceOpensWithEveryKeyItHoldsAndTheCurrentOneAlone)
{
    const auto older = randomKey();
    // P0 and P1 are sealed under version 0, P2 and P3 under the fixture's current key as version
    // 1. Opening the same page with both services shows that the held keys alone make the
    // difference.
    QList<cloud::SyncRecordContainer> page = sealedUnder(*older, 0, 0, 2);
    page.append(sealedUnder(*dek, 1, 2, 2));

    EXPECT_EQ(service->heldDeks().size(), 1u);
    EXPECT_EQ(outcomes(await(service->openRecords(page))),
        (QStringList {QStringLiteral("needs 0"), QStringLiteral("needs 0"), QStringLiteral("decoded P2"),
            QStringLiteral("decoded P3")}));

    const std::unique_ptr<SyncService> holding = makeService({{0, older}, {1, dek}});
    EXPECT_EQ(outcomes(await(holding->openRecords(page))),
        (QStringList {QStringLiteral("decoded P0"), QStringLiteral("decoded P1"),
            QStringLiteral("decoded P2"), QStringLiteral("decoded P3")}));
    EXPECT_EQ(cloud::workerKeyCopiesHeld(), 0);

    // The key has 16 bytes where the fixture's has 32. The constructor itself must throw, so that
    // no service exists with a key of the wrong length.
    EXPECT_THROW(SyncService(*database, {.dek = std::make_shared<const SecretBytes>(SecretBytes::zeroed(16))},
                     kDocument, *transport, kUser),
        std::invalid_argument);
}

TEST_F(SyncServiceAssemblyTest, EachBatchSealsOnItsOwnWorkerWhoseKeyCopyIsGoneBeforeTheWrite)
{
    // 450 changes make batches of 200, 200 and 50, hence the three entries expected below.
    payees(1, 450);
    QList<int> copiesDuringWrites;
    std::function<QCoro::Task<void>()> watch;
    // Each run notes the live key copies and sets the hook again for the next write. The lambda
    // refers to watch itself, so watch has to outlive the push, and the hook is cleared once the
    // push is over.
    watch = [&]() -> QCoro::Task<void> {
        copiesDuringWrites.append(cloud::workerKeyCopiesHeld());
        transport->duringWrite = watch;
        co_return;
    };
    transport->duringWrite = watch;
    EXPECT_EQ(await(service->push()), 450);
    EXPECT_EQ(copiesDuringWrites, (QList<int> {0, 0, 0}));
    transport->duringWrite = {};
    // The service shares the key and leaves it to its owner.
    EXPECT_EQ(dek->size(), 32u);
    EXPECT_EQ(rowOf(cloudRecords().front()).value(QStringLiteral("name")), QStringLiteral("Payee 1"));
}

} // namespace

namespace {

TEST_F(SyncServiceAssemblyTest, TheFactoryBuildsOverTheApplicationsTransportAndNoneWithout)
{
    TransportProviders providers({.current = [this]() -> QCoro::Task<std::optional<QString>> {
                                      co_return std::optional<QString>(token);
                                  },
                                     .forceFresh = {}},
        clientClock, WriterDeviceIdGetter {});
    const SyncServiceFactory factory = syncServiceFactoryFor(*database, providers);
    const auto args = [this] {
        return SyncServiceArgs {
            .keys = {.dek = dek, .dekVersion = 1}, .documentUid = kDocument, .userUid = kUser};
    };
    // The providers have no cloud access yet, so the factory answers with null, which its caller
    // must check for.
    EXPECT_EQ(factory(args()), nullptr);

    // The factory was made before this update and is not made again: it looks at the providers on
    // each call, so access that arrives later takes effect.
    providers.update(
        {cloud::RestCloudStoreAccess {cloud::CloudStoreAddress {
             .origin = net::parseEndpoint(standin->origin()).value(), .project = QStringLiteral("p1")}},
            kUser});
    const std::unique_ptr<SyncService> made = factory(args());
    ASSERT_NE(made, nullptr);
    payees(1, 3);
    EXPECT_EQ(await(made->push()), 3);
    EXPECT_EQ(cloudRecords().size(), 3);
}

} // namespace
