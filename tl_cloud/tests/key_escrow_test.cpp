// Key escrow blobs: the round trip, the MAC checked before any key
// derivation (counted through an injected derivation), and each refusal.
#include "cloud_fuzz_checks.h"
#include "tl_cloud/key_escrow.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_testing/await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace tl;
using namespace tl::cloud;
using namespace Qt::StringLiterals;
using tl::test_support::await;

namespace escrow_test {

SecretBytes filled(std::size_t size, char fill)
{
    const QByteArray bytes(qsizetype(size), fill);
    return SecretBytes(asBytes(bytes));
}

// Copies the secret into ordinary memory so that gtest can compare and print it; acceptable
// because these keys are made up.
QByteArray plain(const SecretBytes &secret)
{
    return toByteArray(secret.bytes());
}

// A cheap stand-in for Argon2id that counts its calls (made on a worker).
struct CountingKdf {
    // Shared with the function that kdf() returns, so the count stays valid even when that
    // function outlives this object, as with the temporary in the minting test. Atomic because the
    // derivation runs on another thread than the one that reads it.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    EscrowKdf kdf() const
    {
        return [calls = calls, inner = fuzz::cheapKdf()](std::span<const unsigned char> code,
                   std::span<const unsigned char> salt, Argon2idParams params) {
            ++*calls;
            // Checks that the codec asks for the real cost, 4 passes and 512 MiB, although the
            // inner function does cheap work.
            EXPECT_EQ(params.opsLimit, 4u);
            EXPECT_EQ(params.memLimit, 512u * 1024 * 1024);
            return inner(code, salt, params);
        };
    }
};

QString reasonOf(const KeyEscrowRestoreResult &result)
{
    const auto *q = std::get_if<KeyEscrowQuarantined>(&result);
    return q ? q->reason : u"<restored>"_s;
}

TEST(KeyEscrowTest, RestoresTheKeyWithItsCodeAndKind)
{
    CountingKdf counting;
    const SecretBytes key = filled(32, 'K');
    const SecretBytes code = filled(32, 'C');
    const KeyEscrowBlob blob
        = await(mintKeyEscrowBlob(key, 12, EscrowKeyKind::anchorMacKey, code, counting.kdf()));
    EXPECT_EQ(blob.v, 1);
    EXPECT_EQ(blob.kdfParamsVersion, 2);
    EXPECT_EQ(blob.salt.size(), 16);
    // A 24-byte nonce, the 32-byte key encrypted, and a 16-byte tag.
    EXPECT_EQ(blob.wrapped.size(), 72);
    EXPECT_EQ(blob.mac.size(), 32);

    auto restored = await(restoreKeyFromEscrow(blob, EscrowKeyKind::anchorMacKey, code, counting.kdf()));
    ASSERT_TRUE(std::holds_alternative<KeyEscrowRestored>(restored)) << reasonOf(restored).toStdString();
    EXPECT_EQ(plain(std::get<KeyEscrowRestored>(restored).key), QByteArray(32, 'K'));
    EXPECT_EQ(std::get<KeyEscrowRestored>(restored).keyVersion, 12u);
    // One derivation to mint and one to restore.
    EXPECT_EQ(*counting.calls, 2);

    // The same key, version, kind and code again: a fresh salt and nonce must make every stored
    // part differ, so two blobs do not reveal that they hold the same key.
    const KeyEscrowBlob again
        = await(mintKeyEscrowBlob(key, 12, EscrowKeyKind::anchorMacKey, code, counting.kdf()));
    EXPECT_NE(again.salt, blob.salt);
    EXPECT_NE(again.wrapped.first(24), blob.wrapped.first(24));
    EXPECT_NE(again.wrapped.mid(24), blob.wrapped.mid(24));
    EXPECT_NE(again.mac, blob.mac);
}

TEST(KeyEscrowTest, EverythingTheMacCoversIsRefusedBeforeAnyDerivation)
{
    CountingKdf counting;
    const SecretBytes code = filled(32, 'C');
    const KeyEscrowBlob blob
        = await(mintKeyEscrowBlob(filled(32, 'K'), 3, EscrowKeyKind::cabinetKey, code, counting.kdf()));
    *counting.calls = 0;
    const QString macFailed = u"MAC verification failed (rejected before any KDF work)"_s;
    using Change = std::function<void(KeyEscrowBlob &)>;
    // One change per case. Byte 30 of wrapped lies past the 24-byte nonce, in the ciphertext. The
    // short MAC checks that 31 bytes are refused like a wrong value and not read past their end.
    const std::pair<const char *, Change> cases[] = {
        {"keyVersion", [](KeyEscrowBlob &b) { b.keyVersion += 1; }},
        {"kdfParamsVersion", [](KeyEscrowBlob &b) { b.kdfParamsVersion = 3; }},
        {"salt", [](KeyEscrowBlob &b) { b.salt[0] = char(b.salt[0] ^ 1); }},
        {"wrapped", [](KeyEscrowBlob &b) { b.wrapped[30] = char(b.wrapped[30] ^ 1); }},
        {"mac", [](KeyEscrowBlob &b) { b.mac[31] = char(b.mac[31] ^ 1); }},
        {"short mac", [](KeyEscrowBlob &b) { b.mac.chop(1); }},
    };
    for (const auto &[field, change] : cases) {
        KeyEscrowBlob b = blob;
        change(b);
        // Answered at once, on this thread.
        auto task = restoreKeyFromEscrow(b, EscrowKeyKind::cabinetKey, code, counting.kdf());
        // Asserted before the result is taken: waiting for it would also pass if the refusal had
        // first gone through a worker.
        ASSERT_TRUE(task.isReady()) << field;
        EXPECT_EQ(reasonOf(test_support::resultOf(task)), macFailed) << field;
    }
    // The blob is untouched here and only the requested kind differs, so the kind must be part of
    // what the MAC binds.
    EXPECT_EQ(reasonOf(await(restoreKeyFromEscrow(blob, EscrowKeyKind::anchorMacKey, code, counting.kdf()))),
        macFailed);
    // A wrong code of the right length fails at the MAC as well, so it costs no derivation.
    EXPECT_EQ(reasonOf(await(
                  restoreKeyFromEscrow(blob, EscrowKeyKind::cabinetKey, filled(32, 'D'), counting.kdf()))),
        macFailed);
    EXPECT_EQ(*counting.calls, 0);
}

TEST(KeyEscrowTest, RefusalsNameTheirCause)
{
    CountingKdf counting;
    const SecretBytes code = filled(32, 'C');
    const KeyEscrowBlob blob = await(
        mintKeyEscrowBlob(filled(32, 'K'), 1, EscrowKeyKind::accountPrivateKey, code, counting.kdf()));
    *counting.calls = 0;
    // One byte too short and one too long. The reason names the length and not the MAC, so the
    // length is looked at first.
    for (const std::size_t length : {31u, 33u})
        EXPECT_EQ(reasonOf(await(restoreKeyFromEscrow(
                      blob, EscrowKeyKind::accountPrivateKey, filled(length, 'C'), counting.kdf()))),
            u"recovery code has the wrong length"_s);
    KeyEscrowBlob v2 = blob;
    v2.v = 2;
    // The MAC was not renewed after the change, yet the reason names the version.
    EXPECT_EQ(
        reasonOf(await(restoreKeyFromEscrow(v2, EscrowKeyKind::accountPrivateKey, code, counting.kdf()))),
        u"unknown escrow blob version: 2"_s);
    EXPECT_EQ(*counting.calls, 0);

    // Blobs whose MAC verifies but whose contents are bad: re-MAC'd as a
    // device holding the code would.
    const auto remac = [&](KeyEscrowBlob b) {
        // Works on a copy, so the caller's blob keeps its own MAC. The label must be the one for
        // accountPrivateKey, the kind used throughout this test.
        b.mac = fuzz::escrowMac(b, code, u"account-prvkey");
        return b;
    };
    // The control: an unchanged blob with a recomputed MAC still restores, so the helper's MAC is
    // the right one and the refusals below come from the contents.
    ASSERT_TRUE(std::holds_alternative<KeyEscrowRestored>(
        await(restoreKeyFromEscrow(remac(blob), EscrowKeyKind::accountPrivateKey, code, counting.kdf()))));
    *counting.calls = 0;
    KeyEscrowBlob params3 = blob;
    params3.kdfParamsVersion = 3;
    // With a stale MAC the same change gives the MAC reason, as the test above shows; with a valid
    // one the parameter check is reached, still before any derivation.
    EXPECT_EQ(reasonOf(await(restoreKeyFromEscrow(
                  remac(params3), EscrowKeyKind::accountPrivateKey, code, counting.kdf()))),
        u"unknown/unsupported Argon2id params version: 3"_s);
    EXPECT_EQ(*counting.calls, 0);

    KeyEscrowBlob shortWrap = blob;
    // Leaves the 24-byte nonce with nothing behind it.
    shortWrap.wrapped.truncate(24);
    EXPECT_EQ(reasonOf(await(restoreKeyFromEscrow(
                  remac(shortWrap), EscrowKeyKind::accountPrivateKey, code, counting.kdf()))),
        u"wrapped payload too short"_s);
    KeyEscrowBlob badTag = blob;
    // Byte 40 is past the nonce. The outer MAC now covers the altered byte and verifies, so the
    // AEAD is what has to catch it.
    badTag.wrapped[40] = char(badTag.wrapped[40] ^ 1);
    EXPECT_TRUE(reasonOf(
        await(restoreKeyFromEscrow(remac(badTag), EscrowKeyKind::accountPrivateKey, code, counting.kdf())))
                    .startsWith(u"AEAD verification failed: "));
}

TEST(KeyEscrowTest, MintingRefusesWrongLengthsCodeFirst)
{
    // Returns the error text, or "minted" when nothing was thrown, so that a missing refusal also
    // fails the comparison.
    const auto mintError = [](std::size_t keyBytes, std::size_t codeBytes) {
        try {
            (void)await(mintKeyEscrowBlob(filled(keyBytes, 'K'), 1, EscrowKeyKind::anchorMacKey,
                filled(codeBytes, 'C'), CountingKdf().kdf()));
        } catch (const std::invalid_argument &e) {
            return std::string(e.what());
        }
        return std::string("minted");
    };
    // Key and code are both wrong here, and the message about the code must win.
    EXPECT_EQ(mintError(31, 33).rfind("recoveryCode: ", 0), 0u);
    EXPECT_EQ(mintError(31, 31).rfind("recoveryCode: ", 0), 0u);
    EXPECT_EQ(mintError(31, 32), "key: must be exactly 32 bytes");
}

// The real profile: 512 MiB and 4 passes, about a second per derivation.
TEST(EscrowArgon2idTest, TheRealProfileRoundTripsOnAWorker)
{
    const SecretBytes code = filled(32, 'C');
    // No derivation is passed in, so this runs the default one, here and again in the restore.
    const KeyEscrowBlob blob = await(mintKeyEscrowBlob(filled(32, 'K'), 9, EscrowKeyKind::cabinetKey, code));
    auto restored = await(restoreKeyFromEscrow(blob, EscrowKeyKind::cabinetKey, code));
    ASSERT_TRUE(std::holds_alternative<KeyEscrowRestored>(restored)) << reasonOf(restored).toStdString();
    EXPECT_EQ(plain(std::get<KeyEscrowRestored>(restored).key), QByteArray(32, 'K'));
}

} // namespace escrow_test
