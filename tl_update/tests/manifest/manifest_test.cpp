/*
 * Puts manifests, signatures, key texts and artifact URLs through the checks an update has to
 * pass, and compares most refusals word for word. The manifest cases start from one reference
 * document and replace or remove a member through withMember or withArtifact, so each case breaks
 * a rule of its own. The signature tests make fresh keys and a fresh domain tag, so they depend on
 * no stored key. The URL cases are held against a pinned endpoint, first an https host and then
 * the loopback address.
 */
#include "tl_update/artifact_url_guard.h"
#include "tl_update/manifest.h"
#include "tl_update/update_trust.h"

#include "update_test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::manifestJson;

// Turns a refusal into a text, so that a table of cases can be compared in one loop. An exception
// of another type is not caught and fails the test.
QString refusalOf(const QByteArray &bytes)
{
    try {
        (void)UpdateManifest::fromJsonBytes(bytes);
    } catch (const ManifestFormatError &e) {
        return e.detail();
    }
    return u"(accepted)"_s;
}

// The reference manifest with one top-level member replaced (or, with an
// empty value, removed).
QByteArray withMember(const QString &key, const QString &value)
{
    QString text = QString::fromUtf8(manifestJson());
    // The value may be an object with at most one object inside it, a quoted string, or a bare run
    // up to the next comma or brace. That covers artifacts with its one platform entry, but it is
    // no general JSON matcher: a quote within a string or deeper nesting would end the match too
    // early.
    const QRegularExpression member(
        u"\"%1\":(\\{[^{}]*(\\{[^{}]*\\})?[^{}]*\\}|\"[^\"]*\"|[^,}]*),?"_s.arg(key));
    // Key and value go in through a single arg call, so a percent sign in the value, as in the
    // %2E%2E case below, is not taken for a place marker.
    text.replace(member, value.isEmpty() ? QString() : u"\"%1\":%2,"_s.arg(key, value));
    // The replacement carries a comma even at the end of the object. With b set to 3,
    // {"a":1,"b":2} first becomes {"a":1,"b":3,} and this step makes it {"a":1,"b":3}. Removing
    // the last member leaves the same stray comma.
    text.replace(u",}"_s, u"}"_s);
    return text.toUtf8();
}

QByteArray withArtifact(const QString &artifact)
{
    return withMember(u"artifacts"_s, u"{\"linux-x64\":%1}"_s.arg(artifact));
}

TEST(UpdateManifest, ReadsTheReferenceManifest)
{
    // The digest is given in upper case, to show below that reading turns it into lower case.
    const UpdateManifest manifest = UpdateManifest::fromJsonBytes(withArtifact(
        uR"({"url":"https://feed.example/a/b-2.1.0.zip","sha256":"%1","size":1})"_s.arg(QString(64, u'F'))));
    EXPECT_EQ(manifest.channel, u"stable"_s);
    EXPECT_EQ(manifest.version, u"2.1.0"_s);
    EXPECT_EQ(manifest.sequence, 7);
    EXPECT_EQ(manifest.pubDate, QDateTime(QDate(2026, 11, 2), QTime(10, 0), Qt::UTC));
    ASSERT_TRUE(manifest.artifact(u"linux-x64"_s));
    EXPECT_EQ(manifest.artifact(u"linux-x64"_s)->sha256, QString(64, u'f')); // kept in lower case
    // A platform the manifest does not list gives an empty optional, not an error.
    EXPECT_EQ(manifest.artifact(u"windows-x64"_s), std::nullopt);
    // Holds only where the tests are built for Linux on x64; withArtifact writes its entry under
    // the same name.
    EXPECT_EQ(currentPlatformName(), u"linux-x64"_s);
    EXPECT_EQ(UpdateManifest::fromJsonBytes(manifestJson(u"windows-x64"_s)).artifacts.first().first,
        u"windows-x64"_s);
}

TEST(UpdateManifest, EachBreakOfTheSchemaNamesItsFieldAndRule)
{
    const QString hex64(64, u'0');
    struct Case {
        QByteArray bytes;
        QString rule;
    };
    // In the first case c3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. The
    // digests have 63 and 65 characters, one to either side of the 64 allowed, and then 64 with a
    // letter beyond f. Of the last two URLs, one ends in a slash and so has an empty file name,
    // and the other ends in %2E%2E, which is ".." in percent encoding.
    const Case cases[] = {
        {QByteArray("{\"schema\":1,\"channel\":\"st\xc3\x28\"}"), u"manifest is not valid UTF-8"_s},
        {"[1,2]", u"manifest root is not a JSON object"_s},
        {withMember(u"schema"_s, u"\"1\""_s), u"manifest.schema must be an integer"_s},
        {withMember(u"schema"_s, u"1.5"_s), u"manifest.schema must be an integer"_s},
        {withMember(u"schema"_s, u"2"_s), u"unsupported manifest schema 2 (this build understands 1)"_s},
        {withMember(u"channel"_s, {}), u"manifest.channel must be a non-empty string"_s},
        {withMember(u"version"_s, u"\"\""_s), u"manifest.version must be a non-empty string"_s},
        {withMember(u"version"_s, u"\"../2.1\""_s), u"manifest.version must be a plain file name"_s},
        {withMember(u"version"_s, u"\"2/1\""_s), u"manifest.version must be a plain file name"_s},
        {withMember(u"sequence"_s, u"-1"_s), u"manifest.sequence must be a non-negative integer"_s},
        {withMember(u"sequence"_s, u"\"7\""_s), u"manifest.sequence must be a non-negative integer"_s},
        {withMember(u"pubDate"_s, u"20261102"_s), u"manifest.pubDate must be a string"_s},
        {withMember(u"pubDate"_s, u"\"last Tuesday\""_s),
            u"manifest.pubDate is not a valid ISO8601 timestamp"_s},
        {withMember(u"notesUrl"_s, {}), u"manifest.notesUrl must be a string"_s},
        {withMember(u"artifacts"_s, u"[]"_s), u"manifest.artifacts must be an object"_s},
        {withMember(u"artifacts"_s, u"{}"_s), u"manifest.artifacts must not be empty"_s},
        {withArtifact(u"\"x\""_s), u"manifest.artifacts.linux-x64 must be an object"_s},
        {withArtifact(uR"({"url":"","sha256":"%1","size":1})"_s.arg(hex64)),
            u"manifest.artifacts.linux-x64.url must be a non-empty string"_s},
        {withArtifact(uR"({"url":"https://f/a.zip","sha256":"%1","size":1})"_s.arg(QString(63, u'0'))),
            u"manifest.artifacts.linux-x64.sha256 must be a 64-character hex string"_s},
        {withArtifact(uR"({"url":"https://f/a.zip","sha256":"%1","size":1})"_s.arg(QString(65, u'0'))),
            u"manifest.artifacts.linux-x64.sha256 must be a 64-character hex string"_s},
        {withArtifact(uR"({"url":"https://f/a.zip","sha256":"%1","size":1})"_s.arg(QString(64, u'g'))),
            u"manifest.artifacts.linux-x64.sha256 must be a 64-character hex string"_s},
        {withArtifact(uR"({"url":"https://f/a.zip","sha256":"%1","size":0})"_s.arg(hex64)),
            u"manifest.artifacts.linux-x64.size must be a positive integer"_s},
        {withArtifact(uR"({"url":"https://f/a/","sha256":"%1","size":1})"_s.arg(hex64)),
            u"manifest.artifacts.linux-x64.url must end in a plain file name"_s},
        {withArtifact(uR"({"url":"https://f/a/%2E%2E","sha256":"%1","size":1})"_s.arg(hex64)),
            u"manifest.artifacts.linux-x64.url must end in a plain file name"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusalOf(c.bytes), c.rule) << c.bytes.constData();
    // The edges that pass.
    EXPECT_EQ(refusalOf(withMember(u"sequence"_s, u"0"_s)), u"(accepted)"_s);
    // An empty notesUrl is still a string and passes, while the case above without the member is
    // refused. For the sequence, 0 is the lowest value allowed.
    EXPECT_EQ(refusalOf(withMember(u"notesUrl"_s, u"\"\""_s)), u"(accepted)"_s);
}

TEST(UpdateManifest, OnlyPlainNamesMayBecomePathParts)
{
    // Single dots, dashes, plus signs and underscores may stand within a name.
    for (const char *good : {"2.1.0", "atelio-2.1.0+b7_x64.tar.gz", "a"})
        EXPECT_TRUE(isSafePathPart(QString::fromLatin1(good))) << good;
    // Two dots in a row are refused even inside a name, as in a..b. The last entry is a letter
    // outside ASCII in two UTF-8 bytes, which is why this loop reads its texts with fromUtf8.
    for (const char *bad : {"", ".", "..", "a..b", "a/b", "a\\b", "C:x", "a b", "\xc3\xa9"})
        EXPECT_FALSE(isSafePathPart(QString::fromUtf8(bad))) << bad;
}

TEST(UpdateSignature, TheSignedMessageIsTheTagsLengthTheTagAndTheBytes)
{
    EXPECT_EQ(uint32be(0x01020304), QByteArray("\x01\x02\x03\x04", 4));
    // The cast keeps the low 32 bits, so 0x100000019 becomes 0x19. The explicit length of 4 is
    // needed because the bytes begin with zeros, at which a plain C string would end.
    EXPECT_EQ(uint32be(quint32(0x1'0000'0019ull)), QByteArray("\x00\x00\x00\x19", 4));
    const QByteArray tag = test::randomDomainTag();
    // The tag is 25 bytes long, 0x19, so this message has 4 + 25 + 2 = 31 bytes. A tag of five
    // bytes is refused below.
    EXPECT_EQ(buildManifestSigningMessage(tag, "{}"), QByteArray("\x00\x00\x00\x19", 4) + tag + "{}");
    EXPECT_THROW((void)buildManifestSigningMessage("short", "{}"), std::invalid_argument);
}

TEST(UpdateSignature, EitherKeySignsAndAnyChangedByteFails)
{
    const SigningKeyPair primary = SigningKeyPair::generate();
    const SigningKeyPair standby = SigningKeyPair::generate();
    const QByteArray tag = test::randomDomainTag();
    // One good signature from either of the two keys is enough.
    const UpdateTrust trust {tag, {primary.publicKey, standby.publicKey}};
    const QByteArray manifest = manifestJson();

    EXPECT_TRUE(verifyManifestSignature(manifest, trust, signManifest(manifest, primary.secretKey, tag)));
    const QByteArray byStandby = signManifest(manifest, standby.secretKey, tag);
    EXPECT_TRUE(verifyManifestSignature(manifest, trust, byStandby));
    // A key of the wrong length is passed over, not fatal.
    EXPECT_TRUE(
        verifyManifestSignature(manifest, {tag, {QByteArray(31, 'k'), standby.publicKey}}, byStandby));

    // The first byte, the first colon and the last byte: the signature has to cover the manifest
    // from end to end.
    for (const qsizetype at : {qsizetype(0), manifest.indexOf(':'), manifest.size() - 1}) {
        QByteArray changed = manifest;
        // Flipping the lowest bit is sure to change the byte; a colon, 3a, becomes a semicolon,
        // 3b.
        changed[at] = char(changed[at] ^ 0x01);
        EXPECT_FALSE(verifyManifestSignature(changed, trust, byStandby)) << at;
    }
    // A space at the end means nothing in JSON, yet it fails, because the signature is over the
    // bytes and not over the parsed content.
    EXPECT_FALSE(verifyManifestSignature(manifest + ' ', trust, byStandby));
    QByteArray otherTag = tag;
    // The tag is part of the signed message, so one changed bit in it fails even with the right
    // keys and manifest.
    otherTag[3] = char(otherTag[3] ^ 0x20);
    EXPECT_FALSE(verifyManifestSignature(manifest, {otherTag, trust.publicKeys}, byStandby));
    EXPECT_FALSE(verifyManifestSignature(manifest, {tag, {SigningKeyPair::generate().publicKey}}, byStandby));
    // An Ed25519 signature has 64 bytes. One too few, one too many and none at all each give false
    // instead of an exception.
    EXPECT_FALSE(verifyManifestSignature(manifest, trust, byStandby.left(63)));
    EXPECT_FALSE(verifyManifestSignature(manifest, trust, byStandby + 'x'));
    EXPECT_FALSE(verifyManifestSignature(manifest, trust, {}));
}

TEST(UpdateSignature, KeyTextsAreCheckedInOrder)
{
    auto refusal = [](const QString &hex) {
        try {
            (void)updatePublicKeyFromHex(hex);
        } catch (const FormatFailure &e) {
            return e.detail();
        }
        return u"(accepted)"_s;
    };
    EXPECT_EQ(
        refusal(QString(63, u'a')), u"an Ed25519 public key is hex of an even length, got 63 characters"_s);
    // 2 + 1 + 61 characters make 64, so the check for an even length passes and the digits are
    // looked at next. The x has index 2 and is reported as character 3, counted from one.
    EXPECT_EQ(refusal(u"ab"_s + u'x' + QString(61, u'0')),
        u"an Ed25519 public key is hex digits only, but character 3 is not one"_s);
    // 62 good digits pass the first two checks and fail on the size, as they make 31 bytes.
    EXPECT_EQ(refusal(QString(62, u'a')), u"an Ed25519 public key is 32 bytes, got 31"_s);
    const SigningKeyPair pair = SigningKeyPair::generate();
    EXPECT_EQ(updatePublicKeyFromHex(QString::fromLatin1(pair.publicKey.toHex().toUpper())), pair.publicKey);
    // This build was made without release keys: the updater is off.
    EXPECT_EQ(embeddedUpdateTrust(), std::nullopt);
    // The domain tag is there at its full length even when no keys are built in.
    EXPECT_EQ(embeddedDomainTag().size(), kDomainTagBytes);
}

TEST(ArtifactUrlGuard, OnlyThePinnedFeedsSchemeHostAndPortPass)
{
    // Only the host is set. The cases show what the other fields default to: https is wanted, and
    // port 443 passes where 8443 does not.
    const net::Endpoint pinned {.host = u"updates.example"_s};
    struct Case {
        QString url;
        std::optional<QString> refusal;
    };
    // The host is compared without regard to case but as a whole, so a name that merely begins
    // with the pinned one is refused. A fragment, a missing host and a space in the host all count
    // as no valid absolute URL.
    const Case cases[] = {
        {u"https://updates.example/atelio/stable/a.zip"_s, std::nullopt},
        {u"https://UPDATES.example:443/a.zip"_s, std::nullopt},
        {u"http://updates.example/a.zip"_s, u"scheme \"http\" is not https"_s},
        {u"https://mirror.example/a.zip"_s,
            u"host \"mirror.example\" is not the pinned feed host \"updates.example\""_s},
        {u"https://updates.example.evil.test/a.zip"_s,
            u"host \"updates.example.evil.test\" is not the pinned feed host \"updates.example\""_s},
        {u"https://me:pw@updates.example/a.zip"_s, u"user information is not allowed"_s},
        {u"https://updates.example:8443/a.zip"_s, u"port 8443 is not the pinned feed port"_s},
        {u"/atelio/stable/a.zip"_s, u"not a valid absolute URL"_s},
        {u"https://updates.example/a.zip#top"_s, u"not a valid absolute URL"_s},
        {u"https:///a.zip"_s, u"not a valid absolute URL"_s},
        {u"https://upd ates.example/a.zip"_s, u"not a valid absolute URL"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(artifactUrlRefusal(c.url, pinned), c.refusal) << c.url.toStdString();
    // The development feed on the loopback address pins its own scheme and port.
    const net::Endpoint loopback {.scheme = u"http"_s, .host = u"127.0.0.1"_s, .port = 8790};
    // http passes here because the endpoint pins it, though it was refused above. The port is held
    // just as strictly: 8791 is one off and fails.
    EXPECT_EQ(artifactUrlRefusal(u"http://127.0.0.1:8790/updates/stable/a.zip"_s, loopback), std::nullopt);
    EXPECT_EQ(artifactUrlRefusal(u"http://127.0.0.1:8791/a.zip"_s, loopback),
        u"port 8791 is not the pinned feed port"_s);
}

} // namespace
} // namespace tl::update
