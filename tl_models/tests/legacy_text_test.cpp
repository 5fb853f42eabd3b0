#include "tl_models/legacy_import/legacy_text.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (const unsigned char b : list)
        out.append(char(b));
    return out;
}

TEST(LegacyText, DecodesUtf8ElseTheWholeFileAsTheCodePage)
{
    struct Case {
        const char *what;
        QByteArray input;
        QString text;
    };
    const Case cases[] = {
        {"empty", {}, QString()},
        {"mark dropped", bytes({0xEF, 0xBB, 0xBF, 0x41}), QStringLiteral("A")},
        {"only one mark dropped", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), QString(QChar(0xFEFF))},
        {"lone 0x80", bytes({0x80}), QString(QChar(0x20AC))},
        {"UTF-8 Café", bytes({0x43, 0x61, 0x66, 0xC3, 0xA9}), QStringLiteral("Caf\u00e9")},
        {"code page Café", bytes({0x43, 0x61, 0x66, 0xE9}), QStringLiteral("Caf\u00e9")},
        // One stray byte turns the whole file to the code page: no mixing.
        {"stray byte", bytes({0xC3, 0xA9, 0x20, 0xE9}), QStringLiteral("\u00c3\u00a9 \u00e9")},
        // UTF-16 as banks' exports write it, never zero bytes read as text.
        {"UTF-16 with its mark", bytes({0xFF, 0xFE, 0x41, 0x00}), QStringLiteral("A")},
        {"UTF-16BE without a mark", bytes({0x00, 0x41, 0x00, 0x3B, 0x00, 0xE9}), QStringLiteral("A;\u00e9")},
        {"two zero bytes are no UTF-16", bytes({0x41, 0x00, 0x00, 0x42}),
            QStringLiteral("A") + QChar(0) + QChar(0) + u'B'},
        {"overlong slash", bytes({0xC0, 0xAF}), QStringLiteral("\u00c0\u00af")},
        {"overlong three bytes", bytes({0xE0, 0x80, 0xAF}), QStringLiteral("\u00e0\u20ac\u00af")},
        {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), QStringLiteral("\u00ed\u00a0\u20ac")},
        {"past U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), QStringLiteral("\u00f4\u0090\u20ac\u20ac")},
        {"truncated", bytes({0x41, 0xE2, 0x82}), QStringLiteral("A\u00e2\u201a")},
        {"four-byte UTF-8", bytes({0xF0, 0x9F, 0x98, 0x80}), QString::fromUcs4(U"\U0001F600", 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeLegacyText(c.input), c.text) << c.what;
}

TEST(LegacyText, EveryByteRoundTripsThroughTheCodePage)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = decodeWindows1252(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x81], QChar(0x81));
    EXPECT_EQ(text[0x9F], QChar(0x178));
    EXPECT_EQ(encodeWindows1252(text), all);
}

TEST(LegacyText, EncodesWhatTheCodePageCannotHoldAsAQuestionMark)
{
    struct Case {
        const char *what;
        QString text;
        QByteArray encoded;
    };
    const Case cases[] = {
        {"euro", QString(QChar(0x20AC)), bytes({0x80})},
        {"U+0100", QString(QChar(0x100)), "?"},
        {"C1 U+0080", QString(QChar(0x80)), "?"},
        {"unassigned U+008D", QString(QChar(0x8D)), bytes({0x8D})},
        {"surrogate pair", QString::fromUcs4(U"a\U0001F600b", 3), "a?b"},
        {"unpaired high", QString(QChar(0xD83D)) + QLatin1Char('x'), "?x"},
        {"unpaired low", QString(QChar(0xDE00)), "?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encodeWindows1252(c.text), c.encoded) << c.what;
}

} // namespace
} // namespace tl
