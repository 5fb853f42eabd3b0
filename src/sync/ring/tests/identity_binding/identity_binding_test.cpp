// The binding of the sync identity to this machine, checked at every start.
#include "ring_fixture.h"

#include "tl_sync_ring/sync_identity_binding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;

namespace {

using Outcome = SyncIdentityBindingOutcome;

// The salt text is the file form of fixedSalt() below. The damaged salt test writes this text and
// expects the digest of those bytes, so the two must change together.
const QString kMachine = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e5a31");
const QString kSaltText = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

// Bytes 0 to 31, each equal to its index. The golden digest was computed with them, so another
// pattern would need a new golden value.
SecretBytes fixedSalt()
{
    SecretBytes salt = SecretBytes::zeroed(32);
    for (unsigned char i = 0; i < 32; ++i)
        salt.writableData()[i] = i;
    return salt;
}

// A profile has two parts here: the salt file in the temporary directory, and the credential
// entries in memory, the binding among them. Changing the identifier while keeping both plays the
// same profile on another machine.
struct BindingTest : ::testing::Test {
    QTemporaryDir support;
    MemoryCredentialStore memory;
    Device device {memory};
    FixedDeviceIdentifierReader identifiers {kMachine};

    QString saltPath() const { return QDir(support.path()).filePath(QStringLiteral("device_salt")); }
    // Opening for writing empties an earlier file, and the file is closed when the function ends,
    // so the next check reads the whole text.
    void writeSalt(const QByteArray &text)
    {
        QFile file(saltPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A file that cannot be opened gives an empty text, just as an empty file does, so a test for
    // absence asks QFile::exists instead.
    QByteArray saltText() const
    {
        QFile file(saltPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Left empty, the application id does not stop the check. An id that differs from the release
    // id does.
    Outcome check(std::optional<QString> applicationId = std::nullopt)
    {
        return await(checkSyncIdentityBinding({.supportDirectory = support.path(),
                         .identifiers = identifiers,
                         .wipe = device.wipe,
                         .store = device.store,
                         .applicationId = std::move(applicationId),
                         .releaseApplicationId = QStringLiteral("org.tillora.atelio")}))
            .outcome;
    }
    std::optional<QString> binding() { return get(device.store, QString(machineIdentityBindingKey)); }
};

} // namespace

TEST(SyncIdentityDigest, IsTheHmacOfTheLabelAndTheTrimmedLowerCasedIdentifier)
{
    // Computed apart from this code, with Python's hmac over the same bytes.
    const QString golden = QStringLiteral("eRP3WR7G7pNpXy8e1fHN3I1w013C81mQu5GruJq157U=");
    EXPECT_EQ(syncIdentityBindingDigest(fixedSalt(), kMachine), golden);
    // Blanks, a line end and upper case must not change the digest, or the same machine reported
    // in another spelling would count as a different one.
    EXPECT_EQ(syncIdentityBindingDigest(
                  fixedSalt(), QStringLiteral("  ") + kMachine.toUpper() + QStringLiteral("\n")),
        golden);
    // 32 bytes in base64 make eleven groups of four characters, 44 in all, the last group padded
    // with one equals sign.
    EXPECT_EQ(golden.size(), 44);
}

TEST(SyncIdentityDigest, TheRegistryToolsMachineGuidIsFoundInItsOutput)
{
    const QString captured
        = QStringLiteral("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                         "    MachineGuid    REG_SZ    8a1b2c3d-0000-4e5f-9a8b-7c6d5e4f3a2b\r\n\r\n");
    EXPECT_EQ(machineGuidFromRegQuery(captured), QStringLiteral("8a1b2c3d-0000-4e5f-9a8b-7c6d5e4f3a2b"));
    EXPECT_EQ(machineGuidFromRegQuery(
                  QStringLiteral("ERROR: The system was unable to find the specified registry key")),
        std::nullopt);
    // The value's name is right but its type is not REG_SZ, so no identifier is taken from it.
    EXPECT_EQ(machineGuidFromRegQuery(QStringLiteral("MachineGuid    REG_DWORD    0x1")), std::nullopt);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("machine-id")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("  0A1B2C3D4E5F\n");
    // Closed before the reader opens the file, so that the written text has left the buffer.
    file.close();
    EXPECT_EQ(MachineIdFileReader(file.fileName()).read(), QStringLiteral("0a1b2c3d4e5f"));
    // A missing file gives no identifier and is not an error, which the check can then report as
    // unavailable.
    EXPECT_EQ(MachineIdFileReader(dir.filePath(QStringLiteral("none"))).read(), std::nullopt);
}

TEST_F(BindingTest, TheFirstStartBindsLaterStartsMatchAndACopiedProfileIsWiped)
{
    // One entry belongs to sync and one does not. The wipe further down must take the first and
    // leave the second.
    put(device.store, QStringLiteral("tl_sync.account_public_key.alice"), QStringLiteral("k"));
    put(device.store, QStringLiteral("market.key"), QStringLiteral("m"));
    // Sync data is already there, but without a binding there is nothing to compare with, so the
    // first start binds and keeps it.
    EXPECT_EQ(check(), Outcome::establishedFirstRun);
    const QByteArray salt = saltText();
    EXPECT_EQ(QByteArray::fromBase64(salt).size(), 32);
    EXPECT_EQ(check(), Outcome::matched);
    identifiers.identifier = QStringLiteral("  ") + kMachine.toUpper();
    EXPECT_EQ(check(), Outcome::matched);
    EXPECT_EQ(get(device.store, QStringLiteral("tl_sync.account_public_key.alice")), QStringLiteral("k"));

    // The same profile, salt file and keyring on another machine.
    identifiers.identifier = QStringLiteral("another-machine");
    EXPECT_EQ(check(), Outcome::mismatchWiped);
    EXPECT_EQ(get(device.store, QStringLiteral("tl_sync.account_public_key.alice")), std::nullopt);
    EXPECT_EQ(get(device.store, QStringLiteral("market.key")), QStringLiteral("m"));
    EXPECT_EQ(saltText(), salt);
    // The mismatch has also bound the profile to the new machine with the old salt. Without that,
    // each later start there would wipe again.
    EXPECT_EQ(check(), Outcome::matched);
}

TEST_F(BindingTest, AWipeLeftHalfDoneIsFinishedFirstAndItsReasonDecides)
{
    struct Case {
        const char *reason;
        Outcome outcome;
    };
    for (const Case &c :
        {Case {"mismatch", Outcome::mismatchWiped}, Case {"user_requested", Outcome::establishedFirstRun}}) {
        SCOPED_TRACE(c.reason);
        MemoryCredentialStore fresh;
        {
            // The inner scope ends this device before the next one opens the same credentials, as
            // when a program stops in the middle of a wipe.
            Device earlier(fresh);
            // This text is no real digest and would count as a mismatch if compared. The
            // user_requested case still ends as a first run, so the wipe must be finished before
            // any comparison.
            put(earlier.store, QString(machineIdentityBindingKey),
                QStringLiteral("a digest of this machine"));
            put(earlier.store, QStringLiteral("tl_sync.anchor_key.alice"), QStringLiteral("k"));
            put(earlier.store, QString(syncWipeMarkerKey), QString::fromLatin1(c.reason));
        }
        Device next(fresh);
        EXPECT_EQ(await(checkSyncIdentityBinding({.supportDirectory = support.path(),
                            .identifiers = identifiers,
                            .wipe = next.wipe,
                            .store = next.store}))
                      .outcome,
            c.outcome);
        EXPECT_EQ(get(next.store, QStringLiteral("tl_sync.anchor_key.alice")), std::nullopt);
        // Both rounds share one support directory, so the expected digest is built from the salt
        // the file holds now and not from a fixed one.
        const std::optional<DeviceSalt> salt = loadDeviceSalt(support.path());
        ASSERT_TRUE(salt);
        EXPECT_EQ(get(next.store, QString(machineIdentityBindingKey)),
            syncIdentityBindingDigest(salt->bytes, kMachine));
    }
}

TEST_F(BindingTest, NothingIsChangedWhenTheCheckCannotRun)
{
    put(device.store, QStringLiteral("tl_sync.anchor_key.alice"), QStringLiteral("k"));
    EXPECT_EQ(check(QStringLiteral("org.tillora.atelio.dev")), Outcome::skippedNonReleaseBuild);
    identifiers.identifier = std::nullopt;
    EXPECT_EQ(check(), Outcome::skippedIdentifierUnavailable);
    // Blanks alone trim to nothing and are treated like no identifier, since otherwise all
    // machines reporting blanks would share one binding.
    identifiers.identifier = QStringLiteral("   ");
    EXPECT_EQ(check(), Outcome::skippedIdentifierUnavailable);
    EXPECT_FALSE(QFile::exists(saltPath()));
    identifiers.identifier = kMachine;
    // A credential store that fails also leads to a skip. An unreadable binding must not be taken
    // for a missing one or a mismatch.
    memory.failing = true;
    EXPECT_EQ(check(), Outcome::skippedIdentifierUnavailable);
    memory.failing = false;
    EXPECT_EQ(binding(), std::nullopt);
    EXPECT_EQ(get(device.store, QStringLiteral("tl_sync.anchor_key.alice")), QStringLiteral("k"));
    // The release id lets the check run, and it still counts as a first run because none of the
    // skips stored a binding.
    EXPECT_EQ(check(QStringLiteral("org.tillora.atelio")), Outcome::establishedFirstRun);
}

TEST_F(BindingTest, ADamagedSaltIsMadeAnewAndTheBindingWithItWithoutAWipe)
{
    writeSalt(kSaltText.toLatin1());
    EXPECT_EQ(check(), Outcome::establishedFirstRun);
    // A whole salt file that is already present is used as it is, even when no binding exists yet.
    EXPECT_EQ(binding(), syncIdentityBindingDigest(fixedSalt(), kMachine));
    put(device.store, QStringLiteral("tl_sync.anchor_key.alice"), QStringLiteral("k"));
    // The first text is base64 but has only eight characters, far too few for 32 bytes. The second
    // is not base64 at all.
    for (const QByteArray &damaged : {QByteArray("c2hvcnQ="), QByteArray("not base64 at all!")}) {
        SCOPED_TRACE(damaged.toStdString());
        writeSalt(damaged);
        // The old digest was made with a salt that is gone, so a difference says nothing about the
        // machine. The binding is therefore written anew and the sync data kept.
        EXPECT_EQ(check(), Outcome::saltRenewed);
        EXPECT_EQ(QByteArray::fromBase64(saltText()).size(), 32);
        EXPECT_EQ(check(), Outcome::matched);
        EXPECT_EQ(get(device.store, QStringLiteral("tl_sync.anchor_key.alice")), QStringLiteral("k"));
    }
}
