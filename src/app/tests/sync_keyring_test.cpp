// The device's sync keys on the operating system's credential store. Runs
// where the test entry started a keyring of its own on a D-Bus session of
// its own (TL_PRIVATE_KEYRING set); elsewhere it skips.
#include "tl_app/keychain_credential_store.h"

#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/sync_identity_binding.h"
#include "tl_sync_ring/sync_identity_wipe.h"
#include "tl_testing/await.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tl;
using namespace tl::sync;
using test_support::await;

namespace {

bool onPrivateKeyring()
{
    return qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING");
}

struct SystemDevice {
    explicit SystemDevice(QString service)
        : store(
            {.store = keychain, .service = std::move(service), .listedPrefixes = {QString(syncKeyPrefix)}})
        , wipe(store)
    {
    }
    KeychainCredentialStore keychain {std::chrono::seconds(20)};
    SystemSecureKeyValueStore store;
    SyncIdentityWipe wipe;
};

QString syncKey(int i, const QString &uid)
{
    return QStringLiteral("tl_sync.probe_%1.%2").arg(i).arg(uid);
}

} // namespace

TEST(SyncKeyring, OneUsersWipeLeavesTheOtherUsersEntries)
{
    if (!onPrivateKeyring())
        GTEST_SKIP() << "no keyring of the test's own on a private D-Bus session";
    SystemDevice device(
        QStringLiteral("tillora-atelio.sync-tests-%1").arg(QCoreApplication::applicationPid()));
    for (int i = 0; i < 25; ++i)
        for (const QString &uid : {QStringLiteral("alice"), QStringLiteral("bob")})
            await(device.store.write(syncKey(i, uid), QStringLiteral("secret %1 of %2").arg(i).arg(uid)));
    await(device.store.write(QString(machineIdentityBindingKey), QStringLiteral("digest")));

    await(device.wipe.wipeUser(QStringLiteral("alice")));
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(await(device.store.read(syncKey(i, QStringLiteral("alice")))), std::nullopt);
        EXPECT_EQ(await(device.store.read(syncKey(i, QStringLiteral("bob")))),
            QStringLiteral("secret %1 of bob").arg(i));
    }
    QStringList left = await(device.store.keysWithPrefix(QString(syncKeyPrefix)));
    EXPECT_EQ(left.size(), 26);
    EXPECT_TRUE(left.contains(QString(machineIdentityBindingKey)));

    // A new process over the same keyring sees what the first left.
    SystemDevice next(QStringLiteral("tillora-atelio.sync-tests-%1").arg(QCoreApplication::applicationPid()));
    await(next.wipe.wipe(QString(wipeReasonUserRequested)));
    EXPECT_TRUE(await(next.store.keysWithPrefix(QString(syncKeyPrefix))).isEmpty());
    EXPECT_EQ(await(next.store.read(syncKey(3, QStringLiteral("bob")))), std::nullopt);
}

// One of two probes started side by side, each with its own home and
// keyring (TL_PROBE_TAG names it, TL_PROBE_OUT is the folder they share):
// each binds its own identity and sees none of the other's entries, under
// the product's own service name.
TEST(SyncKeyring, AProbeSeesOnlyItsOwnIdentity)
{
    const QString tag = qEnvironmentVariable("TL_PROBE_TAG");
    const QString out = qEnvironmentVariable("TL_PROBE_OUT");
    if (!onPrivateKeyring() || tag.isEmpty() || out.isEmpty())
        GTEST_SKIP() << "run by the two-probe script";
    SystemDevice device {QString(syncCredentialService)};
    for (int i = 0; i < 5; ++i)
        await(device.store.write(syncKey(i, tag), QStringLiteral("key of ") + tag));
    FixedDeviceIdentifierReader machine(QStringLiteral("the-same-machine-for-both"));
    const QString support = QDir::home().filePath(QStringLiteral("support"));
    EXPECT_EQ(await(checkSyncIdentityBinding({.supportDirectory = support,
                        .identifiers = machine,
                        .wipe = device.wipe,
                        .store = device.store}))
                  .outcome,
        SyncIdentityBindingOutcome::establishedFirstRun);
    QFile::copy(QDir(support).filePath(QStringLiteral("device_salt")),
        QDir(out).filePath(tag + QStringLiteral(".salt")));

    // Both have written before either looks.
    QFile(QDir(out).filePath(tag + QStringLiteral(".written"))).open(QIODevice::WriteOnly);
    const QString other = tag == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    QDeadlineTimer patience(std::chrono::seconds(60));
    while (!QFile::exists(QDir(out).filePath(other + QStringLiteral(".written"))) && !patience.hasExpired())
        QThread::msleep(50);
    ASSERT_FALSE(patience.hasExpired()) << "the other probe never wrote";

    const QStringList keys = await(device.store.keysWithPrefix(QString(syncKeyPrefix)));
    EXPECT_EQ(keys.size(), 6);
    for (const QString &key : keys)
        EXPECT_TRUE(key.endsWith(u'.' + tag) || key == QString(machineIdentityBindingKey))
            << key.toStdString();
    EXPECT_EQ(await(device.store.read(syncKey(0, other))), std::nullopt);
}

// Its own process (one per suite): no D-Bus connection was made before the
// bus is taken away.
TEST(UnreachableSyncKeyring, EveryCallFailsAsTheOneUnavailableFailureAndNothingIsKeptElsewhere)
{
    if (onPrivateKeyring())
        GTEST_SKIP() << "a keyring answers here";
    QTemporaryDir home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tl-no-bus");
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    SystemDevice device {QString(syncCredentialService)};
    EXPECT_THROW(await(device.store.write(syncKey(1, QStringLiteral("alice")), QStringLiteral("v"))),
        SecretStoreUnavailable);
    EXPECT_THROW((void)await(device.store.read(QStringLiteral("market.key"))), SecretStoreUnavailable);
    EXPECT_THROW((void)await(device.store.keysWithPrefix(QString(syncKeyPrefix))), SecretStoreUnavailable);
    QDirIterator files(home.path(), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext());
}
