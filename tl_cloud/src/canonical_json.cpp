#include "tl_cloud/canonical_json.h"

#include <QJsonArray>
#include <QVarLengthArray>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tl::cloud {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

constexpr auto escapedBytes = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// Whether any of eight bytes is below 0x20, a quotation mark or a backslash
// (the bit tricks of "has a byte less than n" and "has a zero byte").
bool needsEscape8(const char *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
    return below20 | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'));
}

// Writes the escape of one byte that needs it; returns its length.
int writeEscape(char *at, unsigned char c)
{
    at[0] = '\\';
    switch (c) {
    case '"':
        at[1] = '"';
        return 2;
    case '\\':
        at[1] = '\\';
        return 2;
    case '\b':
        at[1] = 'b';
        return 2;
    case '\t':
        at[1] = 't';
        return 2;
    case '\n':
        at[1] = 'n';
        return 2;
    case '\f':
        at[1] = 'f';
        return 2;
    case '\r':
        at[1] = 'r';
        return 2;
    default:
        at[1] = 'u';
        at[2] = '0';
        at[3] = '0';
        at[4] = hexDigits[c >> 4];
        at[5] = hexDigits[c & 0xf];
        return 6;
    }
}

// No byte of a multi-byte UTF-8 sequence is below 0x80, so escaping byte by
// byte escapes exactly the characters named.
void writeUtf8Text(QByteArray &out, QByteArrayView utf8)
{
    const char *bytes = utf8.data();
    const qsizetype size = utf8.size();
    out.reserve(out.size() + size + 2);
    out.append('"');
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < size;) {
        // Eight bytes at a time while none of them needs escaping.
        if (i + 8 <= size && !needsEscape8(bytes + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!escapedBytes[c]) {
            ++i;
            continue;
        }
        out.append(bytes + plainFrom, i - plainFrom);
        plainFrom = ++i;
        char escape[6];
        out.append(escape, writeEscape(escape, c));
    }
    out.append(bytes + plainFrom, size - plainFrom);
    out.append('"');
}

// Through the row form's encoding, so both forms write a lone surrogate as
// U+FFFD at any length, as the store's text binding does.
void writeText(QByteArray &out, QStringView text)
{
    QByteArray utf8;
    json::appendUtf8(utf8, text);
    writeUtf8Text(out, utf8);
}

// An integer kept as one is written exactly, also beyond 2^53; any other
// number as the shortest text that reads back as the same double. Writes
// at most 32 bytes; returns how many.
int numberText(char *digits, double d, qint64 exact)
{
    if (!std::isfinite(d)) {
        std::memcpy(digits, "null", 4);
        return 4;
    }
    constexpr double int64Bound = 9223372036854775808.0;
    if (std::trunc(d) == d && std::fabs(d) < int64Bound)
        return int(std::to_chars(digits, digits + 32, exact).ptr - digits);
    return int(std::to_chars(digits, digits + 32, d).ptr - digits);
}

void writeNumber(QByteArray &out, double d, qint64 exact)
{
    char digits[32];
    out.append(digits, numberText(digits, d, exact));
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    const double d = value.toDouble();
    writeNumber(out, d, std::isfinite(d) && std::fabs(d) < 9223372036854775808.0 ? value.toInteger() : 0);
}

void writeObject(QByteArray &out, const QJsonObject &object)
{
    struct Member {
        QString key;
        QJsonObject::const_iterator at;
    };
    QVarLengthArray<Member, 32> members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.append({it.key(), it});
    // QString's order is the order of UTF-16 code units.
    const auto byKey = [](const Member &a, const Member &b) { return a.key < b.key; };
    if (!std::is_sorted(members.begin(), members.end(), byKey))
        std::sort(members.begin(), members.end(), byKey);
    out.append('{');
    bool first = true;
    for (const Member &member : members) {
        if (!first)
            out.append(',');
        first = false;
        writeText(out, member.key);
        out.append(':');
        writeCanonicalJson(out, member.at.value());
    }
    out.append('}');
}

} // namespace

void writeCanonicalJson(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        writeObject(out, value.toObject());
        break;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            writeCanonicalJson(out, element);
        }
        out.append(']');
        break;
    }
    case QJsonValue::String:
        writeText(out, value.toString());
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    }
}

void writeCanonicalText(QByteArray &out, QStringView text)
{
    writeText(out, text);
}

namespace {

// Writes through a pointer into the buffer, which is grown to its capacity
// ahead of each piece and cut to what was written at the end; a buffer with
// room reserved is never moved (the sealing buffer holds plaintext).
class Sink {
public:
    explicit Sink(QByteArray &out)
        : m_out(out)
        , m_used(out.size())
    {
    }
    ~Sink() { m_out.truncate(m_used); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    char *room(qsizetype n)
    {
        if (m_out.size() - m_used < n)
            m_out.resize(std::max(m_used + n, m_out.capacity()));
        return m_out.data() + m_used;
    }
    void wrote(const char *end) { m_used = end - m_out.constData(); }
    void put(char c) { *room(1) = c, ++m_used; }

private:
    QByteArray &m_out;
    qsizetype m_used;
};

void writeUtf8Text(Sink &sink, QByteArrayView utf8)
{
    const char *p = utf8.data();
    const char *const end = p + utf8.size();
    sink.put('"');
    while (p != end) {
        // A chunk at a time, with room for each byte to become an escape.
        constexpr qsizetype chunk = 64;
        const char *const chunkEnd = end - p > chunk ? p + chunk : end;
        char *at = sink.room(6 * chunk);
        while (p != chunkEnd) {
#if defined(__SSE2__)
            // Sixteen bytes at a time while none of them needs escaping.
            if (chunkEnd - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                    _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v);
                const int mask = _mm_movemask_epi8(special);
                if (mask == 0) {
                    p += 16;
                    at += 16;
                    continue;
                }
                const int plain = __builtin_ctz(unsigned(mask));
                p += plain;
                at += plain;
            }
#else
            if (chunkEnd - p >= 8 && !needsEscape8(p)) {
                std::memcpy(at, p, 8);
                p += 8;
                at += 8;
                continue;
            }
#endif
            const auto c = static_cast<unsigned char>(*p++);
            if (escapedBytes[c])
                at += writeEscape(at, c);
            else
                *at++ = char(c);
        }
        sink.wrote(at);
    }
    sink.put('"');
}

void writeValue(Sink &sink, const json::Value &value);

void writeMembers(Sink &sink, const json::Object &object)
{
    sink.put('{');
    bool first = true;
    for (const json::Object::Member &member : object) {
        if (!first)
            sink.put(',');
        first = false;
        writeUtf8Text(sink, QByteArrayView(member.key.data(), qsizetype(member.key.size())));
        sink.put(':');
        writeValue(sink, member.value);
    }
    sink.put('}');
}

void writeValue(Sink &sink, const json::Value &value)
{
    switch (value.type()) {
    case json::Type::object:
        writeMembers(sink, value.object());
        break;
    case json::Type::array: {
        sink.put('[');
        bool first = true;
        for (const json::Value &element : value.array()) {
            if (!first)
                sink.put(',');
            first = false;
            writeValue(sink, element);
        }
        sink.put(']');
        break;
    }
    case json::Type::text:
        writeUtf8Text(sink, value.utf8());
        break;
    case json::Type::number: {
        char *at = sink.room(32);
        sink.wrote(at + numberText(at, value.toDouble(), value.integer().value_or(0)));
        break;
    }
    case json::Type::boolean:
    case json::Type::null: {
        const QByteArrayView word = value.isNull() ? "null" : value.toBool() ? "true" : "false";
        char *at = sink.room(word.size());
        std::memcpy(at, word.data(), std::size_t(word.size()));
        sink.wrote(at + word.size());
        break;
    }
    }
}

} // namespace

void writeCanonicalJson(QByteArray &out, const json::Object &object)
{
    Sink sink(out);
    writeMembers(sink, object);
}

void writeCanonicalJson(QByteArray &out, const json::Value &value)
{
    Sink sink(out);
    writeValue(sink, value);
}

QByteArray canonicalJson(const json::Object &object)
{
    QByteArray out;
    out.reserve(256);
    writeCanonicalJson(out, object);
    return out;
}

QByteArray canonicalJson(const QJsonValue &value)
{
    QByteArray out;
    writeCanonicalJson(out, value);
    return out;
}

QByteArray canonicalJson(const QJsonObject &object)
{
    QByteArray out;
    out.reserve(256);
    writeObject(out, object);
    return out;
}

} // namespace tl::cloud
