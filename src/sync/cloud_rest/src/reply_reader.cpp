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
constexpr std::array<QByteArrayView, 9> kinds {"nullValue", "booleanValue", "integerValue", "doubleValue",
    "stringValue", "timestampValue", "bytesValue", "arrayValue", "mapValue"};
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

int kindOf(QByteArrayView name)
{
    // Each kind's name has a first letter and a length of its own.
    if (name.isEmpty())
        return -1;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].size() == name.size() && kinds[i][0] == name[0])
            return kinds[i] == name ? int(i) : -1;
    return -1;
}

constexpr qint64 largestExactInteger = 9'000'000'000'000'000;

// An integer sent as text: a sign, then ASCII digits.
QVariant integerOfText(QByteArrayView text)
{
    const char *from = text.data();
    const char *end = from + text.size();
    if (from != end && *from == '+')
        ++from;
    const char *digits = from != end && *from == '-' ? from + 1 : from;
    if (digits == end || !std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    qint64 n = 0;
    const auto [at, error] = std::from_chars(from, end, n);
    if (error != std::errc() || at != end)
        return {};
    return n;
}

// Either base64 alphabet, with or without padding.
QVariant bytesOfText(QByteArrayView text)
{
    std::optional<QByteArray> bytes = decodeBase64EitherAlphabet(text);
    return bytes ? QVariant(std::move(*bytes)) : QVariant();
}

} // namespace

ReplyReader::ReplyReader(QByteArrayView body)
    : m_body(body)
    , m_json(body)
{
}

QByteArray ReplyReader::lastingText() const
{
    const QByteArrayView text = m_json.text();
    // A text without escapes is a view of the body; one with them lives in
    // the reader's scratch until the next token.
    const bool inBody = std::less_equal<>()(m_body.data(), text.data())
        && std::less_equal<>()(text.data() + text.size(), m_body.data() + m_body.size());
    return inBody ? QByteArray::fromRawData(text.data(), text.size()) : text.toByteArray();
}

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

QVariant ReplyReader::kindValue(int kind, Token first)
{
    switch (kind) {
    case booleanKind:
        if (first == Token::boolean)
            return m_json.boolean();
        break;
    case integerKind:
        if (first == Token::number) {
            const std::optional<qint64> n = m_json.integer();
            if (n && std::abs(*n) <= largestExactInteger)
                return *n;
            return {};
        }
        if (first == Token::text)
            return integerOfText(m_json.text());
        break;
    case doubleKind:
        if (first == Token::number)
            return m_json.number();
        break;
    case stringKind:
        if (first == Token::text)
            return QString::fromUtf8(m_json.text());
        break;
    case timestampKind:
        if (first == Token::text) {
            const std::optional<qint64> at = parseUtcMicros(m_json.text());
            return at ? QVariant::fromValue(CloudInstant {*at}) : QVariant();
        }
        break;
    case bytesKind:
        if (first == Token::text)
            return bytesOfText(m_json.text());
        break;
    case arrayKind:
        if (first == Token::beginObject) {
            QVariantList list;
            for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
                const bool values = m_json.text() == QByteArrayView("values");
                const Token v = m_json.next();
                if (!values) {
                    m_json.skip(v);
                    continue;
                }
                list.clear();
                if (v != Token::beginArray) {
                    m_json.skip(v);
                    continue;
                }
                for (Token e = m_json.next(); e != Token::endArray && e != Token::error; e = m_json.next())
                    list.append(value(e));
            }
            return list;
        }
        break;
    case mapKind:
        if (first == Token::beginObject) {
            QVariantMap map;
            for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
                const bool isFields = m_json.text() == QByteArrayView("fields");
                const Token v = m_json.next();
                if (isFields)
                    map = fields(v);
                else
                    m_json.skip(v);
            }
            return map;
        }
        break;
    default:
        break;
    }
    // nullValue, a kind of the wrong JSON type, and anything unknown.
    m_json.skip(first);
    return {};
}

QVariant ReplyReader::value(Token first)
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
    QVariant only;
    if (single < 0)
        m_json.skip(m_json.next());
    else
        only = kindValue(single, m_json.next());
    t = m_json.next();
    if (t != Token::key)
        return single == nullKind ? QVariant() : only;
    std::array<std::optional<QVariant>, kinds.size()> found;
    if (single >= 0)
        found[std::size_t(single)] = std::move(only);
    for (; t == Token::key; t = m_json.next()) {
        const int kind = kindOf(m_json.text());
        const Token v = m_json.next();
        if (kind < 0) {
            m_json.skip(v);
            continue;
        }
        found[std::size_t(kind)] = kindValue(kind, v);
    }
    for (std::size_t kind = 0; kind < found.size(); ++kind)
        if (found[kind] && (kind == nullKind || found[kind]->isValid()))
            return *found[kind];
    return {};
}

QVariantMap ReplyReader::fields(Token first)
{
    QVariantMap out;
    if (first != Token::beginObject) {
        m_json.skip(first);
        return out;
    }
    for (Token t = m_json.next(); t == Token::key; t = m_json.next()) {
        QString name = keyText();
        // Stored documents come with their fields in order: the end is the
        // place, and a wrong hint only costs the search.
        out.insert(out.cend(), std::move(name), value(m_json.next()));
    }
    return out;
}

std::optional<ReplyDocument> ReplyReader::document(Token first)
{
    QVariantMap read;
    std::optional<ReplyDocumentHead> head = document(first, [this, &read](Token t) { read = fields(t); });
    if (!head)
        return std::nullopt;
    return ReplyDocument {head->name ? std::optional(QString::fromUtf8(*head->name)) : std::nullopt,
        head->hasUpdateTime, std::move(read)};
}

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
        if (key == QByteArrayView("fields")) {
            readFields(m_json.next());
            continue;
        }
        const bool isName = key == QByteArrayView("name");
        const bool isUpdateTime = key == QByteArrayView("updateTime");
        const Token v = m_json.next();
        if (isName)
            out.name = v == Token::text ? std::optional(lastingText()) : std::nullopt;
        else if (isUpdateTime)
            out.hasUpdateTime = v == Token::text;
        m_json.skip(v);
    }
    return out;
}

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

bool ReplyReader::finished()
{
    return m_json.next() == Token::end && !m_json.failed();
}

QString ReplyReader::failureText() const
{
    if (!m_json.failure())
        return QStringLiteral("not a JSON document");
    return QStringLiteral("%1 at offset %2").arg(m_json.failure()->description).arg(m_json.failure()->offset);
}

} // namespace tl::cloud
