/*
 * Holds a JSON tree in memory, reads it from text and writes it back. LegacyValue is a variant
 * over the JSON kinds, with 64-bit integers and reals kept apart, and LegacyMap keeps its keys in
 * the order of insertion. parseLegacyJsonText runs a recursive descent parser that throws
 * FormatFailure at the first error. legacyJsonText walks the tree again, and legacyTextForm gives
 * the plain text that field readers work on.
 */
#include "tl_models/legacy_import/legacy_value.h"

#include "tl_core/ascii.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tl {

// The exact type of the argument selects the alternative in the variant, and with it the kind.
// That is why there is one named function for each type and no overloaded constructor call that
// could turn an integer into a real.
LegacyValue LegacyValue::boolean(bool value)
{
    LegacyValue v;
    v.m_value = value;
    return v;
}

LegacyValue LegacyValue::integer(std::int64_t value)
{
    LegacyValue v;
    v.m_value = value;
    return v;
}

LegacyValue LegacyValue::real(double value)
{
    LegacyValue v;
    v.m_value = value;
    return v;
}

LegacyValue LegacyValue::text(QString value)
{
    LegacyValue v;
    v.m_value = std::move(value);
    return v;
}

// The list sits behind a shared pointer to const, so copying a value shares the whole subtree.
// Nothing may change a list or map once it is wrapped, or all copies would see it.
LegacyValue LegacyValue::list(List value)
{
    LegacyValue v;
    v.m_value = std::make_shared<const List>(std::move(value));
    return v;
}

LegacyValue LegacyValue::map(LegacyMap value)
{
    LegacyValue v;
    v.m_value = std::make_shared<const LegacyMap>(std::move(value));
    return v;
}

bool LegacyValue::toBool() const
{
    const bool *b = std::get_if<bool>(&m_value);
    return b && *b;
}

// The getters do not convert: a real 3.0 gives 0 here, and text "3" does too. Callers check kind()
// first or go through legacyTextForm.
std::int64_t LegacyValue::toInteger() const
{
    const std::int64_t *i = std::get_if<std::int64_t>(&m_value);
    return i ? *i : 0;
}

double LegacyValue::toReal() const
{
    const double *d = std::get_if<double>(&m_value);
    return d ? *d : 0.0;
}

QString LegacyValue::toText() const
{
    const QString *s = std::get_if<QString>(&m_value);
    return s ? *s : QString();
}

const LegacyValue::List &LegacyValue::toList() const
{
    // Another kind yields a shared empty list, so callers can loop without a check. The reference
    // to a real list lasts only as long as some value still holds that list.
    static const List empty;
    const auto *l = std::get_if<std::shared_ptr<const List>>(&m_value);
    return l ? **l : empty;
}

const LegacyMap &LegacyValue::toMap() const
{
    static const LegacyMap empty;
    const auto *m = std::get_if<std::shared_ptr<const LegacyMap>>(&m_value);
    return m ? **m : empty;
}

bool operator==(const LegacyValue &a, const LegacyValue &b)
{
    // Kinds are compared first, so integer 1 and real 1.0 are different values. Two NaN reals are
    // unequal as well, by the rules of double.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case LegacyValue::Kind::null:
        return true;
    case LegacyValue::Kind::boolean:
        return a.toBool() == b.toBool();
    case LegacyValue::Kind::integer:
        return a.toInteger() == b.toInteger();
    case LegacyValue::Kind::real:
        return a.toReal() == b.toReal();
    case LegacyValue::Kind::text:
        return a.toText() == b.toText();
    case LegacyValue::Kind::list:
        return a.toList() == b.toList();
    case LegacyValue::Kind::map:
        return a.toMap() == b.toMap();
    }
    return false;
}

void LegacyMap::insert(const QString &key, LegacyValue value)
{
    // A repeated key takes the new value but keeps its old place: a=1, b=2, a=3 gives a=3, b=2.
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_entries[*it].second = std::move(value);
        return;
    }
    // The index stores positions in m_entries and must be filled before the append, while size()
    // is still the position of the new entry. Removing or reordering entries would require
    // renumbering it.
    m_index.insert(key, m_entries.size());
    m_entries.append({key, std::move(value)});
}

const LegacyValue *LegacyMap::find(const QString &key) const
{
    const auto it = m_index.constFind(key);
    // Points into the entry list, so a later insert on this map can leave the pointer dangling.
    return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
}

LegacyValue LegacyMap::value(const QString &key) const
{
    const LegacyValue *v = find(key);
    // A missing key and a stored null look the same here; find tells them apart.
    return v ? *v : LegacyValue();
}

// ---- reading JSON text ------------------------------------------------------

namespace {

// Deeper nesting than any export writes; keeps the recursive readers and
// writers of the tree inside the stack.
constexpr int kMaxJsonDepth = 512;

// Reads standard JSON from a view, which must outlive the parser, and moves m_pos forward only.
// Each reading method starts on the first character of its item and stops right after the last,
// leaving blanks to the caller.
class LegacyJsonParser {
public:
    explicit LegacyJsonParser(QStringView text)
        : m_text(text)
    {
    }

    LegacyValue document()
    {
        skipSpace();
        LegacyValue v = value(0);
        skipSpace();
        // Makes the value cover the whole text, so "{} x" fails although the object itself is
        // sound.
        if (m_pos != m_text.size())
            fail("unexpected text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const char *what) const
    {
        throw FormatFailure(msg::importLegacyNotJson(),
            QStringLiteral("JSON: %1 at offset %2").arg(QLatin1String(what)).arg(m_pos));
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Gives 0 at the end, which matches none of the characters the grammar looks for, so most
    // tests need no separate end check. A U+0000 in the text looks the same, hence the explicit
    // atEnd() in string().
    char16_t peek() const { return atEnd() ? 0 : m_text[m_pos].unicode(); }

    void skipSpace()
    {
        while (!atEnd()) {
            const char16_t c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_pos;
        }
    }

    void expectWord(QLatin1StringView word)
    {
        // Near the end mid() returns a shorter view, which simply does not match. In "truex" the
        // word is accepted, and the caller then stumbles over the x.
        if (m_text.mid(m_pos, word.size()) != word)
            fail("invalid literal");
        m_pos += word.size();
    }

    LegacyValue value(int depth)
    {
        if (atEnd())
            fail("unexpected end of text");
        switch (peek()) {
        case '{':
            // Only objects and arrays add a level: 512 nested ones are accepted, and the 513th
            // fails before it reads anything.
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return LegacyValue::text(string());
        case 't':
            expectWord(QLatin1StringView("true"));
            return LegacyValue::boolean(true);
        case 'f':
            expectWord(QLatin1StringView("false"));
            return LegacyValue::boolean(false);
        case 'n':
            expectWord(QLatin1StringView("null"));
            return {};
        default:
            // Any other character goes to number(), which reports "invalid value" if none starts
            // there.
            return number();
        }
    }

    LegacyValue object(int depth)
    {
        if (depth > kMaxJsonDepth)
            fail("too deeply nested");
        ++m_pos; // {
        LegacyMap map;
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return LegacyValue::map(std::move(map));
        }
        for (;;) {
            skipSpace();
            // Also refuses a comma before the closing brace: after the comma in {"a":1,} the next
            // character is a brace and not a quote.
            if (peek() != '"')
                fail("expected a key");
            QString key = string();
            skipSpace();
            if (peek() != ':')
                fail("expected a colon");
            ++m_pos;
            skipSpace();
            // For a duplicate key the last value wins, in the place of the first.
            map.insert(key, value(depth));
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return LegacyValue::map(std::move(map));
            }
            fail("expected a comma or a closing brace");
        }
    }

    LegacyValue array(int depth)
    {
        if (depth > kMaxJsonDepth)
            fail("too deeply nested");
        ++m_pos; // [
        LegacyValue::List list;
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return LegacyValue::list(std::move(list));
        }
        for (;;) {
            skipSpace();
            // The empty array was dealt with above, so a value is required here, and [1,] fails
            // inside value() on the bracket.
            list.append(value(depth));
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return LegacyValue::list(std::move(list));
            }
            fail("expected a comma or a closing bracket");
        }
    }

    QString string()
    {
        ++m_pos; // "
        QString out;
        for (;;) {
            if (atEnd())
                fail("unterminated string");
            const char16_t c = peek();
            if (c == '"') {
                ++m_pos;
                return out;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c != '\\') {
                out.append(QChar(c));
                ++m_pos;
                continue;
            }
            ++m_pos;
            if (atEnd())
                fail("unterminated string");
            const char16_t e = peek();
            ++m_pos;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.append(QChar(e));
                break;
            case 'b':
                out.append(QChar(0x08));
                break;
            case 'f':
                out.append(QChar(0x0C));
                break;
            case 'n':
                out.append(QChar(0x0A));
                break;
            case 'r':
                out.append(QChar(0x0D));
                break;
            case 't':
                out.append(QChar(0x09));
                break;
            case 'u': {
                int code = 0;
                for (int k = 0; k < 4; ++k) {
                    // peek() may run at the end of the text, where it gives 0; the atEnd() test
                    // then reports the error before the digit is used.
                    const int d = asciiHexValue(peek());
                    if (atEnd() || d < 0)
                        fail("invalid unicode escape");
                    code = code * 16 + d;
                    ++m_pos;
                }
                out.append(QChar(char16_t(code)));
                break;
            }
            default:
                fail("invalid escape");
            }
        }
    }

    LegacyValue number()
    {
        const qsizetype start = m_pos;
        if (peek() == '-')
            ++m_pos;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller fails
        // on the 1 that remains.
        if (peek() == '0') {
            ++m_pos;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        } else {
            fail("invalid value");
        }
        if (peek() == '.') {
            ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        const LegacyValue v = legacyJsonNumber(m_text.mid(start, m_pos - start));
        // A literal such as 1e999 overflows to infinity and is refused, so a parsed tree holds
        // finite reals only.
        if (v.kind() == LegacyValue::Kind::real && !std::isfinite(v.toReal()))
            fail("number out of range");
        return v;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

void appendJsonString(QString &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out.append(QLatin1Char('"'));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case '"':
            out.append(QLatin1StringView("\\\""));
            continue;
        case '\\':
            out.append(QLatin1StringView("\\\\"));
            continue;
        case 0x08:
            out.append(QLatin1StringView("\\b"));
            continue;
        case 0x09:
            out.append(QLatin1StringView("\\t"));
            continue;
        case 0x0A:
            out.append(QLatin1StringView("\\n"));
            continue;
        case 0x0C:
            out.append(QLatin1StringView("\\f"));
            continue;
        case 0x0D:
            out.append(QLatin1StringView("\\r"));
            continue;
        default:
            break;
        }
        const bool pairedHigh = QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate();
        // Half a surrogate pair cannot be encoded as UTF-8, so it is written as an escape, which
        // the parser turns back into the same unit. Proper pairs are copied whole.
        const bool lone = QChar::isSurrogate(c) && !pairedHigh;
        if (c < 0x20 || lone) {
            out.append(QLatin1StringView("\\u"));
            for (int shift = 12; shift >= 0; shift -= 4)
                out.append(QLatin1Char(hex[(c >> shift) & 0xF]));
            continue;
        }
        out.append(QChar(c));
        if (pairedHigh)
            out.append(text[++i]);
    }
    out.append(QLatin1Char('"'));
}

// Writes compact JSON without blanks, with map entries in insertion order. It recurses once for
// each level; the parser's depth limit bounds this for parsed trees, but a tree built in code has
// no such check.
void appendJson(QString &out, const LegacyValue &value)
{
    switch (value.kind()) {
    case LegacyValue::Kind::null:
        out.append(QLatin1StringView("null"));
        return;
    case LegacyValue::Kind::boolean:
        out.append(value.toBool() ? QLatin1StringView("true") : QLatin1StringView("false"));
        return;
    case LegacyValue::Kind::integer:
        out.append(QString::number(value.toInteger()));
        return;
    case LegacyValue::Kind::real:
        // Finite reals always get a point or an exponent, so 100.0 is read back as a real and not
        // as an integer.
        out.append(legacyNumberText(value.toReal()));
        return;
    case LegacyValue::Kind::text:
        appendJsonString(out, value.toText());
        return;
    case LegacyValue::Kind::list: {
        out.append(QLatin1Char('['));
        bool first = true;
        for (const LegacyValue &element : value.toList()) {
            if (!first)
                out.append(QLatin1Char(','));
            first = false;
            appendJson(out, element);
        }
        out.append(QLatin1Char(']'));
        return;
    }
    case LegacyValue::Kind::map: {
        out.append(QLatin1Char('{'));
        bool first = true;
        for (const auto &[key, element] : value.toMap().entries()) {
            if (!first)
                out.append(QLatin1Char(','));
            first = false;
            appendJsonString(out, key);
            out.append(QLatin1Char(':'));
            appendJson(out, element);
        }
        out.append(QLatin1Char('}'));
        return;
    }
    }
}

} // namespace

LegacyValue legacyJsonNumber(QStringView literal)
{
    const std::string digits = literal.toLatin1().toStdString();
    // A point or exponent makes the number real, even in 1.0 or 1e3.
    const bool integral = digits.find_first_of(".eE") == std::string::npos;
    if (integral) {
        std::int64_t i = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        // An integer beyond 64 bits fails this test and falls through to a real, so
        // 99999999999999999999 becomes 1e20 and loses its last digits.
        if (ec == std::errc() && end == digits.data() + digits.size())
            return LegacyValue::integer(i);
    }
    return LegacyValue::real(std::strtod(digits.c_str(), nullptr));
}

LegacyValue parseLegacyJsonText(QStringView text)
{
    return LegacyJsonParser(text).document();
}

QString legacyJsonText(const LegacyValue &value)
{
    QString out;
    appendJson(out, value);
    return out;
}

// Writes plain notation for decimal exponents from -6 to 20 and an exponent outside that range:
// 0.000001 stays plain, while 0.0000001 becomes "1e-7" and 1e21 becomes "1e+21".
QString legacyNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // The shortest digits that read back as the value, and where the point goes.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the length must come from result.ptr.
    const std::string sci(buf, result.ptr);
    const std::size_t ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    const bool negative = mantissa.front() == '-';
    std::string digits;
    for (const char c : mantissa) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    const int k = int(digits.size());
    // With 1234.5 the scientific form is 1.2345e+03, so the digits are 12345, k is 5 and n is 4,
    // and the point goes after the fourth digit.
    const int n = exponent + 1; // digits before the point
    std::string out = negative ? "-" : "";
    // All digits lie before the point and zeros fill the gap: 100.0 has the digit 1 and n = 3,
    // which gives "1", "00" and ".0".
    if (k <= n && n <= 21) {
        out += digits + std::string(std::size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // For 0.001 n is -2, so two zeros go between the point and the digit.
        out += "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += n - 1 < 0 ? "-" : "+";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Text comes back without quotes or escapes, while lists and maps become JSON. Null and empty text
// both give an empty string, so callers that must tell them apart test isNull() first.
QString legacyTextForm(const LegacyValue &value)
{
    switch (value.kind()) {
    case LegacyValue::Kind::null:
        return {};
    case LegacyValue::Kind::boolean:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case LegacyValue::Kind::integer:
        return QString::number(value.toInteger());
    case LegacyValue::Kind::real:
        return legacyNumberText(value.toReal());
    case LegacyValue::Kind::text:
        return value.toText();
    case LegacyValue::Kind::list:
    case LegacyValue::Kind::map:
        return legacyJsonText(value);
    }
    return {};
}

} // namespace tl
