/*
 * Reads JSON as a stream of tokens and, where wanted, builds values from them. Reader::next drives
 * everything: m_expect says what may come next, and m_inObject holds one flag for each open
 * container, true for an object. Texts are checked as UTF-8 and handed out through m_text, numbers
 * through m_number and m_integer. The value, object and skip methods take a token already read and
 * pull the rest through next. The first failure sticks, so callers may check for it once at the
 * end. The reader keeps pointers into the input, which must outlive it.
 */
#include "tl_core/json/json.h"

#include "tl_core/ascii.h"

#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tl::json {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether any of eight bytes ends a plain run of a text: a quotation mark, a
// backslash, a control character or a byte of a multi-byte sequence.
bool endsPlainRun8(const char *bytes)
{
    std::uint64_t word;
    // The text may start at any address, so the word is copied rather than read through a cast
    // pointer.
    std::memcpy(&word, bytes, sizeof word);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Subtracting one sets the high bit of a zero byte. A borrow can also mark the byte above a
    // real hit, so the result tells whether there is a hit, not where; readTextRest then looks at
    // single bytes.
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
    return (word & highs) | below20 | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'));
}

#if defined(__SSE2__)
// Which of sixteen bytes end a plain run, one bit each. As signed bytes, the
// control characters and the bytes of multi-byte sequences are exactly those
// below a space.
unsigned endsPlainRun16(const char *bytes)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    // Bit i stands for byte i, so the lowest set bit is the first stop: for a block starting ab"
    // it is bit 2.
    return unsigned(_mm_movemask_epi8(special));
}
#endif

// The character of a one-letter escape, or 0.
char unescaped(char e)
{
    switch (e) {
    case '"':
    case '\\':
    case '/':
        return e;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    // The letter u lands here too; readTextRest tells it from an unknown escape.
    default:
        return 0;
    }
}

// Writes one code point as UTF-8, choosing the shortest form: U+20AC becomes e2 82 ac. The callers
// pass no surrogate and nothing above U+10FFFF, which this does not check.
void appendCodePoint(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xc0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.append(char(0xe0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3f)));
        out.append(char(0x80 | (c & 0x3f)));
    } else {
        out.append(char(0xf0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3f)));
        out.append(char(0x80 | ((c >> 6) & 0x3f)));
        out.append(char(0x80 | (c & 0x3f)));
    }
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form,
// no surrogate, nothing past U+10FFFF), or 0.
int utf8SequenceLength(const char *at, const char *end)
{
    const auto b0 = static_cast<unsigned char>(at[0]);
    int length;
    // Bounds of the second byte, narrowed for four lead bytes. After e0 or f0 a lower one would be
    // an overlong form, after ed a higher one a surrogate, after f4 a higher one past U+10FFFF. So
    // ed a0 80, which would be U+D800, is refused.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // c0 and c1 could only begin overlong forms, so two-byte leads start at c2.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        if (b0 == 0xe0)
            low = 0xa0;
        else if (b0 == 0xed)
            high = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        if (b0 == 0xf0)
            low = 0x90;
        else if (b0 == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (end - at < length)
        return 0;
    const auto b1 = static_cast<unsigned char>(at[1]);
    if (b1 < low || b1 > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        const auto b = static_cast<unsigned char>(at[i]);
        if (b < 0x80 || b > 0xbf)
            return 0;
    }
    return length;
}

} // namespace

Reader::Reader(QByteArrayView utf8, ReadLimits limits)
    : m_begin(utf8.data())
    , m_at(utf8.data())
    , m_end(utf8.data() + utf8.size())
    , m_limits(limits)
{
    // A constructor has no token to return, so the failure is stored and the first next() reports
    // it.
    if (utf8.size() > m_limits.maxBytes)
        fail("document larger than the limit");
}

// Keeps the first failure, with the offset reached then, and returns the error token so that a
// caller can fail and return in one statement.
Token Reader::fail(const char *description)
{
    if (!m_failure)
        m_failure = ReadFailure {QString::fromLatin1(description), qsizetype(m_at - m_begin)};
    m_expect = Expect::done;
    return Token::error;
}

// Ends the innermost container. Its parent then expects a comma or its own end; after the
// outermost one only white space may follow.
Token Reader::close(Token token)
{
    m_inObject.pop_back();
    m_expect = m_inObject.empty() ? Expect::done : Expect::separator;
    return token;
}

// Gives the next token and checks the grammar on the way: {"a":1} yields beginObject, key, number,
// endObject, end. After a failure each call returns error again, and after the end each call
// returns end.
Token Reader::next()
{
    if (m_failure)
        return Token::error;
    // After a separator the token that follows is read in the same call.
    for (;;) {
        while (m_at != m_end && isSpace(*m_at))
            ++m_at;
        if (m_expect == Expect::done) {
            if (m_at != m_end)
                return fail("garbage after the document");
            return Token::end;
        }
        if (m_at == m_end)
            return fail("document ends early");
        const char c = *m_at;
        switch (m_expect) {
        case Expect::separator: {
            const bool inObject = m_inObject.back();
            if (c == (inObject ? '}' : ']')) {
                ++m_at;
                return close(inObject ? Token::endObject : Token::endArray);
            }
            if (c != ',')
                return fail(inObject ? "expected ',' or '}'" : "expected ',' or ']'");
            ++m_at;
            // A comma demands a key or a value, not the "or end" states, so [1,] and {"a":1,}
            // fail.
            m_expect = inObject ? Expect::key : Expect::value;
            continue;
        }
        case Expect::keyOrEnd:
            if (c == '}') {
                ++m_at;
                return close(Token::endObject);
            }
            [[fallthrough]];
        case Expect::key: {
            if (c != '"')
                return fail("expected a key");
            if (readText(Token::key) == Token::error)
                return Token::error;
            // The colon is consumed together with the key, so the token after a key is its value.
            // m_text still holds the key until the next text is read.
            while (m_at != m_end && isSpace(*m_at))
                ++m_at;
            if (m_at == m_end || *m_at != ':')
                return fail("expected ':'");
            ++m_at;
            m_expect = Expect::value;
            return Token::key;
        }
        case Expect::valueOrEnd:
            if (c == ']') {
                ++m_at;
                return close(Token::endArray);
            }
            [[fallthrough]];
        case Expect::value:
            break;
        case Expect::done:
            break;
        }
        // A value.
        if (c == '{' || c == '[') {
            // With a limit of 2, the third bracket of [[[ fails. This also bounds the recursion of
            // value() and object().
            if (int(m_inObject.size()) >= m_limits.maxDepth)
                return fail("nested deeper than the limit");
            ++m_at;
            m_inObject.push_back(c == '{');
            m_expect = c == '{' ? Expect::keyOrEnd : Expect::valueOrEnd;
            return c == '{' ? Token::beginObject : Token::beginArray;
        }
        if (m_inObject.empty())
            return fail("a document is an object or an array");
        // Set before the value is read; a failure in the read functions overrides it with done.
        m_expect = Expect::separator;
        switch (c) {
        case '"':
            return readText(Token::text);
        case 't':
            m_boolean = true;
            return readLiteral("true", Token::boolean);
        case 'f':
            m_boolean = false;
            return readLiteral("false", Token::boolean);
        case 'n':
            return readLiteral("null", Token::null);
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return readNumber();
            return fail("expected a value");
        }
    }
}

Token Reader::readLiteral(const char *word, Token token)
{
    const auto length = qsizetype(std::strlen(word));
    if (m_end - m_at < length || std::memcmp(m_at, word, std::size_t(length)) != 0)
        return fail("expected a value");
    // What follows the word is not looked at here: truex gives true, and the next call fails at
    // the x.
    m_at += length;
    return token;
}

// Walks the JSON grammar by hand before converting, because from_chars alone would take forms JSON
// forbids, such as 01.
Token Reader::readNumber()
{
    const char *start = m_at;
    const char *p = m_at;
    const auto digits = [&] {
        const char *from = p;
        while (p != m_end && *p >= '0' && *p <= '9')
            ++p;
        return p - from;
    };
    if (*p == '-')
        ++p;
    // A leading zero stands alone: in 01 the number is 0, and the next call fails at the 1.
    if (p != m_end && *p == '0')
        ++p;
    else if (digits() == 0)
        return fail("a malformed number");
    bool whole = true;
    if (p != m_end && *p == '.') {
        ++p;
        whole = false;
        if (digits() == 0)
            return fail("a malformed number");
    }
    if (p != m_end && (*p == 'e' || *p == 'E')) {
        ++p;
        whole = false;
        if (p != m_end && (*p == '+' || *p == '-'))
            ++p;
        if (digits() == 0)
            return fail("a malformed number");
    }
    // Moved only now, so a malformed number is reported at its first character.
    m_at = p;
    if (whole) {
        qint64 n = 0;
        // Converted as an integer first, because a double cannot hold each whole number above 2^53
        // exactly. A value too large for qint64 falls through to the double below.
        const auto [end, error] = std::from_chars(start, p, n);
        if (error == std::errc() && end == p) {
            m_integer = n;
            m_number = double(n);
            return Token::number;
        }
    }
    // 1e3 also sets m_integer to 1000. 9223372036854775808 is 2^63, one past the largest qint64,
    // so it stays a double and m_integer is cleared; 1e400 fails.
    double d = 0;
    const auto [end, error] = std::from_chars(start, p, d);
    if (error != std::errc() || end != p || !std::isfinite(d))
        return fail("a number out of range");
    m_number = d;
    // A whole number within qint64 is that integer, whatever its form.
    if (std::trunc(d) == d && std::fabs(d) < 9223372036854775808.0)
        m_integer = qint64(d);
    else
        m_integer.reset();
    return Token::number;
}

// Reads a text whose opening quotation mark is at m_at. If a block scan meets the closing mark
// first, m_text is a view of the input and nothing is copied. Anything else, including a text with
// fewer than 16 input bytes left, goes on in readTextRest from where the scan stopped.
Token Reader::readText(Token token)
{
    ++m_at; // the opening quotation mark
    const char *start = m_at;
#if defined(__SSE2__)
    while (m_end - m_at >= 16) {
        unsigned mask = endsPlainRun16(m_at);
        // Long texts (ciphertexts, names) go two blocks at a time.
        if (mask == 0 && m_end - m_at >= 32) {
            // Shifted so that bits 16 to 31 stand for the second block: a mark at byte 20 is bit 4
            // there and bit 20 here.
            mask = endsPlainRun16(m_at + 16) << 16;
            if (mask == 0) {
                m_at += 32;
                continue;
            }
        }
        if (mask != 0) {
            m_at += __builtin_ctz(mask);
            // Most texts end at the first byte found: keys and short values.
            if (*m_at == '"') {
                m_text = QByteArrayView(start, m_at - start);
                ++m_at;
                return token;
            }
            break;
        }
        // Reached when this block is plain but fewer than 32 bytes remain.
        m_at += 16;
    }
#endif
    return readTextRest(token, start);
}

// Finishes a text from m_at; the bytes from start up to there are already checked. The first loop
// looks for the end without copying. Only a backslash leads to the second loop, which writes the
// unescaped text to m_scratch.
Q_NEVER_INLINE Token Reader::readTextRest(Token token, const char *start)
{
    bool escaped = false;
    for (;;) {
#if defined(__SSE2__)
        while (m_end - m_at >= 16) {
            if (const unsigned mask = endsPlainRun16(m_at)) {
                m_at += __builtin_ctz(mask);
                break;
            }
            m_at += 16;
        }
#endif
        while (m_end - m_at >= 8 && !endsPlainRun8(m_at))
            m_at += 8;
        if (m_at == m_end)
            return fail("a text is not closed");
        // The block scans stop at a byte of interest or near the end of input, so this byte may
        // still be plain or begin a multi-byte sequence.
        const auto c = static_cast<unsigned char>(*m_at);
        if (c == '"')
            break;
        if (c < 0x20)
            return fail("a control character in a text");
        if (c == '\\') {
            escaped = true;
            break;
        }
        if (c < 0x80) {
            ++m_at;
            continue;
        }
        const int length = utf8SequenceLength(m_at, m_end);
        if (length == 0)
            return fail("invalid UTF-8 in a text");
        m_at += length;
    }
    if (!escaped) {
        m_text = QByteArrayView(start, m_at - start);
        ++m_at;
        return token;
    }
    // With escapes the text is written out into the scratch buffer.
    m_scratch.resize(0);
    // The stretch before the first backslash is already checked and goes over in one piece.
    m_scratch.append(start, m_at - start);
    for (;;) {
        if (m_at == m_end)
            return fail("a text is not closed");
        const auto c = static_cast<unsigned char>(*m_at);
        if (c == '"')
            break;
        if (c < 0x20)
            return fail("a control character in a text");
        if (c >= 0x80) {
            const int length = utf8SequenceLength(m_at, m_end);
            if (length == 0)
                return fail("invalid UTF-8 in a text");
            m_scratch.append(m_at, length);
            m_at += length;
            continue;
        }
        if (c != '\\') {
            m_scratch.append(char(c));
            ++m_at;
            continue;
        }
        if (m_end - m_at < 2)
            return fail("a text is not closed");
        const char e = m_at[1];
        m_at += 2;
        // No one-letter escape stands for NUL, so 0 is free to mean none.
        if (const char plain = unescaped(e)) {
            m_scratch.append(plain);
            continue;
        }
        if (e != 'u')
            return fail("an unknown escape in a text");
        // Reads four hex digits and moves m_at only when all four are good.
        const auto hex4 = [this](char32_t &unit) {
            if (m_end - m_at < 4)
                return false;
            unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = asciiHexValue(static_cast<unsigned char>(m_at[i]));
                if (h < 0)
                    return false;
                unit = unit << 4 | char32_t(h);
            }
            m_at += 4;
            return true;
        };
        char32_t unit = 0;
        if (!hex4(unit))
            return fail("a malformed \\u escape");
        if (unit >= 0xd800 && unit <= 0xdbff && m_end - m_at >= 6 && m_at[0] == '\\' && m_at[1] == 'u') {
            const char *pair = m_at;
            m_at += 2;
            char32_t low = 0;
            if (!hex4(low))
                return fail("a malformed \\u escape");
            if (low >= 0xdc00 && low <= 0xdfff) {
                appendCodePoint(m_scratch, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                continue;
            }
            m_at = pair; // the next escape stands on its own
        }
        // A lone surrogate reads as U+FFFD, the form the program keeps.
        appendCodePoint(m_scratch, unit >= 0xd800 && unit <= 0xdfff ? 0xfffd : unit);
    }
    // This view lasts until the next escaped text reuses the buffer, so a caller that keeps the
    // text must copy it before reading on.
    m_text = m_scratch;
    ++m_at;
    return token;
}

// Passes over the rest of the value that began with this token. A scalar is already consumed
// whole. One counter serves both kinds of bracket because next() checks that they match, and
// skipped content is still validated in full.
void Reader::skip(Token first)
{
    if (first != Token::beginObject && first != Token::beginArray)
        return;
    int depth = 1;
    while (depth > 0) {
        switch (next()) {
        case Token::beginObject:
        case Token::beginArray:
            ++depth;
            break;
        case Token::endObject:
        case Token::endArray:
            --depth;
            break;
        case Token::error:
        case Token::end:
            return;
        default:
            break;
        }
    }
}

// Any other value is skipped and gives an empty object, so the reader stands behind the value in
// both cases. On a failure the members read so far are returned; callers must check for the
// failure.
Object Reader::object(Token first)
{
    if (first != Token::beginObject) {
        skip(first);
        return {};
    }
    std::vector<Object::Member> members;
    members.reserve(16);
    for (Token t = next(); t == Token::key; t = next()) {
        // Built in place: a page of rows moves no member twice.
        Object::Member &member = members.emplace_back();
        // The key is copied before its value is read, since reading a text value replaces m_text.
        member.key.assign(m_text.data(), std::size_t(m_text.size()));
        member.value = value(next());
    }
    return Object::fromMembers(std::move(members));
}

// Builds the value that starts with the given token, recursing through nested containers. Null and
// error both give an empty Value, so the result alone does not show a failure.
Value Reader::value(Token first)
{
    switch (first) {
    case Token::beginObject:
        return object(first);
    case Token::beginArray: {
        Array elements;
        for (Token t = next(); t != Token::endArray && t != Token::error; t = next())
            elements.push_back(value(t));
        return elements;
    }
    case Token::text:
        return Value::fromUtf8(m_text);
    case Token::number:
        // The integer is preferred, being exact where m_number may be rounded.
        if (m_integer)
            return *m_integer;
        return m_number;
    case Token::boolean:
        return m_boolean;
    default:
        return {};
    }
}

std::variant<Value, ReadFailure> read(QByteArrayView utf8, ReadLimits limits)
{
    Reader reader(utf8, limits);
    Value value = reader.value(reader.next());
    // One more token must be the end, which refuses trailing content and also brings up a failure
    // that value() passed over.
    if (reader.next() != Token::end || reader.failed())
        return reader.failure().value_or(ReadFailure {QStringLiteral("not a document"), 0});
    return value;
}

} // namespace tl::json
