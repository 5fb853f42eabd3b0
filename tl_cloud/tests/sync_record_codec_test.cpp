// Sealed sync records: bucket choice, the associated data that binds every
// stored field, and each quarantine reason of a bad record.
#include "tl_cloud/canonical_json.h"
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_testing/await.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>

using namespace tl;
using namespace tl::cloud;
using namespace Qt::StringLiterals;

namespace record_test {

// 32 bytes is the key length of XChaCha20-Poly1305. Equal fills give equal keys, so a test can
// build a key again after dropping its first copy.
SecretBytes keyOf(char fill)
{
    const QByteArray bytes(32, fill);
    return SecretBytes(asBytes(bytes));
}

// The user comes first here and the document second, while the associated data builders take the
// document before the user. Both are plain strings, so a swap would compile and show up as a
// failed tag.
const SyncRecordScope scope {QStringLiteral("user-1"), QStringLiteral("doc-1")};

// A row whose payload is exactly n bytes.
SyncRecordInput recordOfPayload(qint64 n)
{
    // The row is measured with an empty name, then the name is filled with the missing number of
    // letters. Each 'x' is one byte in UTF-8 and needs no JSON escape, so the payload grows by
    // exactly one byte per letter. n must not be below the bare size.
    SyncRecordInput record {QStringLiteral("payee"), QStringLiteral("0123456789abcdef0123456789abcdef"),
        QJsonObject {{QStringLiteral("name"), QString()}}, 1, 1'700'000'000'000, false};
    const qint64 bare = syncRecordPayloadBytes(record.recordType, record.row);
    record.row.insert(u"name", QString(n - bare, QLatin1Char('x')));
    return record;
}

// Seals a padded plaintext of one's own making with the document record's
// associated data, as a device with the key could.
SyncRecordContainer sealedRaw(const QByteArray &padded, const SecretBytes &key)
{
    // Going around encodeSyncRecord gives malformed plaintexts a valid tag, so that decoding gets
    // past the tag to the checks behind it. The deletion mark and the update time keep their
    // defaults in the container and must equal the false and 0 passed to the associated data,
    // because decoding rebuilds that data from the container.
    SyncRecordContainer c;
    c.recordUid = QStringLiteral("r");
    c.keyVersion = 1;
    c.bucketLen = int(padded.size());
    c.nonce = QByteArray(24, '\x07');
    const QByteArray aad
        = buildSyncRecordAad(false, scope.documentUid, 1, c.recordUid, 0, scope.userUid, c.v);
    // The cipher writes the ciphertext and then a 16-byte Poly1305 tag into this buffer, so it
    // needs its full size before the call. The nullptr argument below is libsodium's secret nonce,
    // which this construction does not use.
    c.ct.resize(padded.size() + 16);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(c.ct.data()), &length,
        asBytes(padded).data(), std::size_t(padded.size()), asBytes(aad).data(), std::size_t(aad.size()),
        nullptr, asBytes(c.nonce).data(), key.data());
    return c;
}

// The marker for an opened record matches none of the expected reasons, so a bad record that opens
// by mistake fails the comparison and is named in the output.
QString reasonOf(const SyncRecordDecodeResult &result)
{
    const auto *q = std::get_if<SyncRecordQuarantined>(&result);
    return q ? q->reason : QStringLiteral("<opened>");
}

TEST(SyncRecordCodecTest, PayloadsTakeTheFirstBucketThatHoldsThemAndItsPrefix)
{
    const SecretBytes key = keyOf('k');
    // A four-byte length prefix shares the bucket with the payload: 252 + 4 fills 256 exactly, 253
    // + 4 = 257 moves on to 512. Likewise 2044 is the last size for 2048 and 8188 the last for
    // 8192.
    const std::pair<qint64, int> cases[] = {{252, 256}, {253, 512}, {2044, 2048}, {2045, 4096}, {8188, 8192}};
    for (const auto &[n, bucket] : cases) {
        const SyncRecordInput record = recordOfPayload(n);
        // Checks the helper first; a payload one byte off would test the wrong side of a boundary.
        ASSERT_EQ(syncRecordPayloadBytes(record.recordType, record.row), n);
        const SyncRecordContainer c = encodeSyncRecord(record, scope, key);
        EXPECT_EQ(c.bucketLen, bucket) << n;
        // The ciphertext length shows the bucket plus the 16-byte tag, not the real payload size.
        EXPECT_EQ(c.ct.size(), bucket + 16) << n;
    }
    // Without a bucket argument the check is against 2048, a tighter limit than sealing has: 2045
    // bytes do not fit here, yet encodeSyncRecord seals them in 4096.
    EXPECT_TRUE(syncRecordFitsBucket(u"payee"_s, recordOfPayload(2044).row));
    EXPECT_FALSE(syncRecordFitsBucket(u"payee"_s, recordOfPayload(2045).row));

    // 100 bytes would fit in 256, but the minimum lifts the record to 2048, or 2064 with the tag.
    SyncRecordInput lifted = recordOfPayload(100);
    lifted.minBucketLen = 2048;
    const SyncRecordContainer c = encodeSyncRecord(lifted, scope, key);
    EXPECT_EQ(c.bucketLen, 2048);
    EXPECT_EQ(c.ct.size(), 2064);

    // 8189 + 4 = 8193 is one byte over the largest bucket, so sealing throws and does not
    // truncate. The exception reports the payload without its prefix.
    try {
        (void)encodeSyncRecord(recordOfPayload(8189), scope, key);
        FAIL() << "8189 bytes were sealed";
    } catch (const SyncRecordTooLargeException &e) {
        EXPECT_EQ(e.payloadLength(), 8189);
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith(u"SyncRecordTooLargeException: payload is 8189 bytes"));
    }
}

TEST(SyncRecordCodecTest, OpensWhatItSealedWithFreshNoncesAndMembersInAnyOrder)
{
    const SecretBytes key = keyOf('k');
    // Both objects hold the same members, added in opposite orders. The payload is canonical JSON,
    // so its bytes must not depend on that order.
    QJsonObject forward;
    forward[QStringLiteral("a")] = 1;
    forward[QStringLiteral("$w")] = QJsonArray {1, 2};
    QJsonObject backward;
    backward[QStringLiteral("$w")] = QJsonArray {1, 2};
    backward[QStringLiteral("a")] = 1;
    EXPECT_EQ(syncRecordPayload(u"t"_s, forward), syncRecordPayload(u"t"_s, backward));

    // After the row come key version, update time and deletion mark. The negative time checks that
    // a signed value survives the 64-bit field in the associated data.
    const SyncRecordInput record {u"t"_s, u"uid"_s, forward, 4, -5, true};
    // Sealing the same record twice under one key must give two nonces. With a repeated nonce the
    // stream cipher would use the same key stream again, and the two ciphertexts would reveal
    // where the plaintexts differ.
    const SyncRecordContainer one = encodeSyncRecord(record, scope, key);
    const SyncRecordContainer two = encodeSyncRecord(record, scope, key);
    EXPECT_NE(one.nonce, two.nonce);
    EXPECT_NE(one.ct, two.ct);
    EXPECT_EQ(one.v, 3);
    EXPECT_TRUE(one.deletedAt);
    // The server's time is not the encoder's to set, so it stays empty in a freshly sealed record.
    EXPECT_FALSE(one.serverUpdatedAtMicros);
    const auto opened = decodeSyncRecord(one, scope, key);
    ASSERT_TRUE(std::holds_alternative<SyncRecordDecoded>(opened)) << reasonOf(opened).toStdString();
    EXPECT_EQ(std::get<SyncRecordDecoded>(opened).recordType, u"t"_s);
    EXPECT_EQ(std::get<SyncRecordDecoded>(opened).row, backward);
}

// These fields travel beside the ciphertext or come from the caller's scope. Decoding rebuilds the
// associated data from them, so a change to one makes the tag check fail even though the
// ciphertext is intact.
TEST(SyncRecordCodecTest, ChangingAnyBoundFieldQuarantinesAsUnreadable)
{
    const SecretBytes key = keyOf('k');
    const SyncRecordContainer sealed
        = encodeSyncRecord({u"t"_s, u"uid"_s, QJsonObject {{u"a"_s, 1}}, 7, 1000, false}, scope, key);
    const SecretBytes otherKey = keyOf('o');
    using Change = std::function<void(SyncRecordContainer &, SyncRecordScope &)>;
    // The last four entries alter the sealed material itself. A 23-byte nonce or a 3-byte
    // ciphertext has to be caught by its length, as libsodium reads a fixed 24-byte nonce and
    // expects at least 16 bytes of tag; both end in the same reason as a failed tag.
    const std::pair<const char *, Change> cases[] = {
        {"documentUid", [](auto &, auto &s) { s.documentUid = u"doc-2"_s; }},
        {"userUid", [](auto &, auto &s) { s.userUid = u"user-2"_s; }},
        {"deletedAt", [](auto &c, auto &) { c.deletedAt = true; }},
        {"updatedAtMillis", [](auto &c, auto &) { c.updatedAtMillis += 1; }},
        {"keyVersion", [](auto &c, auto &) { c.keyVersion += 1; }},
        {"recordUid", [](auto &c, auto &) { c.recordUid = u"uie"_s; }},
        {"nonce", [](auto &c, auto &) { c.nonce[0] = char(c.nonce[0] ^ 1); }},
        {"short nonce", [](auto &c, auto &) { c.nonce.chop(1); }},
        {"ct", [](auto &c, auto &) { c.ct[5] = char(c.ct[5] ^ 1); }},
        {"ct shorter than a tag", [](auto &c, auto &) { c.ct.truncate(3); }},
    };
    for (const auto &[field, change] : cases) {
        // Fresh copies for each case keep one change from hiding the effect of the next.
        SyncRecordContainer c = sealed;
        SyncRecordScope s = scope;
        change(c, s);
        EXPECT_TRUE(reasonOf(decodeSyncRecord(c, s, key)).startsWith(u"AEAD verification failed: ")) << field;
    }
    // A wrong key cannot be told from altered data, so it gives the same reason.
    EXPECT_TRUE(
        reasonOf(decodeSyncRecord(sealed, scope, otherKey)).startsWith(u"AEAD verification failed: "));
}

TEST(SyncRecordCodecTest, BadContentsQuarantineWithTheirReasons)
{
    const SecretBytes key = keyOf('k');
    // The well-formed record has to open first. That shows sealedRaw builds matching associated
    // data, so the failures below come from the contents.
    SyncRecordContainer old = sealedRaw(padToBucket(R"({"recordType":"t","row":{}})", 256), key);
    ASSERT_TRUE(std::holds_alternative<SyncRecordDecoded>(decodeSyncRecord(old, scope, key)));
    // The version is part of the associated data too, yet the reason names the version and not the
    // tag: it is checked before anything is opened.
    old.v = 2;
    EXPECT_EQ(reasonOf(decodeSyncRecord(old, scope, key)), u"unknown container version: 2"_s);

    // The prefix is big-endian, so byte 3 is its lowest. Changing it from 2 to 253 claims one byte
    // more than the 256 - 4 = 252 that follow.
    QByteArray overlong = padToBucket("{}", 256);
    overlong[3] = char(253);
    // In order: a buffer shorter than the four-byte prefix, a prefix that is too large, JSON that
    // breaks off, a byte that is invalid in UTF-8, and three valid JSON texts whose outer value,
    // row or record type has the wrong kind.
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray("\0\0\0", 3),
            u"malformed length prefix: FormatException: padded plaintext shorter than the length prefix"_s},
        {overlong,
            u"malformed length prefix: FormatException: length prefix (253) exceeds the padded buffer (252 bytes available)"_s},
        {padToBucket("{\"recordType\":", 256), u"malformed JSON payload: "_s},
        {padToBucket("{\"recordType\":\"\xff\",\"row\":{}}", 256), u"malformed JSON payload: "_s},
        {padToBucket("[1,2]", 256), u"unexpected payload shape"_s},
        {padToBucket(R"({"recordType":"t","row":"x"})", 256), u"unexpected payload shape"_s},
        {padToBucket(R"({"recordType":1,"row":{}})", 256), u"unexpected payload shape"_s},
    };
    // Compared by prefix, since the JSON reasons end in a detail that the table does not spell
    // out.
    for (const auto &[padded, reason] : cases)
        EXPECT_TRUE(reasonOf(decodeSyncRecord(sealedRaw(padded, key), scope, key)).startsWith(reason))
            << reason.toStdString();
}

TEST(SyncRecordCodecTest, PartitionRecordsBindThePartition)
{
    const SecretBytes spk = keyOf('s');
    const SyncRecordInput record {u"receipt"_s, u"r1"_s, QJsonObject {{u"a"_s, 1}}, 2, 99, false};
    // The caller builds the associated data here, so its key version, uid, time, deletion mark and
    // container version must repeat those of the record. If one differed, the record would still
    // be sealed but could not be opened.
    const QByteArray aad
        = buildSharedPartitionRecordAad(false, u"doc"_s, 2, u"part-1"_s, u"r1"_s, 99, u"owner"_s, 3);
    const SyncRecordContainer c = encodeRecordWithAad(aad, record, spk);
    EXPECT_TRUE(std::holds_alternative<SyncRecordDecoded>(
        decodeSharedPartitionRecord(c, u"doc"_s, u"part-1"_s, spk, u"owner"_s)));
    // The partition is not stored in the container; the reader supplies it, and a wrong one fails
    // the tag.
    EXPECT_TRUE(reasonOf(decodeSharedPartitionRecord(c, u"doc"_s, u"part-2"_s, spk, u"owner"_s))
                    .startsWith(u"AEAD verification failed: "));
    // A partition record is not a document record of the same fields.
    EXPECT_TRUE(
        reasonOf(decodeSyncRecord(c, {u"owner"_s, u"doc"_s}, spk)).startsWith(u"AEAD verification failed: "));
}

TEST(SyncRecordCodecTest, AssociatedDataIsTheFieldsInTheirOrder)
{
    // The bytes do not follow the argument order: version, user, document, record, key version,
    // update time, deletion mark. Texts carry a four-byte count of UTF-8 bytes, so the two
    // characters of the user uid count as 3. Any change to this layout makes records that are
    // already sealed unreadable.
    const QByteArray aad = buildSyncRecordAad(true, u"d"_s, 0x01020304, u"r"_s, 0x05, u"u\u00e9"_s, 3);
    EXPECT_EQ(aad.toHex(' '),
        QByteArray("00 03 00 00 00 03 75 c3 a9 00 00 00 01 64 00 00 00 01 72 01 02 03 04 "
                   "00 00 00 00 00 00 00 05 01"));
}

TEST(SyncRecordCodecTest, ABatchSealsOnAWorkerAndOpensRecordByRecord)
{
    QList<SyncRecordInput> batch;
    for (int i = 0; i < 5; ++i)
        batch.append({u"t"_s, QString::number(i), QJsonObject {{u"i"_s, i}}, 1, i, false});
    // Held in an optional so that the key can be destroyed while the batch may still be sealing;
    // the input list is emptied for the same reason.
    std::optional<SecretBytes> key = keyOf('k');
    auto sealing = sealRecords(batch, *key, scope);
    key.reset(); // the worker has its own copy
    batch.clear();
    const QList<SyncRecordContainer> sealed = test_support::await(std::move(sealing));
    ASSERT_EQ(sealed.size(), 5);
    const SecretBytes again = keyOf('k');
    // The row number must match the position, so results have to come back in the order of the
    // input.
    for (int i = 0; i < 5; ++i) {
        const auto opened = decodeSyncRecord(sealed[i], scope, again);
        ASSERT_TRUE(std::holds_alternative<SyncRecordDecoded>(opened));
        EXPECT_EQ(std::get<SyncRecordDecoded>(opened).row.value("i").integer(), i);
    }

    // 9000 bytes are over the 8188 that the largest bucket holds. The error has to reach whoever
    // awaits the batch.
    const QList<SyncRecordInput> tooLarge {recordOfPayload(9000)};
    EXPECT_THROW((void)test_support::await(sealRecords(tooLarge, again, scope)), SyncRecordTooLargeException);
}

TEST(SyncRecordCodecTest, KeyVersionsNotHeldNeedAFetch)
{
    // The exact version must be in the list; older ones do not stand in for it.
    EXPECT_EQ(classifyKeyVersionAvailability(3, {1, 2}), KeyVersionAvailability::needsVersionFetch);
    EXPECT_EQ(classifyKeyVersionAvailability(3, {1, 2, 3}), KeyVersionAvailability::held);
}

TEST(CanonicalJsonTest, SortsKeysByUtf16UnitsAndEscapesOnlyWhatItMust)
{
    QJsonObject inner;
    inner[u"z"_s] = 1;
    // The pair starts with unit D83D, which is below FFFD; sorted by code point it would come
    // last.
    inner[u"\U0001F600"_s] = 2; // a surrogate pair: sorts below U+FFFD by its units
    inner[u"\uFFFD"_s] = 3;
    QJsonObject value;
    value[u"row"_s] = inner;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must be written from the
    // integer.
    value[u"$w"_s] = QJsonArray {QJsonValue::Null, true, 1.5, 9007199254740993LL, -0};
    // Quote, backslash and control characters are escaped, with the short form where JSON has one.
    // U+2028, the accented letter and the slash are written as they are.
    value[u"text"_s] = u"\u00e9\u0001\u2028\"\\\b\t\n\f\r/"_s;
    EXPECT_EQ(canonicalJson(value),
        QByteArray("{\"$w\":[null,true,1.5,9007199254740993,0],"
                   "\"row\":{\"z\":1,\"\xf0\x9f\x98\x80\":2,\"\xef\xbf\xbd\":3},"
                   "\"text\":\"\xc3\xa9\\u0001\xe2\x80\xa8\\\"\\\\\\b\\t\\n\\f\\r/\"}"));
}

TEST(CanonicalJsonTest, ALoneSurrogateIsTheReplacementCharacterInTextsOfAnyLength)
{
    const QString lone(QChar(0xdddd));
    const QString replacement(QChar(0xfffd));
    // The same replacement must happen in a text of one unit and in one of 101.
    for (const qsizetype padding : {0, 100}) {
        const QString tail(padding, u'a');
        EXPECT_EQ(canonicalJson(QJsonValue(lone + tail)), canonicalJson(QJsonValue(replacement + tail)))
            << padding;
    }
}

// The row form of the codec and Qt's form of the same value write the same
// bytes, and what the strict reader reads from them writes them again.
TEST(CanonicalJsonTest, TheRowFormWritesQtsBytesAndReadsBackToThem)
{
    const QString lone(QChar(0xdddd));
    QJsonObject value;
    value[u"\U0001F600"_s] = 2;
    value[u"\uFFFD"_s] = 3;
    value[u"z"_s] = QJsonObject {{u"\u00e9"_s, u"\u0001\u2028\"\\\b\t\n\f\r/"_s}};
    // Numbers where two writers could part ways: negative zero, a fraction without an exact binary
    // form, a large exponent, both ends of the 64-bit range and a double beyond it. The lowest
    // integer is written as a subtraction because its digits alone do not fit a long long.
    value[u"$w"_s] = QJsonArray {QJsonValue::Null, true, 1.5, 0.1, -0.0, 1e300, 9007199254740993LL,
        9223372036854775807LL, qint64(-9223372036854775807LL - 1), 12345678901234567890.0};
    value[u"short"_s] = lone + u"a"_s;
    // Broken at both ends, so a replacement at the start must not end the search.
    value[u"long"_s] = lone + QString(100, u'a') + lone;
    value[u"long \U0001F600 text"_s] = QString(70, u'\u00e9') + u"\U0001F600\u0007"_s;
    const QByteArray qtBytes = canonicalJson(value);
    EXPECT_EQ(canonicalJson(json::Object(value)), qtBytes);
    // The text read back holds U+FFFD where the lone surrogates were, so it is the bytes that are
    // compared and not the original value.
    const auto read = json::read(qtBytes);
    ASSERT_TRUE(std::holds_alternative<json::Value>(read));
    EXPECT_EQ(canonicalJson(std::get<json::Value>(read).object()), qtBytes);
}

TEST(WireBytesTest, LengthPrefixedFieldsAreAByteCountThenUtf8)
{
    QByteArray out;
    // An empty text still writes its four-byte zero count, which keeps it apart from a missing
    // field.
    addLengthPrefixedUtf8(out, u"");
    addLengthPrefixedUtf8(out, u"\u00e9a");
    // Integers are big-endian without a count: 258 is 0x0102 and ends in 01 02 after six zero
    // bytes.
    appendU16(out, 0x0102);
    appendU64(out, 258);
    EXPECT_EQ(out.toHex(' '), QByteArray("00 00 00 00 00 00 00 03 c3 a9 61 01 02 00 00 00 00 00 00 01 02"));
    EXPECT_EQ(readU32(asBytes(QByteArray("\x01\x02\x03\x04", 4))), 0x01020304u);
}

} // namespace record_test
