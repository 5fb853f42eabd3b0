// Word codes: golden fingerprints computed outside the code under test
// (tests/data/fingerprint_golden.py), and the lenient reading of typed words.
#include "tl_cloud/wire_bytes.h"
#include "tl_cloud/word_codes.h"

#include <gtest/gtest.h>

using namespace tl::cloud;
using namespace Qt::StringLiterals;

namespace words_test {

QByteArray counting(char from)
{
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(from + i);
    return bytes;
}

TEST(WordCodesTest, TheListIsThePublishedOne)
{
    // 2048 is 2^11, so a word stands for 11 bits by its place in the list. Order matters as much
    // as spelling: a moved word would change the fingerprints people compare.
    const QStringList &words = bip39EnglishWords();
    ASSERT_EQ(words.size(), 2048);
    EXPECT_EQ(words.front(), u"abandon"_s);
    EXPECT_EQ(words[1], u"ability"_s);
    EXPECT_EQ(words.back(), u"zoo"_s);
}

TEST(WordCodesTest, FingerprintsMatchTheirGoldenWords)
{
    const QByteArray box = counting(0x00); // 00 01 .. 1f
    const QByteArray sign = counting(0x20); // 20 21 .. 3f
    EXPECT_EQ(enrollmentKeysFingerprint(asBytes(box), asBytes(sign)),
        u"skirt fantasy brick fatal dash demand curve ball surround uncover this walnut"_s);
    EXPECT_EQ(escrowKeyFingerprint(asBytes(box), 12),
        u"scale sadness crumble secret office confirm always crisp actual copper reform flat"_s);
    EXPECT_EQ(capturerKeyFingerprint(asBytes(box)),
        u"festival plastic pair vacant saddle west step sweet arch similar divert visa"_s);
    // The end of the message shows how the version enters: as decimal text behind a four-byte
    // count, so 12 becomes 00 00 00 02 31 32.
    EXPECT_EQ(
        escrowKeyFingerprintMessage(asBytes(box), 12).mid(36).toHex(' '), QByteArray("00 00 00 02 31 32"));
    // Because the version is hashed in, words read out for one version do not confirm the same key
    // under another.
    EXPECT_NE(escrowKeyFingerprint(asBytes(box), 1), escrowKeyFingerprint(asBytes(box), 2));
    // The same bytes under each context.
    EXPECT_NE(deviceKeyFingerprint(asBytes(box), FingerprintContext::twoKeyEnrollment),
        deviceKeyFingerprint(asBytes(box), FingerprintContext::escrow));
}

TEST(WordCodesTest, KeysOfAnotherLengthAreRefused)
{
    const QByteArray shortKey(31, 'k');
    const QByteArray key(32, 'k');
    // The first key is valid, so the message has to name the second. rfind with position 0 tests
    // for a prefix.
    try {
        (void)enrollmentKeysFingerprint(asBytes(key), asBytes(shortKey));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()).rfind("signPublicKey.length: must be exactly 32 bytes", 0), 0u);
    }
    EXPECT_THROW((void)escrowKeyFingerprint(asBytes(shortKey), 1), std::invalid_argument);
    // The matcher answers false for a bad key length where the fingerprint functions throw.
    EXPECT_FALSE(capturerEnrollmentCodeMatches(asBytes(shortKey), u"anything"_s));
    EXPECT_TRUE(capturerEnrollmentCodeMatches(asBytes(key), capturerKeyFingerprint(asBytes(key)).toUpper()));
}

TEST(WordCodesTest, TypedWordsAreNormalisedAndCompletedFromUniquePrefixes)
{
    EXPECT_EQ(normalizeWordCode(u"Apple, BANANA-cherry\n"_s), u"apple banana cherry"_s);
    EXPECT_TRUE(wordCodesMatch(u"abandon ability able"_s, u"ABANDON  ability, able"_s));
    // A prefix is completed when a single list word starts with it. "abs" also begins "absent" and
    // "absorb", and "abcd" begins none, so both stay as typed.
    const std::pair<QString, QString> completions[] = {
        {u"aban"_s, u"abandon"_s},
        {u"abst"_s, u"abstract"_s},
        {u"abs"_s, u"abs"_s},
        {u"abcd"_s, u"abcd"_s},
        {u"able"_s, u"able"_s}, // a word itself, though "ablex" would not be one
        {u"zoo"_s, u"zoo"_s},
        {u""_s, u""_s},
    };
    for (const auto &[typed, completed] : completions)
        EXPECT_EQ(completeWordCode(typed), completed) << typed.toStdString();
    const QString twelve = capturerKeyFingerprint(asBytes(counting(0)));
    EXPECT_TRUE(wordCodesMatch(twelve, twelve));
    // Sections 0 to 10 are eleven words; a code that lacks its last word must not pass as a match.
    EXPECT_FALSE(wordCodesMatch(twelve, twelve.section(u' ', 0, 10)));
    // Completion is of the typed side only.
    EXPECT_FALSE(wordCodesMatch(u"aban"_s, u"abandon"_s));
    // The flag tells whether the token is a list word after completion, so an unknown word is kept
    // and marked, not dropped.
    EXPECT_EQ(
        tokenizeWordCode(u"aban abcd"_s), (QList<WordCodeToken> {{u"abandon"_s, true}, {u"abcd"_s, false}}));
    EXPECT_TRUE(tokenizeWordCode({}).isEmpty());
}

} // namespace words_test
