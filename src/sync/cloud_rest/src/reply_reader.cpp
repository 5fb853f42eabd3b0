/*
 * Decodes JSON replies token by token into variants, scalars or whole documents, without building
 * a JSON tree first. The methods share one cursor, m_json, and one convention: the caller fetches
 * a value's first token and passes it in, and the method consumes that value to its end, so the
 * caller's next token is the following member or element. Values that do not fit come back empty
 * instead of stopping the read. Broken JSON merely ends the loops, so a result counts only once
 * finished() has returned true.
 */
#include "tl_cloud_rest/reply_reader.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_core/base64.h"
#include "tl_core/time/utc_micros.h"

#include <QByteArray>
#include <QVariantList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>

namespace tl::cloud {

namespace {

using json::Token;

// A wire value's kinds, in the order tried when it has more than one member.
constexpr std::size_t kindCount = 9;
// The enumerators also index the array in oneOf, so kindCount must grow with them, and moving one
// changes which member wins.
enum Kind {
    nullKind,
    booleanKind,
    integerKind,
    doubleKind,
    stringKind,
    timestampKind,
    bytesKind,
    arrayKind,
    mapKind
};

// Branching on the first letter leaves at most two names to compare. An unknown or empty name
// gives -1, which callers must test before using the result as an index.
int kindOf(QByteArrayView name)
{
    using json::sameText;
    if (name.isEmpty())
        return -1;
    switch (name[0]) {
    case 'n':
        return sameText(name, "nullValue") ? nullKind : -1;
    case 'b':
        if (sameText(name, "bytesValue"))
            return bytesKind;
        return sameText(name, "booleanValue") ? booleanKind : -1;
    case 'i':
        return sameText(name, "integerValue") ? integerKind : -1;
    case 'd':
        return sameText(name, "doubleValue") ? doubleKind : -1;
    case 's':
        return sameText(name, "stringValue") ? stringKind : -1;
    case 't':
        return sameText(name, "timestampValue") ? timestampKind : -1;
    case 'a':
        return sameText(name, "arrayValue") ? arrayKind : -1;
    case 'm':
        return sameText(name, "mapValue") ? mapKind : -1;
    default:
        return -1;
    }
}

// Just under 2^53 (9,007,199,254,740,992), up to which a double holds every whole number exactly.
// It limits integers sent as JSON numbers; those sent as text may use the full qint64 range.
constexpr qint64 largestExactInteger = 9'000'000'000'000'000;

// An integer sent as text: a sign, then ASCII digits.
std::optional<qint64> integerOfText(QByteArrayView text)
{
    const char *from = text.data();
    const char *end = from + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over here.
    if (from != end && *from == '+')
        ++from;
    const char *digits = from != end && *from == '-' ? from + 1 : from;
    if (digits == end || !std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    qint64 n = 0;
    // Digits beyond qint64 are reported as an error and give nothing: 9223372036854775807 passes,
    // 9223372036854775808 does not.
    const auto [at, error] = std::from_chars(from, end, n);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return n;
}

// The two overloads let oneOf ask either result type whether decoding succeeded. An empty list,
// map or string still counts as a value.
bool holdsValue(const QVariant &value)
{
    return value.isValid();
}

bool holdsValue(const WireScalar &value)
{
    return value.kind != WireScalar::Kind::nothing;
}

QVariant variantOf(WireScalar &&scalar)
{
    switch (scalar.kind) {
    case WireScalar::Kind::boolean:
        return scalar.boolean;
    case WireScalar::Kind::integer:
        return scalar.integer;
    case WireScalar::Kind::real:
        return scalar.real;
    case WireScalar::Kind::string:
        // fromUtf8 copies, so the variant does not depend on the reply body even where scalar.text
        // is only a view of it.
        return QString::fromUtf8(scalar.text);
    case WireScalar::Kind::instant:
        return QVariant::fromValue(CloudInstant {scalar.integer});
    case WireScalar::Kind::bytes:
        return std::move(scalar.text);
    default:
        return {};
    }
}

} // namespace

ReplyReader::ReplyReader(QByteArrayView body)
    : m_body(body)
    , m_json(body)
{
}

// The result may share the body's bytes without owning them, so it must not be used after the
// body's buffer is gone. std::less_equal is used because a plain <= on pointers into different
// buffers has no guaranteed order.
QByteArray ReplyReader::lastingText() const
{
    const QByteArrayView text = m_json.text();
    // A text without escapes is a view of the body; one with them lives in
    // the reader's scratch until the next token.
    const bool inBody = std::less_equal<>()(m_body.data(), text.data())
        && std::less_equal<>()(text.data() + text.size(), m_body.data() + m_body.size());
    return inBody ? QByteArray::fromRawData(text.data(), text.size()) : text.toByteArray();
}

// Field names repeat from document to document, so the converted text is kept and handed out
// again. The search is linear; the limit of 64 names keeps it short, and later names are simply
// converted each time.
QString ReplyReader::keyText()
{
    const QByteArrayView key = m_json.text();
    for (const auto &[utf8, text] : m_keys)
        if (QByteArrayView(utf8) == key)
            return text;
    QString text = QString::fromUtf8(key);
    if (m_keys.size() < 64)
        m_keys.emplace_back(key.toByteArray(), text);
    return text;
}

// Returns with the value consumed in every case. A text or number is complete in its first token
// and needs no skip, while a value of the wrong JSON type breaks out to the skip at the end and
// gives nothing.
WireScalar ReplyReader::kindScalar(int kind, Token first)
{
    using K = WireScalar::Kind;
    WireScalar out;
    switch (kind) {
    case booleanKind:
        if (first == Token::boolean) {
            out.kind = K::boolean;
            out.boolean = m_json.boolean();
            return out;
        }
        break;
    case integerKind: {
        std::optional<qint64> n;
        if (first == Token::number) {
            n = m_json.integer();
            // 9000000000000001 sent as a number is refused, while the same digits sent as text are
            // accepted below.
            if (n && std::abs(*n) > largestExactInteger)
                n.reset();
        } else if (first == Token::text) {
            n = integerOfText(m_json.text());
        } else {
            break;
        }
        if (n) {
            out.kind = K::integer;
            out.integer = *n;
        }
        return out;
    }
    case doubleKind:
        if (first == Token::number) {
            out.kind = K::real;
            out.real = m_json.number();
            return out;
        }
        break;
    case stringKind:
        if (first == Token::text) {
            out.kind = K::string;
            out.text = lastingText();
            return out;
        }
        break;
    case timestampKind:
        if (first == Token::text) {
            if (const std::optional<qint64> at = parseUtcMicros(m_json.text())) {
                out.kind = K::instant;
                out.integer = *at;
            }
            return out;
        }
        break;
    case bytesKind:
        if (first == Token::text) {
            if (std::optional<QByteArray> bytes = decodeBase64EitherAlphabet(m_json.text())) {
                out.kind = K::bytes;
                out.text = std::move(*bytes);
            }
            return out;
        }
        break;
    case arrayKind:
    case mapKind:
        if (first == Token::beginObject) {
            // Only the kind is reported and the contents are skipped, so a caller can tell a list
            // or map from a missing value without paying for its elements.
            out.kind = kind == arrayKind ? K::list : K::map;
            m_json.skip(first);
            return out;
        }
        break;
    default:
        break;
    }
    // nullValue, a kind of the wrong JSON type, and anything unknown.
    m_json.skip(first);
    return out;
}

QVariant ReplyReader::kindValue(int kind, Token first)
{
    // An arrayValue without a values member, or with one that is not an array, gives an empty
    // list, not an invalid variant.
    if (kind == arrayKind && first == Token::beginObject) {
        QVariantList list;
        for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
            // The name is compared before next(), which may overwrite the text the key was read
            // from.
            const bool values = json::sameText(m_json.text(), "values");
            const Token v = m_json.next();
            if (!values) {
                m_json.skip(v);
                continue;
            }
            // A repeated values member replaces the earlier one instead of adding to it.
            list.clear();
            if (v != Token::beginArray) {
                m_json.skip(v);
                continue;
            }
            // Elements that are null or cannot be decoded are appended as invalid variants, so the
            // others keep their positions. Testing for the error token ends the loop on a reply
            // that was cut short.
            for (Token e = m_json.next(); e != Token::endArray && e != Token::error; e = m_json.next())
                list.append(value(e));
        }
        return list;
    }
    if (kind == mapKind && first == Token::beginObject) {
        QVariantMap map;
        for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
            const bool isFields = json::sameText(m_json.text(), "fields");
            const Token v = m_json.next();
            if (isFields)
                map = fields(v);
            else
                m_json.skip(v);
        }
        return map;
    }
    return variantOf(kindScalar(kind, first));
}

// readKind must consume the value whose first token it gets. With
// {"stringValue":"a","booleanValue":true} the boolean wins, because its kind comes earlier,
// whatever the order in the text.
template<class V, class ReadKind> V ReplyReader::oneOf(Token first, ReadKind readKind)
{
    if (first != Token::beginObject) {
        m_json.skip(first);
        return {};
    }
    // Almost always one member, read on its own; with more, the first kind
    // in order that decodes wins, and a null wins always.
    Token t = m_json.next();
    if (t != Token::key)
        return {};
    const int single = kindOf(m_json.text());
    V only;
    if (single < 0)
        m_json.skip(m_json.next());
    else
        only = readKind(single, m_json.next());
    t = m_json.next();
    if (t != Token::key) {
        if (single == nullKind)
            return {};
        return only;
    }
    // Several members: each result waits in the slot of its kind, the first one included. A
    // repeated kind overwrites its slot, so its last occurrence counts.
    std::array<std::optional<V>, kindCount> found;
    if (single >= 0)
        found[std::size_t(single)] = std::move(only);
    for (; t == Token::key; t = m_json.next()) {
        const int kind = kindOf(m_json.text());
        const Token v = m_json.next();
        if (kind < 0) {
            m_json.skip(v);
            continue;
        }
        found[std::size_t(kind)] = readKind(kind, v);
    }
    for (std::size_t kind = 0; kind < found.size(); ++kind)
        if (found[kind] && (kind == nullKind || holdsValue(*found[kind])))
            return std::move(*found[kind]);
    return {};
}

QVariant ReplyReader::value(Token first)
{
    return oneOf<QVariant>(first, [this](int kind, Token t) { return kindValue(kind, t); });
}

// Lists and maps come back as a kind without contents; value() is the one that reads them.
WireScalar ReplyReader::scalar(Token first)
{
    return oneOf<WireScalar>(first, [this](int kind, Token t) { return kindScalar(kind, t); });
}

QVariantMap ReplyReader::fields(Token first)
{
    QVariantMap out;
    if (first != Token::beginObject) {
        m_json.skip(first);
        return out;
    }
    for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
        // The name has to be taken before next() moves the reader on to the value.
        QString name = keyText();
        // Stored documents come with their fields in order: the end is the
        // place, and a wrong hint only costs the search.
        out.insert(out.cend(), std::move(name), value(m_json.next()));
    }
    return out;
}

// Builds on the overload below, which leaves the fields to a callback; here they are collected
// into a map. A repeated fields member replaces the map.
std::optional<ReplyDocument> ReplyReader::document(Token first)
{
    QVariantMap read;
    std::optional<ReplyDocumentHead> head = document(first, [this, &read](Token t) { read = fields(t); });
    if (!head)
        return std::nullopt;
    return ReplyDocument {head->name ? std::optional(QString::fromUtf8(*head->name)) : std::nullopt,
        head->hasUpdateTime, std::move(read)};
}

// readFields is handed the first token of the fields value and must consume all of it, or the loop
// would take its contents for members of the document. The name in the result may be a view of the
// body and lasts no longer than that.
std::optional<ReplyDocumentHead> ReplyReader::document(
    Token first, const std::function<void(Token)> &readFields)
{
    if (first != Token::beginObject) {
        m_json.skip(first);
        return std::nullopt;
    }
    ReplyDocumentHead out;
    for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
        const QByteArrayView key = m_json.text();
        if (json::sameText(key, "fields")) {
            readFields(m_json.next());
            continue;
        }
        const bool isName = json::sameText(key, "name");
        const bool isUpdateTime = json::sameText(key, "updateTime");
        const Token v = m_json.next();
        if (isName)
            out.name = v == Token::text ? std::optional(lastingText()) : std::nullopt;
        else if (isUpdateTime)
            out.hasUpdateTime = v == Token::text;
        m_json.skip(v);
    }
    return out;
}

// Reads on after a match, so the enclosing object is consumed to its end and the last member of
// that name wins. No match gives nullopt, as does a member that is not an object.
std::optional<ReplyDocument> ReplyReader::documentIn(Token first, QByteArrayView name)
{
    if (first != Token::beginObject) {
        m_json.skip(first);
        return std::nullopt;
    }
    std::optional<ReplyDocument> out;
    for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
        const bool wanted = m_json.text() == name;
        const Token v = m_json.next();
        if (wanted)
            out = document(v);
        else
            m_json.skip(v);
    }
    return out;
}

// To be called after the outermost value has been read: it takes one more token, and anything but
// the end of the text makes the reply unusable.
bool ReplyReader::finished()
{
    return m_json.next() == Token::end && !m_json.failed();
}

QString ReplyReader::failureText() const
{
    // Covers the case where finished() returned false although the JSON reader recorded no failure
    // of its own.
    if (!m_json.failure())
        return QStringLiteral("not a JSON document");
    return QStringLiteral("%1 at offset %2").arg(m_json.failure()->description).arg(m_json.failure()->offset);
}

} // namespace tl::cloud
