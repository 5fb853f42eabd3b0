// A recovery on a new device: the keys back from the code, the device in
// the ring, the open document's key adopted and its records pulled; a
// failure in any phase leaves only whole phases behind, and a second run
// resumes from them.

#include "recovery_world.h"

#include "tl_sync_engine/sync_service.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::recovery_test;

namespace {

class AccountRecoveryFlowTest : public RecoveryWorld {
protected:
    void SetUp() override
    {
        RecoveryWorld::SetUp();
        if (!HasFatalFailure())
            prepareA();
    }
    void prepareA()
    {
        foundOnA();
        if (HasFatalFailure())
            return;
        code = enrolOnA();
        publishOnA();
    }
    AccountRecoveryFlowResult recoverOnB(const QString &typed)
    {
        return await(b->flow.run(
            two->b().deviceId(), typed, QStringLiteral("New Laptop"), QStringLiteral("linux"), uid));
    }
    QString payeeOnB()
    {
        return await(bDocument->run([](db::AppDatabase &db) {
            db::Statement st = db.connection().prepare("SELECT name FROM payees WHERE uid = ?1");
            st.bindText(1, kPayee);
            return st.step() ? st.columnText(0) : QString();
        }));
    }
    // B's keys as its credential store holds them.
    struct Held {
        bool accountKey = false;
        bool anchorKey = false;
        bool cabinetKey = false;
        bool recoveryMark = false;
        bool documentKey = false;
        bool documentRefused = false;
        friend bool operator==(const Held &, const Held &) = default;
    };
    Held heldOnB()
    {
        DeviceWorld &device = two->b();
        SyncDekProvisioner provisioner(uid, kDocument, device.deviceKeys(), device.store());
        return {await(device.accountKeys().read(uid)).has_value(),
            await(device.enrollment().anchorKeys().read(uid)).has_value(),
            await(device.enrollment().cabinetKeys().read(uid)).has_value(),
            await(device.accountKeys().wasObtainedViaRecovery(uid)), heldDek(device).has_value(),
            await(provisioner.isRefused())};
    }

    bool burnt()
    {
        return stored(QStringLiteral("recovery_wrapped_privkey/1"))->value(QStringLiteral("used")).toBool();
    }

    QString code;
};

TEST_F(AccountRecoveryFlowTest, AFreshDeviceRecoversEveryKeyAndPullsTheDocument)
{
    // A is gone; B types the code as a person might.
    const AccountRecoveryFlowResult result = recoverOnB(code.toLower());
    const auto *recovered = std::get_if<AccountRecoveryFlowRecovered>(&result);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(*recovered, (AccountRecoveryFlowRecovered {kDocument, kDocument, false, false}));

    const AccountKeyRecord onA = await(two->a().accountKeys().read(uid)).value();
    const AccountKeyRecord onB = await(two->b().accountKeys().read(uid)).value();
    EXPECT_EQ(onB.version, 1);
    EXPECT_EQ(onB.publicKey, onA.publicKey);
    EXPECT_EQ(plain(onB.secretKey), plain(onA.secretKey));
    EXPECT_EQ(plain(await(two->b().enrollment().anchorKeys().read(uid)).value().key), plain(anchorKey));
    EXPECT_EQ(plain(await(two->b().enrollment().cabinetKeys().read(uid)).value().key), plain(cabinetKey));
    EXPECT_EQ(heldDek(two->b()), plain(dek));
    EXPECT_EQ(ringStatus(two->b()), QStringLiteral("active"));
    EXPECT_TRUE(await(two->b().accountKeys().needsReAnchor(uid)));
    // B opens its own delivery of the account key.
    const std::optional<AccountEscrowPublicKeyWire> served
        = await(two->b().escrow().fetchEscrowPublicKeyAtVersion(uid, 1));
    const std::optional<cloud::AccountPrivkeyDeliveryResult> own
        = await(two->b().enrollment().reclaimMintedAccountPrivkey(two->b().deviceId(), served.value(), uid));
    ASSERT_TRUE(own);

    SyncService service(*bDocument,
        SyncService::Keys {.dek = std::make_shared<const SecretBytes>(copyOf(dek)), .dekVersion = 1},
        kDocument, b->records, uid);
    EXPECT_EQ(await(service.pull()).applied, 1);
    EXPECT_EQ(payeeOnB(), QStringLiteral("Grocer"));

    // Another recovery with the same code is refused as used; B itself
    // resumes from what it holds, whatever is typed.
    const AccountRecoveryFlowResult onOther
        = await(a->flow.run(two->a().deviceId(), code, QStringLiteral("Old"), QStringLiteral("linux"), uid));
    const auto *used = std::get_if<AccountRecoveryFlowQuarantined>(&onOther);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->refusal, RecoveryRefusal::alreadyUsed);
    const AccountRecoveryFlowResult resumed = recoverOnB(QStringLiteral("not a code"));
    EXPECT_TRUE(std::holds_alternative<AccountRecoveryFlowRecovered>(resumed));
}

TEST_F(AccountRecoveryFlowTest, AFailureInAnyPhaseLeavesOnlyWholePhasesAndARunAgainFinishes)
{
    // Each fault fails the first request of its phase that matches.
    struct Case {
        const char *phase;
        QString method;
        QString glob;
        Held left;
    };
    const Case cases[] = {
        {"A: the escrow public key", QStringLiteral("GET"), QStringLiteral("*/escrowPublicKey/*"), {}},
        // The keys stay with the mark; the next run burns the escrows.
        {"A: the burn", QStringLiteral("POST"), QStringLiteral("*:beginTransaction"),
            {true, true, true, true, false, false}},
        {"B: the ring", QStringLiteral("GET"), QStringLiteral("*/devices/*"),
            {true, true, true, true, false, false}},
        {"C: the document's escrow", QStringLiteral("GET"), QStringLiteral("*/dek_escrow/*"),
            {true, true, true, true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        // A fresh pair of devices for each case, with the escrow unburnt.
        build();
        prepareA();
        ASSERT_FALSE(HasFatalFailure());
        two->cloud().addFault({.method = c.method, .pathGlob = c.glob, .status = 503});
        EXPECT_ANY_THROW(recoverOnB(code));
        EXPECT_EQ(heldOnB(), c.left);
        if (c.left == Held {}) {
            EXPECT_NE(ringStatus(two->b()), QStringLiteral("active"));
        }
        EXPECT_EQ(burnt(), c.left.recoveryMark && std::string_view(c.phase) != "A: the burn");

        const AccountRecoveryFlowResult again = recoverOnB(code);
        const auto *recovered = std::get_if<AccountRecoveryFlowRecovered>(&again);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->restoredDocumentUid, kDocument);
        EXPECT_EQ(heldOnB(), (Held {true, true, true, true, true, false}));
        EXPECT_EQ(ringStatus(two->b()), QStringLiteral("active"));
        EXPECT_TRUE(burnt());
    }
}

TEST_F(AccountRecoveryFlowTest, ACredentialStoreCutAnywhereNeverLocksThePersonOut)
{
    // The store stops after each number of writes in turn, up to the first
    // cut after the burn (later ones are of the ring and the document); the
    // escrows never burn before the keys stand with the mark, and a second
    // run with the same code always finishes.
    for (int writes = 0;; ++writes) {
        SCOPED_TRACE(writes);
        build();
        prepareA();
        ASSERT_FALSE(HasFatalFailure());
        MemoryCredentialStore &credentials = two->b().credentials();
        credentials.writesBeforeFailure = writes;
        bool cut = false;
        try {
            (void)recoverOnB(code);
        } catch (const std::exception &) {
            cut = true;
        }
        credentials.failing = false;
        credentials.writesBeforeFailure = -1;
        ASSERT_TRUE(cut) << "a run got through before the escrows burnt";
        const Held left = heldOnB();
        const bool burntAtCut = burnt();
        if (burntAtCut) {
            EXPECT_TRUE(left.accountKey && left.anchorKey && left.cabinetKey && left.recoveryMark);
        }

        const AccountRecoveryFlowResult again = recoverOnB(code);
        const auto *recovered = std::get_if<AccountRecoveryFlowRecovered>(&again);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->restoredDocumentUid, kDocument);
        EXPECT_EQ(heldOnB(), (Held {true, true, true, true, true, false}));
        EXPECT_TRUE(burnt());
        if (burntAtCut)
            break;
        ASSERT_LT(writes, 200) << "the escrows never burnt";
    }
}

TEST_F(AccountRecoveryFlowTest, ADeviceThatLosesTheRaceToBurnIsRefusedAndKeepsNoAccountKey)
{
    // Another device burns the escrows while B stores the keys.
    bool fired = false;
    two->b().store().setAccessHook(QString(), [&](QString key) -> QCoro::Task<void> {
        if (!fired && key.startsWith(QLatin1String("tl_sync.recovery_escrows_to_burn"))) {
            fired = true;
            QVariantMap escrow = stored(QStringLiteral("recovery_wrapped_privkey/1")).value();
            escrow.insert(QStringLiteral("used"), true);
            two->cloud().put(path(QStringLiteral("recovery_wrapped_privkey/1")), cloud::encodeFields(escrow));
        }
        co_return;
    });
    const AccountRecoveryFlowResult result = recoverOnB(code);
    two->b().store().setAccessHook(QString(), {});
    ASSERT_TRUE(fired);
    const auto *refused = std::get_if<AccountRecoveryFlowQuarantined>(&result);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->refusal, RecoveryRefusal::alreadyUsed);
    const Held left = heldOnB();
    EXPECT_FALSE(left.accountKey);
    EXPECT_FALSE(left.recoveryMark);
    // Nothing to resume from: the next run is refused too.
    const AccountRecoveryFlowResult again = recoverOnB(code);
    ASSERT_TRUE(std::holds_alternative<AccountRecoveryFlowQuarantined>(again));
    EXPECT_EQ(std::get<AccountRecoveryFlowQuarantined>(again).refusal, RecoveryRefusal::alreadyUsed);
}

TEST_F(AccountRecoveryFlowTest, ADocumentKeyNothingVouchesForIsRefusedNotAdopted)
{
    // The escrow's MAC is under another anchor key: forged.
    const AccountKeyRecord account = await(two->a().accountKeys().read(uid)).value();
    const cloud::AccountDekEscrow escrow = cloud::wrapDekToAccount(dek, 1, kDocument, account.publicKey, uid);
    putDekEscrow(
        escrow.sealed, cloud::mintDekEscrowAnchorMac(1, 1, kDocument, randomKey(), escrow.sealed, uid), 1);
    const AccountRecoveryFlowResult result = recoverOnB(code);
    ASSERT_TRUE(std::holds_alternative<AccountRecoveryFlowRecovered>(result));
    EXPECT_EQ(std::get<AccountRecoveryFlowRecovered>(result),
        (AccountRecoveryFlowRecovered {kDocument, std::nullopt, true, false}));
    EXPECT_EQ(heldOnB(), (Held {true, true, true, true, false, true}));
}

TEST_F(AccountRecoveryFlowTest, AnIdentityMismatchStopsTheRunAndKeepsTheRecoveredKey)
{
    // The ring holds this device's id under keys it no longer has.
    two->enrol(two->b());
    cloud::AccountKeyPair replaced = cloud::generateAccountKeyPair();
    await(two->b().deviceKeys().write({replaced.publicKey, std::move(replaced.privateKey)}, uid));
    EXPECT_TRUE(std::holds_alternative<AccountRecoveryFlowIdentityMismatch>(recoverOnB(code)));
    EXPECT_EQ(heldOnB(), (Held {true, true, true, true, false, false}));
    EXPECT_NE(ringStatus(two->b()), QStringLiteral("active"));
}

TEST_F(AccountRecoveryFlowTest, ARevokedDeviceIsActivatedAgainWithAFreshDelivery)
{
    ASSERT_TRUE(std::holds_alternative<AccountRecoveryFlowRecovered>(recoverOnB(code)));
    await(two->b().ring().revokeDevice(two->b().deviceId(), uid));
    ASSERT_EQ(ringStatus(two->b()), QStringLiteral("revoked"));
    EXPECT_TRUE(std::holds_alternative<AccountRecoveryFlowRecovered>(recoverOnB(QString())));
    EXPECT_EQ(ringStatus(two->b()), QStringLiteral("active"));
}

} // namespace
