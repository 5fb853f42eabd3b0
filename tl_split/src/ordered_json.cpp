/*
 * Turns JSON text into a tree of OrderedJson values and looks up members in it. parseOrderedJson()
 * runs a recursive-descent Parser once over the bytes: value() picks a branch from the first
 * character, and object() and array() call it back for their contents. The parsing methods share
 * one cursor, which moves only forward, and a false return abandons the whole parse, so the caller
 * gets nullopt and no partial tree. Object members stay in source order, duplicates included;
 * member() and has() then search that list linearly.
 */
#include "ordered_json.h"

#include <cmath>

namespace tl::split::detail {

namespace {

// Bounds the recursion, and so the stack used by hostile or broken input. The top value has depth
// 0, so 65 nested arrays parse and a 66th fails.
constexpr int kMaxDepth = 64;

// Holds bare pointers into the caller's QByteArray, which must outlive the parser and stay
// unmodified.
class Parser {
public:
    explicit Parser(const QByteArray &text)
        : m_p(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    std::optional<OrderedJson> document()
    {
        OrderedJson v;
        if (!value(v, 0))
            return std::nullopt;
        // Only whitespace may follow the top value, so "1 2" fails here although "1" parsed.
        skipSpace();
        if (m_p != m_end)
            return std::nullopt;
        return v;
    }

private:
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    // Doesn't check what follows the word: "truex" passes here and fails in the caller, which
    // finds the x where it wants a separator or the end.
    bool literal(const char *word)
    {
        for (const char *w = word; *w; ++w, ++m_p)
            if (m_p == m_end || *m_p != *w)
                return false;
        return true;
    }

    bool value(OrderedJson &out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out.type = OrderedJson::Type::string;
            return string(out.string);
        case 't':
            out.type = OrderedJson::Type::boolean;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.type = OrderedJson::Type::boolean;
            return literal("false");
        case 'n':
            out.type = OrderedJson::Type::null;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool object(OrderedJson &out, int depth)
    {
        out.type = OrderedJson::Type::object;
        ++m_p;
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            skipSpace();
            QString key;
            // Also rejects a trailing comma: after "," a closing brace is not a quote. In array()
            // the same case fails inside value(), since "]" can't start a number.
            if (m_p == m_end || *m_p != '"' || !string(key))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p++ != ':')
                return false;
            OrderedJson member;
            if (!value(member, depth + 1))
                return false;
            // Appended without a duplicate check; member() settles which one counts.
            out.object.append({std::move(key), std::move(member)});
            skipSpace();
            if (m_p == m_end)
                return false;
            const char c = *m_p++;
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    bool array(OrderedJson &out, int depth)
    {
        out.type = OrderedJson::Type::array;
        ++m_p;
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (;;) {
            OrderedJson element;
            if (!value(element, depth + 1))
                return false;
            out.array.append(std::move(element));
            skipSpace();
            if (m_p == m_end)
                return false;
            const char c = *m_p++;
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }

    // Builds one UTF-16 unit, high digit first: "00e9" goes 0, 0, 0xe, 0xe9.
    bool hex4(char16_t &unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++m_p) {
            if (m_p == m_end)
                return false;
            const char c = *m_p;
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= char16_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= char16_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= char16_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Expects the cursor on the opening quote, which both callers have checked. Raw bytes gather
    // in a buffer and are decoded as UTF-8 in runs, because a single character may span several
    // bytes.
    bool string(QString &out)
    {
        ++m_p;
        QByteArray bytes;
        QString decoded;
        auto flush = [&] {
            if (!bytes.isEmpty()) {
                decoded += QString::fromUtf8(bytes);
                bytes.clear();
            }
        };
        for (;;) {
            if (m_p == m_end)
                return false;
            const char c = *m_p++;
            if (c == '"')
                break;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
            // non-ASCII text would be rejected.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                bytes += c;
                continue;
            }
            if (m_p == m_end)
                return false;
            const char e = *m_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                bytes += e;
                break;
            case 'b':
                bytes += '\b';
                break;
            case 'f':
                bytes += '\f';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit))
                    return false;
                flush();
                decoded += QChar(unit);
                break;
            }
            default:
                return false;
            }
        }
        flush();
        out = std::move(decoded);
        return true;
    }

    bool number(OrderedJson &out)
    {
        const char *start = m_p;
        auto digits = [&] {
            const char *from = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p != from;
        };
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        // A leading zero stands alone: for "01" the number ends after 0 and the caller rejects the
        // leftover 1.
        if (m_p != m_end && *m_p == '0')
            ++m_p;
        else if (!digits())
            return false;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        out.type = OrderedJson::Type::number;
        // Not strtod: that one follows the process locale's decimal mark.
        bool ok = false;
        out.number = QByteArray(start, m_p - start).toDouble(&ok);
        // Out-of-range values such as 1e999 fail the parse instead of becoming infinity.
        return ok && std::isfinite(out.number);
    }

    const char *m_p;
    const char *m_end;
};

// Static, so member() can return a reference to it that stays valid after the call.
const OrderedJson &nullJson()
{
    static const OrderedJson null;
    return null;
}

} // namespace

// Searches from the back so the last duplicate wins: {"a":1,"a":2} yields 2. The reference for a
// found key points into this object and lasts only as long as its member list is unchanged.
const OrderedJson &OrderedJson::member(QLatin1String key) const
{
    for (qsizetype i = object.size() - 1; i >= 0; --i)
        if (object[i].first == key)
            return object[i].second;
    return nullJson();
}

// Tells an absent key from one explicitly set to null, which member() alone doesn't make clear.
// Direction is irrelevant here, as any match will do.
bool OrderedJson::has(QLatin1String key) const
{
    for (const auto &[k, v] : object)
        if (k == key)
            return true;
    return false;
}

std::optional<OrderedJson> parseOrderedJson(const QByteArray &text)
{
    return Parser(text).document();
}

} // namespace tl::split::detail
