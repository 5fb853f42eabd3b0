#include "tl_engine/standard_codec.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

// Every request of the ordinary allocation functions is counted, so a test
// can see what a decode asked for without running out of memory.
namespace {
std::atomic<std::size_t> allocatedBytes {0};
}

void *operator new(std::size_t n)
{
    allocatedBytes += n;
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
// The nothrow and array forms too, so no allocation pairs one of these with a
// runtime's own form (sanitizers tell the two apart).
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    allocatedBytes += n;
    return std::malloc(n ? n : 1);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void *operator new[](std::size_t n)
{
    return operator new(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &tag) noexcept
{
    return operator new(n, tag);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

namespace tl::engine {
namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

TEST(StandardMessageCodec, EncodesEachKindByteExact)
{
    struct Case {
        EncodableValue value;
        const char *bytes;
    };
    const Case cases[] = {
        {EncodableValue(), "00"},
        {true, "01"},
        {false, "02"},
        {0, "0300000000"},
        {-1, "03ffffffff"},
        {qint64(2147483647), "03ffffff7f"},
        {qint64(2147483648), "040000008000000000"},
        {qint64(-2147483649), "04ffffff7fffffffff"},
        // the double's eight bytes start at offset 8: seven bytes of padding after the type
        {1.0,
            "06"
            "00000000000000"
            "000000000000f03f"},
        {"", "0700"},
        {"hé",
            "0703"
            "68c3a9"},
        {QByteArray("\x01\x02", 2), "08020102"},
        {EncodableList {}, "0c00"},
        {EncodableList {1, "a"},
            "0c02"
            "0301000000"
            "070161"},
        {EncodableMap {{"k", EncodableValue()}},
            "0d01"
            "07016b"
            "00"},
        // inside a list the padding counts from the message's first byte
        {EncodableList {1.0},
            "0c01"
            "06"
            "0000000000"
            "000000000000f03f"},
    };
    const StandardMessageCodec codec;
    for (const auto &c : cases) {
        EXPECT_EQ(codec.encode(c.value), hex(c.bytes)) << c.bytes;
        EXPECT_EQ(codec.decode(hex(c.bytes)), c.value) << c.bytes;
    }
}

TEST(StandardMessageCodec, SizesUseOneThreeOrFiveBytes)
{
    struct Case {
        qsizetype length;
        const char *prefix; // type byte and size
    };
    const Case cases[] = {
        {253, "07fd"},
        {254, "07fefe00"},
        {0xffff, "07feffff"},
        {0x10000, "07ff00000100"},
    };
    const StandardMessageCodec codec;
    for (const auto &c : cases) {
        const QString text(c.length, QLatin1Char('x'));
        const QByteArray bytes = codec.encode(text);
        EXPECT_TRUE(bytes.startsWith(hex(c.prefix))) << c.length;
        EXPECT_EQ(bytes.size(), hex(c.prefix).size() + c.length);
        EXPECT_EQ(codec.decode(bytes), EncodableValue(text));
    }
}

TEST(StandardMessageCodec, RoundTripsNestedValues)
{
    const EncodableValue value = EncodableMap {
        {"list", EncodableList {EncodableValue(), true, qint64(1) << 40, -0.5, QByteArray(300, '\x7f')}},
        {7, EncodableMap {{2.5, "x"}}},
        {"nan", std::nan("")},
    };
    const StandardMessageCodec codec;
    const auto decoded = codec.decode(codec.encode(value));
    ASSERT_TRUE(decoded);
    // NaN is never equal to itself; compare the bytes instead.
    EXPECT_EQ(codec.encode(*decoded), codec.encode(value));
}

TEST(StandardMessageCodec, RefusesBytesThatAreNotOneValue)
{
    const char *cases[] = {
        "", // nothing
        "0f", // unknown type
        "0301", // cut int32
        "06000000", // cut double padding
        "0705616263", // text longer than the bytes
        "07fe", // cut size
        "0cff00000010", // list count far beyond the bytes
        "0d010701", // map value missing
        "0000", // trailing byte
        "09000000000000", // typed lists are not part of this channel's values
    };
    const StandardMessageCodec codec;
    for (const char *c : cases)
        EXPECT_FALSE(codec.decode(hex(c))) << c;
    QByteArray nested;
    for (int i = 0; i < StandardMessageCodec::kMaxDepth + 2; ++i)
        nested += hex("0c01");
    nested += hex("00");
    EXPECT_FALSE(codec.decode(nested));
}

// A byte string value of exactly `total` bytes (type, five-byte size, bytes).
QByteArray bytesMessageOf(qsizetype total)
{
    QByteArray m = hex("08ff");
    char raw[4];
    qToLittleEndian(quint32(total - 6), raw);
    m.append(raw, 4);
    m.append(total - 6, 'x');
    return m;
}

TEST(StandardMessageCodec, WhatADecodeHoldsStaysInProportionToTheMessage)
{
    const StandardMessageCodec codec;
    const StandardMethodCodec methods;
    // Lists nested as deep as allowed, each claiming every byte that is left
    // after its own header: each count alone fits, together they do not.
    QByteArray lying;
    const qsizetype total = StandardMessageCodec::kMaxMessageSize - 8;
    for (int i = 0; i < StandardMessageCodec::kMaxDepth; ++i) {
        char raw[4];
        qToLittleEndian(quint32(total - lying.size() - 6), raw);
        lying += hex("0cff");
        lying.append(raw, 4);
    }
    lying.append(total - lying.size(), '\0');
    const std::size_t before = allocatedBytes.load();
    EXPECT_FALSE(codec.decode(lying));
    EXPECT_FALSE(methods.decodeMethodCall(hex("070161") + lying));
    EXPECT_FALSE(methods.decodeEnvelope(hex("00") + lying));
    EXPECT_LT(allocatedBytes.load() - before, 8 * sizeof(EncodableValue) * std::size_t(lying.size()));

    // A map's keys and values both count.
    EXPECT_FALSE(codec.decode(hex("0c020d0100")));
    EXPECT_TRUE(codec.decode(hex("0c020c010000")));

    // Above the cap a message is refused whatever it holds.
    EXPECT_TRUE(codec.decode(bytesMessageOf(StandardMessageCodec::kMaxMessageSize)));
    EXPECT_FALSE(codec.decode(bytesMessageOf(StandardMessageCodec::kMaxMessageSize + 1)));
    EXPECT_FALSE(methods.decodeEnvelope(hex("00") + bytesMessageOf(StandardMessageCodec::kMaxMessageSize)));
}

TEST(StandardMethodCodec, EncodesCallsAndEnvelopes)
{
    const StandardMethodCodec codec;
    const QByteArray call = codec.encodeMethodCall({"openFile", "/a"});
    EXPECT_EQ(call,
        hex("07086f70656e46696c65"
            "07022f61"));
    EXPECT_EQ(codec.decodeMethodCall(call), (MethodCall {"openFile", "/a"}));
    EXPECT_EQ(codec.encodeMethodCall({"ready", {}}),
        hex("07057265616479"
            "00"));
    EXPECT_FALSE(codec.decodeMethodCall(hex("0301000000"
                                            "00"))); // the name must be text
    EXPECT_FALSE(codec.decodeMethodCall(hex("070161"))); // arguments missing

    EXPECT_EQ(codec.encodeSuccessEnvelope(), hex("0000"));
    const MethodError error {"E", QStringLiteral("m"), 1};
    const QByteArray errorBytes = codec.encodeErrorEnvelope(error);
    EXPECT_EQ(errorBytes,
        hex("01"
            "070145"
            "07016d"
            "0301000000"));

    struct Case {
        QByteArray bytes;
        std::optional<MethodReply> reply;
    };
    const Case cases[] = {
        {{}, MethodReply {}},
        {hex("000701"
             "78"),
            MethodReply {.kind = MethodReply::Kind::success, .value = "x", .error = {}}},
        {errorBytes, MethodReply {.kind = MethodReply::Kind::error, .value = {}, .error = error}},
        {hex("01070145000000"), // null message, null details, null stack trace
            MethodReply {.kind = MethodReply::Kind::error, .value = {}, .error = {"E", std::nullopt, {}}}},
        {hex("02"), std::nullopt}, {hex("00"), std::nullopt},
        {hex("010301000000"
             "00"
             "00"),
            std::nullopt}, // code must be text
    };
    for (const auto &c : cases)
        EXPECT_EQ(codec.decodeEnvelope(c.bytes), c.reply) << c.bytes.toHex().constData();
}

} // namespace
} // namespace tl::engine
