// The end-to-end codecs against the bare cipher calls of the same bytes:
// sealing and opening 10,000 records of a 1 KiB payload, refusing an escrow
// blob under a wrong code, verifying a full document manifest and sealing
// one key delivery. Rounds of each row and its baseline alternate; the
// medians are compared.
//   build-rel/bench/cloud_codecs_bench [rounds]
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/key_delivery.h"
#include "tl_cloud/key_escrow.h"
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud/wire_bytes.h"

#include "paired_rounds.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tl;
using namespace tl::cloud;
using namespace tl::bench;

namespace {

// The printed row labels spell this number out and have to be changed with it.
constexpr int recordCount = 10'000;

// A row like the register's: a dozen members, texts, numbers, an array.
json::Object rowOfPayload(int payloadBytes)
{
    // The memo starts empty so that the rest of the row can be measured first.
    json::Object row {{u"$w", json::Array {1, QStringLiteral("accounts")}},
        {u"accountUid", QStringLiteral("4f1c2b7e9a0d4c3e8b6a5f7d2e1c0b9a")}, {u"amount", 123456},
        {u"cleared", true}, {u"day", 20'437}, {u"memo", QString()},
        {u"payee", QStringLiteral("Caf\u00e9 du Nord")}, {u"stamp", 1'734'000'000},
        {u"uid", QStringLiteral("0123456789abcdef0123456789abcdef")}};
    // Each 'm' adds one byte to the payload, so the memo makes up exactly the difference: if the
    // bare row took 300 bytes, a target of 1,024 would need 724 of them. The target must not be
    // smaller than the bare row. The record type has to match the one the records are sealed
    // under.
    const qint64 bare = syncRecordPayloadBytes(QStringLiteral("transaction"), row);
    row.insert(u"memo", QString(payloadBytes - bare, QLatin1Char('m')));
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Fewer than three rounds are raised to three, and text that is not a number reads as 0 and so
    // becomes three as well.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    // A positive result only means the library was already initialised, so just a negative one
    // stops the run. This has to precede every other cipher or random call.
    if (sodium_init() < 0)
        return 1;

    const QByteArray keyBytes(32, 'k');
    const SecretBytes key(asBytes(keyBytes));
    const SyncRecordScope scope {QStringLiteral("user-4f1c2b7e"), QStringLiteral("doc-9a0d4c3e")};
    QList<SyncRecordInput> records;
    // The uid is the index in hex, padded to 32 characters: 255 becomes thirty zeros and "ff".
    // With the time rising by 1 ms per record, no two records share their associated data.
    for (int i = 0; i < recordCount; ++i)
        records.append(
            {QStringLiteral("transaction"), QString::number(i, 16).rightJustified(32, QLatin1Char('0')),
                rowOfPayload(1024), 1, 1'734'000'000'000 + i, false});

    // The baseline's inputs: the same padded bytes and associated data.
    std::vector<QByteArray> padded;
    std::vector<QByteArray> aads;
    // These values must equal what sealRecords binds to each record, because rawOpen decrypts the
    // codec's own output with them; a single differing field would fail authentication and abort
    // the run.
    for (const SyncRecordInput &r : records) {
        padded.push_back(padToBucket(syncRecordPayload(r.recordType, r.row), syncRecordBucketFor(1024)));
        aads.push_back(buildSyncRecordAad(
            false, scope.documentUid, 1, r.recordUid, r.updatedAtMillis, scope.userUid, 3));
    }
    // The cipher appends a 16-byte tag. One buffer sized from the first record serves all of them,
    // which requires every padded payload to have the same length.
    QByteArray out(padded.front().size() + 16, Qt::Uninitialized);
    unsigned char nonce[24];
    // Writes each result over the last one, so the baseline pays for the nonce and the cipher but
    // for no allocation.
    const auto rawSeal = [&] {
        for (int i = 0; i < recordCount; ++i) {
            randombytes_buf(nonce, sizeof nonce);
            unsigned long long length = 0;
            crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(out.data()), &length,
                asBytes(padded[i]).data(), std::size_t(padded[i].size()), asBytes(aads[i]).data(),
                std::size_t(aads[i].size()), nullptr, nonce, key.data());
        }
    };
    // Sealed once up front so that the openers have containers to work on; each timed seal below
    // replaces them.
    QList<SyncRecordContainer> sealed = awaited(sealRecords(records, key, scope));
    QByteArray opened(padded.front().size(), Qt::Uninitialized);
    // Opens the containers sealRecords made, not rawSeal's, so both opening rows work on identical
    // ciphertext.
    const auto rawOpen = [&] {
        for (int i = 0; i < recordCount; ++i) {
            unsigned long long length = 0;
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(opened.data()),
                    &length, nullptr, asBytes(sealed[i].ct).data(), std::size_t(sealed[i].ct.size()),
                    asBytes(aads[i]).data(), std::size_t(aads[i].size()), asBytes(sealed[i].nonce).data(),
                    key.data())
                != 0)
                std::abort();
        }
    };
    // Anything but a decoded record aborts, so an early refusal can never be timed as a fast open.
    const auto openAll = [&] {
        for (const SyncRecordContainer &c : sealed)
            if (!std::holds_alternative<SyncRecordDecoded>(decodeSyncRecord(c, scope, key)))
                std::abort();
    };

    std::vector<double> seal, sealRaw, open, openRaw;
    for (int round = 0; round < rounds; ++round) {
        // The order matters: sealing replaces the containers, and both opening measurements of the
        // round then read that same new set. Alternating the four also spreads a drift in machine
        // speed over all of them.
        seal.push_back(millisOf([&] { sealed = awaited(sealRecords(records, key, scope)); }));
        sealRaw.push_back(millisOf(rawSeal));
        open.push_back(millisOf(openAll));
        openRaw.push_back(millisOf(rawOpen));
    }

    // A wrong code: only the MAC's derivation and check, never Argon2id.
    KeyEscrowBlob blob;
    // The fields hold filler bytes, so the MAC cannot match and the blob is bound to be refused.
    blob.keyVersion = 1;
    blob.salt = QByteArray(16, 's');
    blob.wrapped = QByteArray(72, 'w');
    blob.mac = QByteArray(32, 'm');
    const QByteArray wrongBytes(32, 'c');
    const SecretBytes wrongCode(asBytes(wrongBytes));
    std::vector<double> escrow;
    for (int round = 0; round < rounds; ++round)
        escrow.push_back(millisOf([&] {
            // A thousand attempts make up one sample, and the division gives milliseconds per
            // attempt: a round of 50 ms is recorded as 0.05. Any result other than a quarantine
            // aborts.
            for (int i = 0; i < 1000; ++i)
                if (!std::holds_alternative<KeyEscrowQuarantined>(
                        awaited(restoreKeyFromEscrow(blob, EscrowKeyKind::cabinetKey, wrongCode))))
                    std::abort();
        }) / 1000);

    // A manifest at its limits: 5 entries, 32 revoked devices. The baseline
    // builds the same message and makes the one raw verify call.
    constexpr int keyRounds = 1000;
    SecretBytes signingSecret = SecretBytes::zeroed(crypto_sign_SECRETKEYBYTES);
    QByteArray signingPublic(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    // The same key pair signs the manifest here and the key deliveries further down.
    crypto_sign_keypair(
        reinterpret_cast<unsigned char *>(signingPublic.data()), signingSecret.writableData());
    QList<ManifestEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.append({QStringLiteral("doc-%1").arg(i), 1});
    QList<RevokedDevice> revoked;
    // Numbering from 10 to 41 keeps all the device ids the same length.
    for (int i = 0; i < 32; ++i)
        revoked.append({QStringLiteral("device-%1").arg(i + 10), QString(64, QLatin1Char('f')), 3});
    const QString account = QStringLiteral("user-4f1c2b7e");
    // Signed once, outside the timing, as both sides only read it.
    const DocumentManifest manifest
        = signDocumentManifest(entries, 9, 1, revoked, QStringLiteral("device-A"), signingSecret, account);
    std::vector<double> verifyManifest, verifyRaw;
    for (int round = 0; round < rounds; ++round) {
        verifyManifest.push_back(millisOf([&] {
            for (int i = 0; i < keyRounds; ++i)
                if (!verifyDocumentManifest(manifest, signingPublic, account))
                    std::abort();
        }));
        verifyRaw.push_back(millisOf([&] {
            for (int i = 0; i < keyRounds; ++i) {
                // Rebuilt on every pass, so that the ratio shows what verifyDocumentManifest costs
                // beyond building the message and checking the signature. The fields have to be
                // the signed ones, account included, or the check fails.
                const QByteArray message = buildManifestMessage(manifest.entries, manifest.manifestVersion,
                    manifest.reAnchorEpoch, manifest.revokedDevices, manifest.signerDeviceId, account);
                if (crypto_sign_verify_detached(asBytes(manifest.sig).data(), asBytes(message).data(),
                        std::size_t(message.size()), asBytes(signingPublic).data())
                    != 0)
                    std::abort();
            }
        }));
    }

    // One key delivery: the anchor key sealed to a device and its provenance
    // signed, against the raw seal of the same 32 bytes and the raw
    // signature over a message of the same length.
    QByteArray boxPublic(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    SecretBytes boxSecret = SecretBytes::zeroed(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(reinterpret_cast<unsigned char *>(boxPublic.data()), boxSecret.writableData());
    const QByteArray anchorBytes(32, 'a');
    const SecretBytes anchorKey(asBytes(anchorBytes));
    // Sealing uses a fresh ephemeral key each time, so this message matches no timed delivery byte
    // for byte; only its length has to agree.
    const QByteArray deliveryMessage
        = buildAnchorKeyProvenanceMessage(account, 2, sealAnchorKeyToDevice(boxPublic, anchorKey));
    // The sealed box adds 48 bytes to the 32 of the key, 80 in all.
    QByteArray rawSealed(32 + crypto_box_SEALBYTES, Qt::Uninitialized);
    QByteArray rawSignature(crypto_sign_BYTES, Qt::Uninitialized);
    std::vector<double> deliver, deliverRaw;
    for (int round = 0; round < rounds; ++round) {
        deliver.push_back(millisOf([&] {
            for (int i = 0; i < keyRounds; ++i) {
                // Sealed anew on every pass, and the signature then covers that particular sealed
                // key, so the two calls cannot be swapped.
                const QByteArray sealedKey = sealAnchorKeyToDevice(boxPublic, anchorKey);
                if (signAnchorKeyProvenance(account, signingSecret, 2, sealedKey).signature.size() != 64)
                    std::abort();
            }
        }));
        deliverRaw.push_back(millisOf([&] {
            for (int i = 0; i < keyRounds; ++i) {
                crypto_box_seal(reinterpret_cast<unsigned char *>(rawSealed.data()), anchorKey.data(), 32,
                    asBytes(boxPublic).data());
                // The message was built beforehand, so the cost of building it falls on the
                // delivery side alone. The null argument drops the signature length, which is
                // fixed at 64 bytes.
                crypto_sign_detached(reinterpret_cast<unsigned char *>(rawSignature.data()), nullptr,
                    asBytes(deliveryMessage).data(), std::size_t(deliveryMessage.size()),
                    signingSecret.data());
            }
        }));
    }

    printHeader();
    printRow(
        "seal 10,000 records of 1 KiB (sealRecords / raw encrypt)", figuresOf(seal), figuresOf(sealRaw), 2.0);
    printRow("open 10,000 such records (decode / raw decrypt)", figuresOf(open), figuresOf(openRaw), 2.0);
    const Figures wrong = figuresOf(escrow);
    // This row is held to an absolute limit and has no baseline, so it is printed by hand with two
    // blank columns to stay in line with the others.
    std::printf("%-58s %9.4f ms ±%4.0f%% %19s %6s  ≤ 1 ms  %s\n", "escrow blob open with a wrong code",
        wrong.median, wrong.spreadPercent, "", "", wrong.median <= 1.0 ? "met" : "MISSED");
    printRow("verify 1,000 manifests of 5 entries, 32 revoked (/ build+raw)", figuresOf(verifyManifest),
        figuresOf(verifyRaw), 1.5);
    printRow("seal 1,000 key deliveries, box + signature (/ raw calls)", figuresOf(deliver),
        figuresOf(deliverRaw), 1.5);
    // The exit code is 0 even when a row reads MISSED; only a failed operation ends the run
    // earlier.
    return 0;
}
