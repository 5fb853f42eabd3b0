// Attachment blobs: chunk nonces and associated data byte for byte, and the
// refusals of a moved, reordered or re-labelled chunk or key.
#include "tl_cloud/blob_codec.h"
#include "tl_cloud/wire_bytes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tl;
using namespace tl::cloud;
using namespace Qt::StringLiterals;

namespace blob_test {

// The marker stands for a chunk that opened, so an unexpected success fails the comparison and
// shows up in its output.
QString chunkReason(const BlobChunkDecodeResult &result)
{
    const auto *q = std::get_if<BlobChunkQuarantined>(&result);
    return q ? q->reason : u"<opened>"_s;
}

QString keyReason(const UnwrapBlobContentKeyResult &result)
{
    const auto *q = std::get_if<BlobContentKeyQuarantined>(&result);
    return q ? q->reason : u"<unwrapped>"_s;
}

TEST(BlobCodecTest, ChunkNoncesAndAssociatedDataAreFixedBytes)
{
    const QByteArray base(24, '\xaa');
    // The first 16 bytes of the base are kept and the last 8 are replaced by the chunk index, not
    // mixed with it; index 0 therefore gives eight zero bytes.
    EXPECT_EQ(deriveChunkNonce(base, 0), QByteArray(16, '\xaa') + QByteArray(8, '\0'));
    // 258 is 0x0102, which shows the index is big-endian. Eight bytes in hex with seven spaces
    // between them make 23 characters.
    EXPECT_EQ(deriveChunkNonce(base, 258).toHex(' ').right(23), QByteArray("00 00 00 00 00 00 01 02"));
    // Two bytes 00 01, the length 3 with "abc", the index 1 in eight bytes, and a final 01 for the
    // true flag.
    EXPECT_EQ(buildBlobChunkAad(u"abc"_s, 1, true, 1).toHex(' '),
        QByteArray("00 01 00 00 00 03 61 62 63 00 00 00 00 00 00 00 01 01"));
    try {
        (void)deriveChunkNonce(QByteArray(23, 'n'), 0);
        // Reached when nothing was thrown; a base one byte short must be refused, not padded.
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()).rfind("baseNonce.length", 0), 0u);
    }
    const QByteArray wrapAad = buildBlobKeyWrapAad(u"b"_s, 5, u"d"_s, u"a"_s, 2);
    // Two bytes 00 02 and the length 0x19 = 25. The label then fills bytes 6 to 30, so the next
    // check starts at byte 31.
    EXPECT_EQ(wrapAad.first(6).toHex(' '), QByteArray("00 02 00 00 00 19")); // a 25-byte label
    // The fields do not follow the argument order: "a" and "d" come before "b", and the number 5
    // closes the message in eight bytes.
    EXPECT_EQ(wrapAad.mid(31).toHex(' '),
        QByteArray("00 00 00 06 6c 65 64 67 65 72 00 00 00 01 61 00 00 00 01 64 00 00 00 00 "
                   "00 00 00 01 62 00 00 00 00 00 00 00 05"));
}

TEST(BlobCodecTest, ChunksOpenOnlyInTheirPlace)
{
    const SecretBytes key = mintBlobContentKey();
    const QByteArray base = mintBlobBaseNonce();
    const BlobChunk first = encryptBlobChunk(key, u"blob"_s, base, 0, false, "first");
    const BlobChunk second = encryptBlobChunk(key, u"blob"_s, base, 1, true, "second");
    const auto opened = decryptBlobChunk(key, u"blob"_s, second, 1, true);
    ASSERT_TRUE(std::holds_alternative<BlobChunkDecoded>(opened));
    EXPECT_EQ(std::get<BlobChunkDecoded>(opened).plain, QByteArray("second"));

    // Swapped: each chunk presented at the other's index.
    BlobChunk swapped = first;
    // Carries the ciphertext of index 0 with the nonce of index 1, so a nonce that fits the
    // claimed place is not enough to open it.
    swapped.nonce = second.nonce;
    EXPECT_TRUE(chunkReason(decryptBlobChunk(key, u"blob"_s, swapped, 1, true))
                    .startsWith(u"AEAD verification failed: "));
    EXPECT_TRUE(chunkReason(decryptBlobChunk(key, u"blob"_s, second, 0, true))
                    .startsWith(u"AEAD verification failed: "));
    // Only the last-chunk flag differs. If this opened, a shortened blob could not be told from a
    // whole one.
    EXPECT_TRUE(chunkReason(decryptBlobChunk(key, u"blob"_s, second, 1, false))
                    .startsWith(u"AEAD verification failed: "));
    EXPECT_TRUE(chunkReason(decryptBlobChunk(key, u"other"_s, second, 1, true))
                    .startsWith(u"AEAD verification failed: "));
    BlobChunk v2 = second;
    v2.version = 2;
    // Everything but the version is right, so the exact text shows that the version alone caused
    // the refusal.
    EXPECT_EQ(chunkReason(decryptBlobChunk(key, u"blob"_s, v2, 1, true)), u"unknown chunk version: 2"_s);
}

TEST(BlobCodecTest, ContentKeysUnwrapOnlyForTheirBlobDocumentAndAccount)
{
    const SecretBytes dek = mintBlobContentKey();
    const SecretBytes contentKey = mintBlobContentKey();
    const WrappedBlobContentKey wrapped
        = wrapBlobContentKey(contentKey, u"blob"_s, 1000, dek, u"doc"_s, u"acct"_s);
    EXPECT_EQ(wrapped.v, 2);
    EXPECT_EQ(wrapped.nonce.size(), 24);
    // 48 bytes leave 16 over a 32-byte key, the size of an AEAD tag.
    EXPECT_EQ(wrapped.ciphertext.size(), 48);
    // Wrapping the same inputs twice must draw a new nonce, since reusing one under the same DEK
    // would break the encryption.
    EXPECT_NE(wrapBlobContentKey(contentKey, u"blob"_s, 1000, dek, u"doc"_s, u"acct"_s).nonce, wrapped.nonce);
    const auto unwrapped = unwrapBlobContentKey(dek, u"doc"_s, u"acct"_s, wrapped);
    ASSERT_TRUE(std::holds_alternative<BlobContentKeyUnwrapped>(unwrapped));
    EXPECT_EQ(toByteArray(std::get<BlobContentKeyUnwrapped>(unwrapped).key.bytes()),
        toByteArray(contentKey.bytes()));

    using Change = std::function<void(WrappedBlobContentKey &, QString &, QString &)>;
    // The first two cases change what the caller claims, the other two what the wrapped record
    // says about itself. Each changes one value, so a failure points at the binding that is
    // missing.
    const std::pair<const char *, Change> cases[] = {
        {"document", [](auto &, auto &doc, auto &) { doc = u"doc2"_s; }},
        {"account", [](auto &, auto &, auto &acct) { acct = u"acct2"_s; }},
        {"blob id", [](auto &w, auto &, auto &) { w.blobId = u"blob2"_s; }},
        {"content length", [](auto &w, auto &, auto &) { w.contentLength = 1001; }},
    };
    for (const auto &[what, change] : cases) {
        // Copied afresh for each case, so that no change carries over into the next.
        WrappedBlobContentKey w = wrapped;
        QString doc = u"doc"_s;
        QString acct = u"acct"_s;
        change(w, doc, acct);
        EXPECT_TRUE(
            keyReason(unwrapBlobContentKey(dek, doc, acct, w)).startsWith(u"AEAD verification failed: "))
            << what;
    }
    // The neighbours on both sides of the current version 2: an older format is refused just as a
    // newer one is.
    for (const int v : {1, 3}) {
        WrappedBlobContentKey w = wrapped;
        w.v = v;
        EXPECT_EQ(keyReason(unwrapBlobContentKey(dek, u"doc"_s, u"acct"_s, w)),
            u"unknown wrapped-BCK version: "_s + QString::number(v));
    }
}

} // namespace blob_test
