#include "tl_cloud/canonical_json.h"

#include <QJsonArray>
#include <QStringEncoder>
#include <QVarLengthArray>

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

// Short texts (keys, names) are encoded unit by unit straight into the
// output; long ones go through Qt's vectorised UTF-8 encoder first. Both
// write a lone surrogate as U+FFFD, as the store's text binding does
// (QString::toUtf8 would write '?', so the form would hang on the length).
void writeShortText(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + 2 + 6 * text.size());
    char *at = out.data() + start;
    *at++ = '"';
    const char16_t *units = text.utf16();
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            if (escapedBytes[c])
                at += writeEscape(at, static_cast<unsigned char>(c));
            else
                *at++ = char(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < count && QChar::isLowSurrogate(units[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), units[++i]);
        else if (QChar::isSurrogate(c))
            c = 0xfffd;
        if (c < 0x800) {
            *at++ = char(0xc0 | (c >> 6));
        } else if (c < 0x10000) {
            *at++ = char(0xe0 | (c >> 12));
            *at++ = char(0x80 | ((c >> 6) & 0x3f));
        } else {
            *at++ = char(0xf0 | (c >> 18));
            *at++ = char(0x80 | ((c >> 12) & 0x3f));
            *at++ = char(0x80 | ((c >> 6) & 0x3f));
        }
        *at++ = char(0x80 | (c & 0x3f));
    }
    *at++ = '"';
    out.truncate(at - out.constData());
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

void writeText(QByteArray &out, QStringView text)
{
    if (text.size() <= 64) {
        writeShortText(out, text);
        return;
    }
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray utf8 = encoder(text);
    writeUtf8Text(out, utf8);
}

// An integer kept as one is written exactly, also beyond 2^53; any other
// number as the shortest text that reads back as the same double.
void writeNumber(QByteArray &out, double d, qint64 exact)
{
    if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
    }
    char digits[32];
    constexpr double int64Bound = 9223372036854775808.0;
    if (std::trunc(d) == d && std::fabs(d) < int64Bound) {
        const auto written = std::to_chars(digits, digits + sizeof digits, exact);
        out.append(digits, written.ptr - digits);
        return;
    }
    const auto written = std::to_chars(digits, digits + sizeof digits, d);
    out.append(digits, written.ptr - digits);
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

void writeCanonicalJson(QByteArray &out, const json::Object &object)
{
    out.append('{');
    bool first = true;
    for (const json::Object::Member &member : object) {
        if (!first)
            out.append(',');
        first = false;
        writeUtf8Text(out, member.key);
        out.append(':');
        writeCanonicalJson(out, member.value);
    }
    out.append('}');
}

void writeCanonicalJson(QByteArray &out, const json::Value &value)
{
    switch (value.type()) {
    case json::Type::object:
        writeCanonicalJson(out, value.object());
        break;
    case json::Type::array: {
        out.append('[');
        bool first = true;
        for (const json::Value &element : value.array()) {
            if (!first)
                out.append(',');
            first = false;
            writeCanonicalJson(out, element);
        }
        out.append(']');
        break;
    }
    case json::Type::text:
        writeUtf8Text(out, value.utf8());
        break;
    case json::Type::number: {
        const std::optional<qint64> n = value.integer();
        writeNumber(out, value.toDouble(), n.value_or(0));
        break;
    }
    case json::Type::boolean:
        out.append(value.toBool() ? "true" : "false");
        break;
    case json::Type::null:
        out.append("null");
        break;
    }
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
