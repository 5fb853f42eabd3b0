/*
 * Checks the three sources of ids: random uids, uids derived from a seed with parts, and uids
 * derived from a secret key with the natural fields of a record. The derived kinds are compared
 * with fixed vectors, because the same input must give the same uid on any machine. Further tests
 * cover the byte layout that goes into the keyed derivation, the inputs it refuses, and the
 * creation and ordering of the keys.
 */
#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/ids/uid.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

// Exactly 32 lower-case hex digits; upper case or hyphens do not match.
bool isUid(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form.match(text).hasMatch();
}

// The bytes 0 to 31 in order. As each position holds a different value, swapped or dropped key
// bytes would change the vectors.
QByteArray keyOfCounting()
{
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(static_cast<char>(i));
    return key;
}

// Returns the exception's text so that a test can compare the exact message. If nothing is thrown,
// the fixed text makes that comparison fail readably; an exception of another type passes through
// and fails the test.
template<class F> std::string invalidArgumentOf(F &&f)
{
    try {
        f();
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "no exception";
}

TEST(NewUid, IsThirtyTwoRandomHexDigits)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uid = newUid();
        ASSERT_TRUE(isUid(uid)) << uid.toStdString();
        seen.insert(uid);
    }
    // A batch draws its bytes at once: each uid must still be its own.
    const QStringList batch = newUids(200);
    ASSERT_EQ(batch.size(), 200);
    for (const QString &uid : batch) {
        ASSERT_TRUE(isUid(uid)) << uid.toStdString();
        seen.insert(uid);
    }
    // Both ways of drawing share one set, so a repeat within a batch, between single draws or
    // across the two would bring the count below 400.
    EXPECT_EQ(seen.size(), 400);
    EXPECT_TRUE(newUids(0).isEmpty());
}

// Vectors computed independently with Python's hashlib.
TEST(DerivedUid, IsTheSameEverywhere)
{
    EXPECT_EQ(derivedUid(QStringLiteral("bank:catalog"), {QStringLiteral("de-12345")}),
        QStringLiteral("721dc41555640a4a2c58b7e7aadf179a"));
    // The parts may be left out, and the seed alone is then enough.
    EXPECT_EQ(
        derivedUid(QStringLiteral("docprotection")), QStringLiteral("cf84d4800ac067391eb3fb3e4b7ca92a"));
    EXPECT_EQ(derivedUid(QStringLiteral("sched"), {QStringLiteral("abc"), QStringLiteral("2024-01-31")}),
        QStringLiteral("d556142d2744ec743a845bd15145a60b"));
    // The borders between parts count: the same characters joined into one part must give another
    // uid.
    EXPECT_NE(derivedUid(QStringLiteral("sched"), {QStringLiteral("abc"), QStringLiteral("2024-01-31")}),
        derivedUid(QStringLiteral("sched"), {QStringLiteral("abc2024-01-31")}));
}

TEST(DerivedUid, RefusesNulInSeedOrParts)
{
    const QString withNul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_EQ(invalidArgumentOf([&] {
        (void)derivedUid(QStringLiteral("sched"), {QStringLiteral("x"), withNul});
    }),
        "parts: must not contain a NUL: \"a\\0b\"");
    // The seed is held to the same rule, and the message names parts for it as well.
    EXPECT_EQ(invalidArgumentOf([&] { (void)derivedUid(withNul, {}); }),
        "parts: must not contain a NUL: \"a\\0b\"");
}

// Vectors computed independently with Python's hmac and hashlib.
TEST(NaturalKeyUid, MatchesTheDerivation)
{
    const QByteArray key = keyOfCounting();
    const QDate day(2024, 1, 31);
    EXPECT_EQ(priceUid(key, day, QStringLiteral("0123456789abcdef0123456789abcdef")),
        QStringLiteral("cd019025fe721d80b0f59a949aa47f0c"));
    EXPECT_EQ(rateUid(key, day, QStringLiteral("USD"), QStringLiteral("EUR")),
        QStringLiteral("d05705f09acb3e3ee1e0ebbf82af0060"));
    // Swapping the two currencies gives a different uid, so a rate and its inverse do not collide.
    EXPECT_EQ(rateUid(key, day, QStringLiteral("EUR"), QStringLiteral("USD")),
        QStringLiteral("fdaf71114285cba9d2915527529127f5"));
    EXPECT_EQ(reconciliationUid(key, QStringLiteral("acc"), QDate(2024, 3, 5), QStringLiteral("1234.5")),
        QStringLiteral("13b006ea25d7cf5cd14c99901fe3e08f"));
    EXPECT_EQ(budgetMonthUid(key, QStringLiteral("cat-ü"), QDate(2024, 3, 17)),
        QStringLiteral("da104b25e69207778df578b84cdfeaf2"));

    // The same date and id under another key must give another uid. The bytes are above 0x7f,
    // which also covers keys that are not ASCII.
    const QByteArray otherKey(32, static_cast<char>(0xa5));
    EXPECT_EQ(priceUid(otherKey, day, QStringLiteral("0123456789abcdef0123456789abcdef")),
        QStringLiteral("d3daf6fd8573a71b87b2dc6da4328322"));
}

TEST(NaturalKeyUid, MessageIsLengthPrefixedFields)
{
    // Each field is preceded by its length as four big-endian bytes: 0x1a = 26 for the fixed
    // prefix, 5 for price, whose letters are 70 72 69 63 65, and 0x0a = 10 for the date. The
    // lengths keep field borders apart without a separator character.
    const QByteArray message = naturalKeyMessage(QStringLiteral("price"), {QStringLiteral("2024-01-31")});
    const QByteArray expected = QByteArray::fromHex("0000001a") + QByteArray("tillora/natural-key-uid/v1")
        + QByteArray::fromHex("000000057072696365") + QByteArray::fromHex("0000000a")
        + QByteArray("2024-01-31");
    EXPECT_EQ(message, expected);
    // Lengths count UTF-8 bytes, not characters.
    EXPECT_TRUE(naturalKeyMessage(QStringLiteral("budget"), {QStringLiteral("ü")})
                    .endsWith(QByteArray::fromHex("00000002c3bc")));
}

TEST(NaturalKeyUid, RefusesKeysOfAnyOtherLength)
{
    // 31 and 33 sit on either side of the accepted 32, and 0 covers a missing key. The message
    // reports the length, not the key's bytes.
    for (const qsizetype length : {0, 16, 31, 33, 64}) {
        const QByteArray key(length, 'k');
        EXPECT_EQ(invalidArgumentOf([&] { (void)priceUid(key, QDate(2024, 1, 31), QStringLiteral("x")); }),
            "uidKey: must be 32 bytes (value: " + std::to_string(length) + ")");
    }
}

TEST(NaturalKeyUid, DayAndMonthText)
{
    // A year below 1000 is padded to four digits, so the text has a fixed width.
    EXPECT_EQ(naturalKeyDay(QDate(987, 3, 5)), QStringLiteral("0987-03-05"));
    EXPECT_EQ(naturalKeyMonth(QDate(987, 3, 5)), QStringLiteral("0987-03"));
    EXPECT_EQ(naturalKeyDay(QDate(2024, 12, 31)), QStringLiteral("2024-12-31"));
}

TEST(DocumentUidKey, MintsThirtyTwoRandomBytes)
{
    const QByteArray a = mintDocumentUidKey();
    const QByteArray b = mintDocumentUidKey();
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    // A minted key must pass the length check of the derivation.
    EXPECT_TRUE(isUid(priceUid(a, QDate(2024, 1, 31), QStringLiteral("x"))));
}

TEST(DocumentUidKey, CompareOrdersBytesThenLength)
{
    // Takes ints so that values such as 0x80 can be written without a narrowing error where char
    // is signed.
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (int v : values)
            out.append(static_cast<char>(v));
        return out;
    };
    EXPECT_EQ(compareDocumentUidKeys(bytes({1, 2}), bytes({1, 3})), -1);
    EXPECT_EQ(compareDocumentUidKeys(bytes({1, 3}), bytes({1, 2})), 1);
    // A trailing zero byte still makes a key longer and so places it after its own prefix.
    EXPECT_EQ(compareDocumentUidKeys(bytes({1, 2, 0}), bytes({1, 2})), 1);
    EXPECT_EQ(compareDocumentUidKeys(bytes({1, 2}), bytes({1, 2, 0})), -1);
    EXPECT_EQ(compareDocumentUidKeys(bytes({1, 2}), bytes({1, 2})), 0);
    EXPECT_EQ(compareDocumentUidKeys(bytes({}), bytes({})), 0);
    // Bytes compare unsigned: 0x80 is above 0x7f.
    EXPECT_EQ(compareDocumentUidKeys(bytes({0x80}), bytes({0x7f})), 1);
}

} // namespace
} // namespace tl
