/*
 * Checks how a password becomes bytes: spaces are unified, the text is composed to NFC, and the
 * result is encoded as UTF-8, with refusals for empty, overlong and badly paired input. Two
 * advisory checks are tested apart from that conversion: one refuses unassigned code points when a
 * password is set, the other flags text that might come back differently. The last test checks the
 * shape of the Unicode tables, whose range edges some of the rows above also use.
 */
#include "tl_secrets/password_bytes.h"

#include "crypto/unicode_tables.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Builds a string from code points, splitting those from 0x10000 up into a surrogate pair: 0x1F600
// becomes 0xD83D 0xDE00. A surrogate value such as 0xD800 is below that limit and goes in as a
// single unit, which is how a row can hold a lone one.
QString fromCodePoints(std::initializer_list<char32_t> cps)
{
    QString s;
    for (const char32_t cp : cps) {
        if (cp >= 0x10000) {
            s += QChar(QChar::highSurrogate(cp));
            s += QChar(QChar::lowSurrogate(cp));
        } else {
            s += QChar(static_cast<char16_t>(cp));
        }
    }
    return s;
}

QByteArray bytesOf(const QString &password)
{
    const SecretBytes b = passwordBytes(password);
    // QByteArray copies the bytes, so the result outlives the SecretBytes local.
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

TEST(PasswordBytes, SpacesAndCompositionGiveOneByteForm)
{
    EXPECT_EQ(bytesOf(QStringLiteral("open\u00A0sesame")), QByteArray("open sesame"));
    EXPECT_EQ(bytesOf(QStringLiteral("a\u3000b\u2009c\u202Fd")), QByteArray("a b c d"));
    // The letter e followed by the combining acute 0x0301 composes to U+00E9, so this and the
    // precomposed spelling below must give the same two bytes, C3 A9.
    EXPECT_EQ(bytesOf(QStringLiteral("caf") + fromCodePoints({'e', 0x0301})), QByteArray("caf\xC3\xA9"));
    EXPECT_EQ(bytesOf(QStringLiteral("caf\u00E9")), QByteArray("caf\xC3\xA9"));
    // NFC only: the ligature keeps its own bytes.
    EXPECT_EQ(bytesOf(QStringLiteral("\uFB01")), QByteArray("\xEF\xAC\x81"));
    EXPECT_EQ(bytesOf(fromCodePoints({0x1F600})), QByteArray("\xF0\x9F\x98\x80"));
}

TEST(PasswordBytes, RefusalsAndTheirTexts)
{
    try {
        (void)passwordBytes(QString());
        FAIL();
    } catch (const EmptyPasswordFailure &e) {
        EXPECT_EQ(e.toString(), QStringLiteral("EmptyPasswordFailure: password must not be empty"));
    }
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    // Four ways to break a pair: a high half at the end, a high half before a plain letter, a low
    // half with nothing before it, and both halves in the wrong order.
    for (const QString &lone : {QStringLiteral("abc") + high, QString(high) + QStringLiteral("x"),
             QStringLiteral("x") + low, QString(low) + high}) {
        try {
            (void)passwordBytes(lone);
            FAIL();
        } catch (const UnpairedSurrogatePasswordFailure &e) {
            EXPECT_EQ(e.toString(),
                QStringLiteral("UnpairedSurrogatePasswordFailure: password holds a lone "
                               "UTF-16 surrogate (it has no UTF-8 encoding)"));
        }
    }
    // Only passwordBytes refuses an empty password; the two helpers answer it with plain values.
    EXPECT_EQ(normalizedPasswordLength(QString()), 0);
    EXPECT_FALSE(passwordMightRoundTripDifferently(QString()));
}

TEST(PasswordBytes, LengthLimitCountsCodePointsAfterNormalisation)
{
    // The limit is inclusive: 1024 code points pass and 1025 are refused.
    EXPECT_EQ(passwordBytes(QString(1024, QLatin1Char('x'))).size(), 1024u);
    try {
        (void)passwordBytes(QString(1025, QLatin1Char('x')));
        FAIL();
    } catch (const PasswordTooLongFailure &e) {
        EXPECT_EQ(e.codePoints(), 1025);
        EXPECT_EQ(e.toString(), QStringLiteral("PasswordTooLongFailure: 1025 code points (max 1024)"));
    }
    // 1024 emoji take 2048 code units but count 1024.
    QString emoji;
    for (int i = 0; i < 1024; ++i)
        emoji += fromCodePoints({0x1F600});
    EXPECT_EQ(normalizedPasswordLength(emoji), 1024);
    // Each emoji takes four bytes in UTF-8, so 1024 of them give 4096; the limit applies to code
    // points, not bytes. One more letter makes 1025 and is refused.
    EXPECT_EQ(passwordBytes(emoji).size(), 4096u);
    EXPECT_THROW((void)passwordBytes(emoji + QLatin1Char('x')), PasswordTooLongFailure);
    // 1024 decomposed letters compose to 1024 code points, not 2048.
    QString decomposed;
    for (int i = 0; i < 1024; ++i)
        decomposed += fromCodePoints({'e', 0x0301});
    EXPECT_EQ(normalizedPasswordLength(decomposed), 1024);
    // Each pair composes to U+00E9, two bytes in UTF-8, hence 2048.
    EXPECT_EQ(passwordBytes(decomposed).size(), 2048u);
}

// Several rows sit on both sides of a range edge, such as 0x0377 and 0x0378, so an off-by-one in
// the look-up shows. Private use code points such as 0xE000 count as assigned, while noncharacters
// such as 0xFFFE and 0xFDD0 are refused.
TEST(PasswordBytes, SetTimeRefusalOfUnassignedCodePoints)
{
    struct Row {
        char32_t cp;
        bool refused;
    };
    const Row rows[] = {
        {0x0377, false},
        {0x0378, true},
        {0xE000, false},
        {0xFFFE, true},
        {0xFFFF, true},
        {0xD800, false},
        {0x10FFFD, false},
        {0x10FFFE, true},
        {0x1F600, false},
        {0x0041, false},
        {0xE0001, false},
        {0xE0002, true},
        {0x0000, false},
        {0x038B, true},
        {0xFDD0, true},
        // Assigned since Unicode 15: Garay (16.0), the Saudi riyal sign (17.0).
        {0x10D40, false},
        {0x20C1, false},
        {0x20C2, true},
    };
    for (const auto &row : rows) {
        // The tested code point follows ordinary letters, so it must be found past the start of
        // the password.
        const QString password = QStringLiteral("pass") + fromCodePoints({row.cp});
        const auto refusal = passwordSetTimeRefusal(password);
        EXPECT_EQ(refusal.has_value(), row.refused) << std::hex << static_cast<unsigned>(row.cp);
    }
    // A lone surrogate passes this test (passwordBytes refuses it).
    EXPECT_EQ(passwordSetTimeRefusal(QString(QChar(char16_t(0xDC00)))), std::nullopt);
    EXPECT_EQ(toString(PasswordSetTimeRefusal::unassignedCodePoint),
        QStringLiteral("PasswordSetTimeRefusal.unassignedCodePoint"));
}

// True marks text that another keyboard, input field or normalisation might change: decomposed
// letters, outer spaces, controls, compatibility forms and invisible format characters. The
// joiners 0x200D and 0x200C are format characters too, but between other characters they are
// expected to pass.
TEST(PasswordBytes, PasswordsThatMightRoundTripDifferently)
{
    struct Row {
        QString password;
        bool expected;
    };
    const QString twoEmojiJoined = fromCodePoints({0x1F468, 0x200D, 0x1F469});
    const Row rows[] = {
        {QStringLiteral("plain password"), false},
        {QStringLiteral("caf\u00E9"), false},
        {QStringLiteral("caf") + fromCodePoints({'e', 0x0301}), true},
        {QStringLiteral("trailing "), true},
        {QStringLiteral(" leading"), true},
        {QStringLiteral("\u3000ideographic"), true},
        {QStringLiteral("in\ttab"), true},
        {QStringLiteral("zero\u200Bwidth"), true},
        {QStringLiteral("soft\u00ADhyphen"), true},
        {QStringLiteral("\uFB01"), true},
        {QStringLiteral("no\u00A0break"), true},
        {QStringLiteral("del\u007F"), true},
        {QStringLiteral("c1\u0085x"), true},
        {QStringLiteral("bom\uFEFF"), true},
        {twoEmojiJoined, false},
        {fromCodePoints({'a', 0x200C, 'b'}), false},
        {fromCodePoints({'a', 0xE0041, 'b'}), true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(passwordMightRoundTripDifferently(row.password), row.expected)
            << row.password.toStdString();
}

TEST(UnicodeTables, SortedDisjointAndShapedAsUnicodeDefinesThem)
{
    for (const auto table : {unicode_tables::assignedCodePoints(), unicode_tables::formatCharacters()}) {
        ASSERT_FALSE(table.empty());
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_LE(table[i].first, table[i].last);
            if (i > 0) {
                // Ranges must leave a gap, not merely avoid overlap: 10 to 20 followed by 21 to 30
                // fails, since 21 is not greater than 20 + 1, and should be one range.
                EXPECT_GT(table[i].first, table[i - 1].last + 1) << i;
            }
        }
    }
    const auto assigned = unicode_tables::assignedCodePoints();
    EXPECT_EQ(assigned.front().first, 0x0000u);
    EXPECT_EQ(assigned.front().last, 0x0377u);
    EXPECT_EQ(assigned.back().first, 0x100000u);
    EXPECT_EQ(assigned.back().last, 0x10FFFDu);
    // Surrogates, private use and the ideographs after them run together in one range, which is
    // why 0xD800 and 0xE000 are not refused above.
    EXPECT_TRUE(std::any_of(assigned.begin(), assigned.end(),
        [](const auto &r) { return r.first == 0xD800 && r.last == 0xFA6D; }));
    // The range counts belong to the Unicode version checked below, so new tables need all three
    // values updated together.
    EXPECT_EQ(assigned.size(), 735u);
    EXPECT_EQ(unicode_tables::formatCharacters().size(), 21u);
    EXPECT_EQ(unicode_tables::version(), QLatin1StringView("17.0.0"));
}

} // namespace
} // namespace tl
