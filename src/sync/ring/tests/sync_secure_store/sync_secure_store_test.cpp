// The shared store of the device's keys and the crash-safe wipe that every
// read and write of it first finishes.
#include "ring_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_testing/credential_stores.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;
using test_support::ScriptedCredentialStore;

namespace {

// A key outside the tl_sync. prefix. It serves as the control: wipes must leave it alone, and it
// stays readable while sync keys are refused.
const QString kMarket = QStringLiteral("market.alpha-vantage");

// Works on a copy. The tests compare listings as sets, so they do not depend on the order in which
// the store returns its keys.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Entries under the prefix in the credential store itself, index aside.
QStringList syncEntries(const MemoryCredentialStore &memory, const QStringList &candidates)
{
    // Asks the memory store directly, so the look itself neither sets off a pending wipe nor
    // relies on the index. An entry that the caller did not name as a candidate goes unnoticed.
    QStringList present;
    for (const QString &key : candidates)
        if (memory.entry(QString::fromLatin1(kService), key))
            present.append(key);
    return present;
}

// Two users' keys, the device-wide binding and a key of another kind.
struct Identity {
    // The user id stands last in some keys and is followed by a document, or by a document and a
    // version, in others. A wipe of one user has to recognise it in all of these places.
    QStringList aliceKeys {QStringLiteral("tl_sync.account_public_key.alice"),
        QStringLiteral("tl_sync.wrapped_dek.sealed.alice.doc1"),
        QStringLiteral("tl_sync.wrapped_dek.sealed.alice.doc1.3"),
        QStringLiteral("tl_sync.device_secret_key.alice")};
    QStringList bobKeys {
        QStringLiteral("tl_sync.account_public_key.bob"), QStringLiteral("tl_sync.dek_versions.bob.doc9")};
    // Carries no user id, so a wipe of one user leaves it while another user's keys remain.
    QString binding = QString(machineIdentityBindingKey);
    QStringList all() const { return aliceKeys + bobKeys + QStringList {binding}; }

    // Writes through a real store, so the index comes to name the keys as it would in use. The
    // Device ends with this function, and the one a test builds afterwards starts with no
    // knowledge of earlier calls, like a new process.
    void writeTo(CredentialStore &credentials) const
    {
        Device device(credentials);
        // Each value repeats its key, so a read that returned another entry's value would show.
        for (const QString &key : all())
            put(device.store, key, QStringLiteral("v:") + key);
        put(device.store, kMarket, QStringLiteral("market-secret"));
    }
};

} // namespace

TEST(SyncSecureStore, EmptyIsAbsentAndEveryStoreFailureIsTheOneUnavailableFailure)
{
    MemoryCredentialStore memory;
    Device device(memory);
    // An empty value may be written without error, but it reads back as absent, just like a key
    // that was never stored.
    put(device.store, QStringLiteral("tl_sync.flag.u"), QString());
    EXPECT_EQ(get(device.store, QStringLiteral("tl_sync.flag.u")), std::nullopt);
    put(device.store, QStringLiteral("tl_sync.flag.u"), QStringLiteral("true"));
    EXPECT_EQ(get(device.store, QStringLiteral("tl_sync.flag.u")), QStringLiteral("true"));

    memory.failing = true;
    // Takes a read, a write and a listing in turn. All three must turn the failing store into the
    // same exception type and message.
    for (auto call : {0, 1, 2}) {
        try {
            if (call == 0)
                (void)get(device.store, kMarket);
            else if (call == 1)
                put(device.store, kMarket, QStringLiteral("x"));
            else
                (void)await(device.store.keysWithPrefix(QStringLiteral("tl_sync.")));
            ADD_FAILURE() << "call " << call << " went through a locked store";
        } catch (const SecretStoreUnavailable &failure) {
            EXPECT_EQ(failure.message().id(), msg::failureKeyringUnavailable().id());
        }
    }
}

TEST(SyncSecureStore, ListsEveryScopeUnderThePrefixAndSkipsWhatTheIndexNamesButIsGone)
{
    MemoryCredentialStore memory;
    Identity identity;
    identity.writeTo(memory);
    Device device(memory);
    // The listing must equal the identity exactly, so neither the market key nor the index's own
    // entry may appear in it.
    EXPECT_EQ(sorted(await(device.store.keysWithPrefix(QStringLiteral("tl_sync.")))), sorted(identity.all()));
    // A longer prefix narrows the listing: of the seven keys, just the two wrapped keys of alice
    // match.
    EXPECT_EQ(sorted(await(device.store.keysWithPrefix(QStringLiteral("tl_sync.wrapped_dek.")))),
        sorted({identity.aliceKeys[1], identity.aliceKeys[2]}));
    // A prefix outside the sync scope is a caller's mistake and throws. An empty list would look
    // like a scope with nothing in it.
    EXPECT_THROW((void)await(device.store.keysWithPrefix(QStringLiteral("market."))), std::invalid_argument);

    // This removal goes through the store, unlike the next one. With both of bob's keys gone, four
    // keys of alice and the binding are left.
    await(device.store.remove(identity.bobKeys[0]));
    // Gone behind the index's back, as a removal cut off before the index was cleaned.
    await(memory.remove(QString::fromLatin1(kService), identity.bobKeys[1]));
    EXPECT_EQ(sorted(await(device.store.keysWithPrefix(QStringLiteral("tl_sync.")))),
        sorted(identity.aliceKeys + QStringList {identity.binding}));
}

TEST(SyncSecureStore, AWriteCutOffAtAnyStepLeavesNoEntryTheListingMisses)
{
    // The cut is the number of calls let through before the store dies, so 0 lets nothing through
    // and higher values stop the two writes further along.
    for (int cut = 0; cut <= 4; ++cut) {
        SCOPED_TRACE(cut);
        MemoryCredentialStore memory;
        {
            // Dies after the given number of calls, while the memory behind it keeps whatever got
            // through. That memory is what the next start finds.
            ScriptedCredentialStore dying(memory, cut);
            Device device(dying);
            try {
                put(device.store, QStringLiteral("tl_sync.anchor_key.alice"), QStringLiteral("k"));
                put(device.store, QStringLiteral("tl_sync.cabinet_key.alice"), QStringLiteral("k"));
            } catch (const SecretStoreUnavailable &) {
            }
        }
        Device next(memory);
        const QStringList candidates {
            QStringLiteral("tl_sync.anchor_key.alice"), QStringLiteral("tl_sync.cabinet_key.alice")};
        const QStringList listed = await(next.store.keysWithPrefix(QStringLiteral("tl_sync.")));
        // The check runs one way: what is present must be listed, while a listing may lack keys
        // that were never written. For this to hold at every cut, the index has to name a key
        // before its entry is written. The other order would leave an entry that no later listing,
        // and so no wipe based on it, could find.
        for (const QString &present : syncEntries(memory, candidates))
            EXPECT_TRUE(listed.contains(present)) << present.toStdString();
    }
}

TEST(SyncSecureStore, AMarkerLeftByAnEarlierRunIsFinishedBeforeTheFirstReadAndOnlyThen)
{
    MemoryCredentialStore memory;
    Identity identity;
    identity.writeTo(memory);
    // Written past the Device, as a run that died in the middle of its wipe would have left it.
    // The value is the reason for the wipe.
    await(memory.write(
        QString::fromLatin1(kService), QString(syncWipeMarkerKey), QStringLiteral("user_requested")));

    // Given no cut, this store lets the calls through and counts them.
    ScriptedCredentialStore counting(memory);
    Device device(counting);
    // A key outside the prefix waits for the sweep too: the wipe is finished first.
    EXPECT_EQ(get(device.store, kMarket), QStringLiteral("market-secret"));
    // One read of an unrelated key was enough to finish the whole wipe, with the marker removed as
    // well.
    EXPECT_TRUE(syncEntries(memory, identity.all()).isEmpty());
    EXPECT_FALSE(memory.entry(QString::fromLatin1(kService), QString(syncWipeMarkerKey)));

    // Once the process knows no wipe is pending, a read costs one platform read.
    const int before = counting.reads;
    // The count was taken after the wipe, so its reads are left out. Three reads of an absent key
    // must add exactly three, which leaves no room for looking at the marker again on each read.
    for (int i = 0; i < 3; ++i)
        (void)get(device.store, identity.aliceKeys[0]);
    EXPECT_EQ(counting.reads - before, 3);
}

TEST(SyncSecureStore, AStuckWipeRefusesSyncKeysOnlyUntilAForcedWipeGetsThrough)
{
    MemoryCredentialStore memory;
    Identity identity;
    identity.writeTo(memory);
    await(
        memory.write(QString::fromLatin1(kService), QString(syncWipeMarkerKey), QStringLiteral("mismatch")));
    ScriptedCredentialStore refusing(memory);
    // Refuses the removal of this one key, so the wipe can take the other entries but cannot
    // complete.
    refusing.refusedRemovals = {identity.bobKeys[0]};
    Device device(refusing);
    std::vector<bool> stuckChanges;
    // Registered before the first read, because that read starts the wipe and brings the first
    // change.
    device.wipe.onStuckChanged([&](bool stuck) { stuckChanges.push_back(stuck); });

    try {
        (void)get(device.store, identity.aliceKeys[0]);
        ADD_FAILURE() << "a sync key was read after a failed wipe";
    } catch (const SyncIdentityWipeIncompleteException &failure) {
        // The reason is the one stored in the marker, carried from the earlier run into the
        // exception.
        EXPECT_EQ(failure.wipeReason(), QStringLiteral("mismatch"));
        EXPECT_TRUE(failure.toString().startsWith(
            QStringLiteral("SyncIdentityWipeIncompleteException(reason: mismatch) — ")));
    }
    // Writes are refused as well: a key stored now would be mixed with the remains of the old
    // identity and be taken by the next wipe.
    EXPECT_THROW(
        put(device.store, identity.aliceKeys[0], QStringLiteral("x")), SyncIdentityWipeIncompleteException);
    // Not retried in this process: the refused removal is not asked again.
    const int calls = refusing.calls;
    // Refused without a single platform call, so the answer comes from what the process remembers
    // and not from a new attempt.
    EXPECT_THROW((void)get(device.store, identity.bobKeys[1]), SyncIdentityWipeIncompleteException);
    EXPECT_EQ(refusing.calls, calls);
    // Other entries, removal and listing work on.
    EXPECT_EQ(get(device.store, kMarket), QStringLiteral("market-secret"));
    put(device.store, kMarket, QStringLiteral("rotated"));
    EXPECT_NO_THROW((void)await(device.store.keysWithPrefix(QStringLiteral("tl_sync."))));
    // Removal stays open while the wipe is stuck, since it only brings the store closer to the
    // wiped state.
    await(device.store.remove(identity.bobKeys[1]));
    EXPECT_FALSE(memory.entry(QString::fromLatin1(kService), identity.bobKeys[1]));
    EXPECT_TRUE(device.wipe.isStuck());

    // The failure held until a reporter comes; only the first.
    int reported = 0;
    device.wipe.setFailureReporter([&](std::exception_ptr) { ++reported; });
    EXPECT_EQ(reported, 1);

    // Forced, it goes past the refusal: the rest goes, the marker stays, the reporter hears.
    EXPECT_ANY_THROW(await(device.wipe.wipe(QStringLiteral("user_requested"), true)));
    // The refusal came from one key and must not stop the loop over the others, so that key alone
    // is left.
    EXPECT_EQ(syncEntries(memory, identity.all()), QStringList {identity.bobKeys[0]});
    // The marker has to outlive the failed attempt, or the next start would take the remaining key
    // for part of a valid identity.
    EXPECT_TRUE(memory.entry(QString::fromLatin1(kService), QString(syncWipeMarkerKey)));
    EXPECT_EQ(reported, 2);
    EXPECT_TRUE(device.wipe.isStuck());

    // With the refusal lifted, the same forced call can finish, and sync keys may be written
    // again.
    refusing.refusedRemovals.clear();
    await(device.wipe.wipe(QStringLiteral("user_requested"), true));
    EXPECT_TRUE(syncEntries(memory, identity.all()).isEmpty());
    EXPECT_FALSE(device.wipe.isStuck());
    put(device.store, identity.aliceKeys[0], QStringLiteral("fresh"));
    EXPECT_EQ(get(device.store, identity.aliceKeys[0]), QStringLiteral("fresh"));
    // The first read's failed wipe gives true. The first forced wipe lifts the state and then
    // fails, giving false and true. The second forced wipe lifts it for good with false.
    EXPECT_EQ(stuckChanges, (std::vector<bool> {true, false, true, false}));
}

// A kill after any number of steps of a wipe, then the next start: the
// identity is either untouched (the marker never got written) or gone whole,
// and the marker is gone either way.
TEST(SyncSecureStore, AWipeKilledAtAnyStepIsFinishedWholeAtTheNextStart)
{
    struct Case {
        const char *name;
        std::optional<QString> uid; // none: the whole identity
    };
    for (const Case &c : {Case {"everyone", std::nullopt}, Case {"one user", QStringLiteral("alice")}}) {
        Identity identity;
        // For everyone all seven keys go and none stay. For alice her four go, while bob's two and
        // the binding stay.
        const QStringList goes = c.uid ? identity.aliceKeys : identity.all();
        const QStringList stays = c.uid ? identity.bobKeys + QStringList {identity.binding} : QStringList {};
        // How many calls the whole wipe makes.
        int steps = 0;
        {
            // A full run without a cut, on a store of its own, measures how many calls there are
            // to interrupt.
            MemoryCredentialStore memory;
            identity.writeTo(memory);
            ScriptedCredentialStore counting(memory);
            Device device(counting);
            await(c.uid ? device.wipe.wipeUser(*c.uid) : device.wipe.wipe(QStringLiteral("user_requested")));
            steps = counting.calls;
        }
        // Guards the loop below: with too few steps counted it would test next to nothing and
        // still pass. For alice the count must be above 8, for everyone above 14.
        ASSERT_GT(steps, goes.size() * 2);
        // Stops one short of the full count, so the wipe is cut off in each round and has to
        // throw.
        for (int cut = 0; cut < steps; ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", killed after step " + std::to_string(cut));
            MemoryCredentialStore memory;
            identity.writeTo(memory);
            {
                ScriptedCredentialStore dying(memory, cut);
                Device device(dying);
                EXPECT_ANY_THROW(await(c.uid ? device.wipe.wipeUser(*c.uid)
                                             : device.wipe.wipe(QStringLiteral("user_requested"))));
            }
            Device next(memory);
            // This read is what sets the new process to finishing the wipe. It has to come before
            // the entries are examined.
            EXPECT_EQ(get(next.store, kMarket), QStringLiteral("market-secret"));
            const QStringList left = syncEntries(memory, identity.all());
            // With no call let through, the marker was not written and nothing may be lost. From
            // the first call on, everything due must go, so writing the marker has to be the
            // wipe's first call. Any other call ahead of it would leave the identity untouched at
            // cut 1 and fail here.
            if (cut == 0)
                EXPECT_EQ(sorted(left), sorted(identity.all()));
            else
                EXPECT_EQ(sorted(left), sorted(stays));
            EXPECT_FALSE(memory.entry(QString::fromLatin1(kService), QString(syncWipeMarkerKey)));
            EXPECT_FALSE(next.wipe.isStuck());
        }
    }
}

TEST(SyncSecureStore, OneUsersWipeKeepsTheOthersAndTheLastTakesTheDeviceWideEntries)
{
    MemoryCredentialStore memory;
    Identity identity;
    identity.writeTo(memory);
    Device device(memory);
    await(device.wipe.wipeUser(QStringLiteral("alice")));
    // Bob still has keys, so the binding stays with them.
    EXPECT_EQ(sorted(syncEntries(memory, identity.all())),
        sorted(identity.bobKeys + QStringList {identity.binding}));
    EXPECT_EQ(get(device.store, identity.bobKeys[0]), QStringLiteral("v:") + identity.bobKeys[0]);
    // Bob is the last user with keys here, so his wipe takes the binding too, although it names no
    // user.
    await(device.wipe.wipeUser(QStringLiteral("bob")));
    EXPECT_TRUE(syncEntries(memory, identity.all()).isEmpty());
    EXPECT_EQ(get(device.store, kMarket), QStringLiteral("market-secret"));
    // Dots separate the parts of a key, so an id with a dot could not be told from an id followed
    // by a document. It is refused before it can match another user's entries.
    EXPECT_THROW((void)await(device.wipe.wipeUser(QStringLiteral("a.b"))), std::invalid_argument);
}
