/*
 * Checks the text conversions, the instance key and the relay payload. Valid text is converted
 * both ways, and invalid text must give an empty result. Payloads are built and parsed back, then
 * malformed bytes are given to the parser. The expected key and names are written out, so a change
 * to the hash or the prefixes fails here.
 */
#include "tl_host/instance_key.h"
#include "tl_host/relay_payload.h"
#include "tl_host/text_conversion.h"

#include <gtest/gtest.h>

namespace tl::host {
namespace {

TEST(TextConversion, ConvertsValidTextAndEmptiesInvalidText)
{
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    // Together the rows need one, two, three and four UTF-8 bytes for a character; the last is a
    // surrogate pair in UTF-16.
    const Case both[] = {
        {u"", ""},
        {u"C:\\Docs\\a.tldb", "C:\\Docs\\a.tldb"},
        {u"Zürich €", "Z\xC3\xBCrich \xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : both) {
        EXPECT_EQ(wideToUtf8(c.wide.c_str()), c.utf8);
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide);
    }

    const char16_t loneHigh[] = {u'a', 0xD83D, u'b', 0};
    const char16_t loneLow[] = {0xDE00, 0};
    // The valid letters around the lone half are not kept either.
    EXPECT_EQ(wideToUtf8(loneHigh), "");
    EXPECT_EQ(wideToUtf8(loneLow), "");
    EXPECT_EQ(wideToUtf8(static_cast<const char16_t *>(nullptr)), "");

    // In order: a lead byte that is never valid, an overlong form, a surrogate, a value above
    // 10FFFF, a cut sequence, a lone continuation byte, and a bad byte after a good letter.
    const char *badUtf8[]
        = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "a\xFF"};
    for (const char *b : badUtf8)
        EXPECT_EQ(utf8ToWide(b), u"") << b;
}

TEST(TextConversion, CutsAtTheLongestConvertedLength)
{
    // Ten units over the limit; both overloads must cut rather than refuse.
    const std::u16string longText(kMaxConvertedUnits + 10, u'x');
    EXPECT_EQ(wideToUtf8(longText.c_str()).size(), kMaxConvertedUnits);
    EXPECT_EQ(wideToUtf8(std::u16string_view(longText)).size(), kMaxConvertedUnits);
}

TEST(InstanceKey, IsFnv1aOverTheLittleEndianCodeUnits)
{
    // The bytes hashed are 43 00 3A 00 5C 00 41 00.
    EXPECT_EQ(instanceKeyFromPath(u"C:\\A"), QStringLiteral("2bf4fa19"));
    EXPECT_NE(instanceKeyFromPath(u"c:\\a"), QStringLiteral("2bf4fa19"));
    EXPECT_EQ(instanceKeyFromPath(u""), QString());
    EXPECT_EQ(instanceKeyFromPath(u"/opt/b").size(), 8);
    EXPECT_EQ(instanceMutexName("2bf4fa19"), QStringLiteral("Local\\TilloraAtelio.SI.2bf4fa19"));
    EXPECT_EQ(relayEndpointName("2bf4fa19"), QStringLiteral("TilloraAtelioRelay_2bf4fa19"));
}

TEST(RelayPayload, RoundTripsAndSkipsEmptyPieces)
{
    struct Case {
        ArgumentList sent;
        ArgumentList received;
    };
    // Empty arguments are sent as bare terminators and lost on the way back, so two of them arrive
    // as an empty list.
    const Case cases[] = {
        {{}, {}},
        {{"a", "", "b"}, {"a", "b"}},
        {{"", ""}, {}},
        {{"tillora-atelio://join?x=1", "/tmp/Zürich.tldb"},
            {"tillora-atelio://join?x=1", "/tmp/Zürich.tldb"}},
    };
    for (const auto &c : cases) {
        const QByteArray payload = buildRelayPayload(c.sent);
        EXPECT_EQ(parseRelayedArguments(kRelayTag, payload), c.received);
    }
    // The length is given because the literal contains NUL bytes.
    EXPECT_EQ(buildRelayPayload({"a", "b"}), QByteArray("a\0\0\0b\0\0\0", 8));
    EXPECT_TRUE(buildRelayPayload({}).isEmpty());
}

TEST(RelayPayload, ReadsOnlyTheReceivedBytesAndRefusesMalformedMessages)
{
    // A last piece without a terminator is converted by its length, nothing beyond.
    const QByteArray unterminated("a\0\0\0b\0c\0", 8);
    EXPECT_EQ(parseRelayedArguments(kRelayTag, unterminated), (ArgumentList {"a", "bc"}));
    // A lone terminator is a valid message with no arguments, not a refusal.
    EXPECT_EQ(parseRelayedArguments(kRelayTag, QByteArray("\0\0", 2)), ArgumentList {});

    // A piece that cannot be carried unchanged is refused, never passed on
    // empty or cut; its neighbours still arrive.
    const auto units = [](std::u16string_view text) {
        QByteArray bytes;
        for (const char16_t u : text) {
            bytes += char(u & 0xFF);
            bytes += char(u >> 8);
        }
        return bytes;
    };
    const std::u16string longPiece(kMaxConvertedUnits + 1, u'a');
    // D800 has no low half after it, so this piece is dropped from between x and y.
    const std::u16string loneSurrogate = u"C:\\a" + std::u16string(1, char16_t(0xD800)) + u".tldb";
    EXPECT_EQ(parseRelayedArguments(kRelayTag,
                  units(u"x" + std::u16string(1, u'\0') + loneSurrogate + std::u16string(1, u'\0') + u"y")),
        (ArgumentList {"x", "y"}));
    // One unit over the limit drops the piece, while the message itself is accepted.
    EXPECT_EQ(parseRelayedArguments(kRelayTag, units(longPiece)), ArgumentList {});
    EXPECT_EQ(wideToUtf8Exact(u"Zürich"), std::optional<std::string>("Zürich"));

    EXPECT_FALSE(parseRelayedArguments(kRelayTag + 1, buildRelayPayload({"a"})));
    EXPECT_FALSE(parseRelayedArguments(kRelayTag, QByteArray("a\0\0", 3)));
    EXPECT_FALSE(parseRelayedArguments(kRelayTag, QByteArray(kMaxRelayPayload + 2, 'a')));
}

} // namespace
} // namespace tl::host
