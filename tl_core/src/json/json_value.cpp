/*
 * Holds JSON values as a variant with text in UTF-8, and objects as a vector of members sorted by
 * the UTF-16 order of their keys. Numbers are normalised on construction, whole ones in range
 * becoming qint64, so equality can compare the stored kinds directly. Insertion and lookup both
 * binary-search with utf16Less, so code that fills the vector must leave it sorted and free of
 * duplicate keys. Copies of an object share that vector until one of them is written to.
 * Conversion from and to Qt's JSON types recurses through nested arrays and objects.
 */
#include "tl_core/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringEncoder>

#include <algorithm>
#include <cmath>

namespace tl::json {

namespace {

// array() returns a reference to this for a value of another kind, so it has to outlive the call.
const Array emptyArray;

QByteArrayView viewOf(const std::string &s)
{
    return QByteArrayView(s.data(), qsizetype(s.size()));
}
const Object emptyObject;

bool isAscii(QByteArrayView utf8) noexcept
{
    return std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Doubles below this bound in magnitude that are whole are kept as integers.
constexpr double int64Bound = 9223372036854775808.0;

} // namespace

// U+1F600 (F0 9F 98 80) against U+FF5E (EF BD 9E): the first bytes differ, both are at least EE
// and only one is at least F0, so the emoji sorts first, as its surrogate D83D does before FF5E.
// Plain byte order would say the opposite.
bool utf16Less(QByteArrayView a, QByteArrayView b) noexcept
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x == y)
            continue;
        // UTF-8 orders by code point. UTF-16 differs only in putting the
        // characters past U+FFFF (lead bytes F0-F4, surrogate pairs) before
        // U+E000-U+FFFF (lead bytes EE and EF). The bytes before are equal,
        // so both are leads here or both continuations of equal leads.
        if (x >= 0xee && y >= 0xee && (x >= 0xf0) != (y >= 0xf0))
            return x >= 0xf0;
        return x < y;
    }
    // With the shared prefix equal, the shorter key sorts first.
    return a.size() < b.size();
}

// Adds to what out already holds. Short texts take the hand-written loop, longer ones Qt's
// encoder, and both must give the same bytes because keys are compared bytewise.
void appendUtf8(QByteArray &out, QStringView text)
{
    if (text.size() > 64) {
        // Qt's vectorised encoder writes a lone surrogate as U+FFFD too.
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        out.append(encoder(text));
        return;
    }
    const qsizetype start = out.size();
    // Three bytes per unit is the worst case: a lone unit needs at most three, and a surrogate
    // pair needs four where six are reserved. The loop therefore writes without bounds checks.
    out.resize(start + 3 * text.size());
    char *at = out.data() + start;
    const char16_t *units = text.utf16();
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            *at++ = char(c);
            continue;
        }
        // A valid pair consumes two units, hence the extra step of i; a surrogate without its
        // partner falls to the next branch.
        if (QChar::isHighSurrogate(c) && i + 1 < count && QChar::isLowSurrogate(units[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), units[++i]);
        else if (QChar::isSurrogate(c))
            c = 0xfffd;
        // The branches write all but the last byte, which they share below. U+00E9 gives C3 here
        // and A9 there.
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
    // Drops the part of the worst-case reservation that was not written.
    out.truncate(at - out.constData());
}

// The test is made on the rounded double: the largest qint64 rounds up to 2^63, fails it and is
// stored as a double. It then equals a Value built from the double 2^63.
Value::Value(qint64 n) noexcept
{
    if (std::fabs(double(n)) < int64Bound)
        m_data = n;
    else
        m_data = double(n);
}

// 3.0 is stored as the integer 3, 0.5 stays a double. NaN fails the first test and infinity the
// second, so neither reaches the cast, which is undefined outside the range of qint64.
Value::Value(double d) noexcept
{
    if (std::trunc(d) == d && std::fabs(d) < int64Bound)
        m_data = qint64(d);
    else
        m_data = d;
}

Value::Value(QStringView text)
{
    QByteArray utf8;
    appendUtf8(utf8, text);
    m_data = utf8.toStdString();
}

// Latin-1 bytes from 0x80 up are two bytes in UTF-8, so they can't be copied as they are.
Value::Value(QLatin1StringView text)
    : Value(QString(text))
{
}

Value::Value(Array elements)
    : m_data(std::make_shared<const Array>(std::move(elements)))
{
}

Value::Value(Object members)
    : m_data(std::make_shared<const Object>(std::move(members)))
{
}

// Stores the bytes as given, with no check or replacement of malformed UTF-8.
Value Value::fromUtf8(QByteArrayView utf8)
{
    Value v;
    v.m_data.emplace<std::string>(utf8.data(), std::size_t(utf8.size()));
    return v;
}

Type Value::type() const noexcept
{
    // The labels follow the order of the variant's alternatives; both number forms report the same
    // type. Reordering the alternatives means changing this switch.
    switch (m_data.index()) {
    case 0:
        return Type::null;
    case 1:
        return Type::boolean;
    case 2:
    case 3:
        return Type::number;
    case 4:
        return Type::text;
    case 5:
        return Type::array;
    default:
        return Type::object;
    }
}

bool Value::toBool() const noexcept
{
    const bool *b = std::get_if<bool>(&m_data);
    return b && *b;
}

double Value::toDouble() const noexcept
{
    if (const qint64 *n = std::get_if<qint64>(&m_data))
        return double(*n);
    if (const double *d = std::get_if<double>(&m_data))
        return *d;
    return 0;
}

// Empty for a fraction and for a whole number kept as a double, as well as for other types.
std::optional<qint64> Value::integer() const noexcept
{
    if (const qint64 *n = std::get_if<qint64>(&m_data))
        return *n;
    return std::nullopt;
}

// The view borrows the stored string, so it must not outlive this value. Empty text and a value
// that isn't text look the same here.
QByteArrayView Value::utf8() const noexcept
{
    if (const std::string *t = std::get_if<std::string>(&m_data))
        return viewOf(*t);
    return {};
}

QString Value::toString() const
{
    return QString::fromUtf8(utf8());
}

const Array &Value::array() const noexcept
{
    if (const auto *a = std::get_if<std::shared_ptr<const Array>>(&m_data))
        return **a;
    return emptyArray;
}

const Object &Value::object() const noexcept
{
    if (const auto *o = std::get_if<std::shared_ptr<const Object>>(&m_data))
        return **o;
    return emptyObject;
}

bool operator==(const Value &a, const Value &b) noexcept
{
    // An integer and a double alternative never hold the same number, so differing alternatives
    // mean unequal values.
    if (a.m_data.index() != b.m_data.index())
        return false;
    // Arrays and objects are held by pointer, and comparing m_data would compare addresses, so
    // their contents are compared instead.
    switch (a.type()) {
    case Type::array:
        return a.array() == b.array();
    case Type::object:
        return a.object() == b.object();
    default:
        return a.m_data == b.m_data;
    }
}

Value Value::fromQt(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Qt keeps an integer beyond 2^53 exactly; so does this form.
        const double d = value.toDouble();
        // The double only decides the form; the digits come from toInteger. For 2^53 + 1 the
        // double reads 2^53, while toInteger still gives the exact number.
        if (std::trunc(d) == d && std::fabs(d) < int64Bound)
            return Value(value.toInteger());
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        const QJsonArray elements = value.toArray();
        Array out;
        out.reserve(std::size_t(elements.size()));
        for (const QJsonValue &element : elements)
            out.push_back(fromQt(element));
        return out;
    }
    case QJsonValue::Object:
        return Object(value.toObject());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonValue Value::toQt() const
{
    switch (type()) {
    case Type::null:
        return QJsonValue::Null;
    case Type::boolean:
        return toBool();
    case Type::number:
        // The integer form is tried first, since going through double would round large integers.
        if (const std::optional<qint64> n = integer())
            return *n;
        return toDouble();
    case Type::text:
        // Most texts are ASCII, which Qt keeps as is without a QString between.
        if (isAscii(utf8()))
            return QJsonValue(QLatin1StringView(utf8()));
        return toString();
    case Type::array: {
        QJsonArray out;
        for (const Value &element : array())
            out.append(element.toQt());
        return out;
    }
    case Type::object:
        return object().toQt();
    }
    return {};
}

// A null pointer stands for an object without members, so an empty object allocates nothing.
const std::vector<Object::Member> &Object::members() const noexcept
{
    static const std::vector<Member> none;
    return m_members ? *m_members : none;
}

// Copies the vector first if another object shares it, so a write is not seen through the other
// copy. Writers must come through here.
std::vector<Object::Member> &Object::writableMembers()
{
    if (!m_members)
        m_members = std::make_shared<std::vector<Member>>();
    else if (m_members.use_count() > 1)
        m_members = std::make_shared<std::vector<Member>>(*m_members);
    return *m_members;
}

Object::Object(std::initializer_list<std::pair<QStringView, Value>> members)
{
    for (const auto &[key, value] : members)
        insert(key, value);
}

Object::Object(const QJsonObject &object)
{
    std::vector<Member> members;
    members.reserve(std::size_t(object.size()));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        QByteArray key;
        appendUtf8(key, it.key());
        members.push_back({key.toStdString(), Value::fromQt(it.value())});
    }
    // Qt's order is that of UTF-16 code units already, unless two keys
    // became one through U+FFFD.
    *this = fromMembers(std::move(members));
}

void Object::insert(QStringView key, Value value)
{
    QByteArray utf8;
    appendUtf8(utf8, key);
    insertUtf8(utf8, std::move(value));
}

void Object::insertUtf8(QByteArrayView key, Value value)
{
    std::vector<Member> &members = writableMembers();
    // Finds the first member not less than the key: either the member to overwrite or the place
    // where insertion keeps the order.
    const auto at = std::lower_bound(members.begin(), members.end(), key,
        [](const Member &m, QByteArrayView k) { return utf16Less(viewOf(m.key), k); });
    if (at != members.end() && viewOf(at->key) == key)
        at->value = std::move(value);
    else
        members.insert(at, {std::string(key.data(), std::size_t(key.size())), std::move(value)});
}

// The pointer goes into the member vector, so a later insert may invalidate it.
const Value *Object::find(QByteArrayView utf8Key) const noexcept
{
    const std::vector<Member> &members = this->members();
    const auto at = std::lower_bound(members.begin(), members.end(), utf8Key,
        [](const Member &m, QByteArrayView k) { return utf16Less(viewOf(m.key), k); });
    if (at != members.end() && viewOf(at->key) == utf8Key)
        return &at->value;
    return nullptr;
}

// A missing key and a member holding null give the same result; find tells them apart.
Value Object::value(QByteArrayView utf8Key) const
{
    const Value *found = find(utf8Key);
    return found ? *found : Value();
}

QJsonObject Object::toQt() const
{
    QJsonObject out;
    for (const Member &m : members()) {
        // Keys are mostly column names: ASCII goes in without a QString.
        const QByteArrayView key = viewOf(m.key);
        // ASCII bytes read the same in Latin-1 and UTF-8.
        if (isAscii(key))
            out.insert(QLatin1StringView(key), m.value.toQt());
        else
            out.insert(QString::fromUtf8(key), m.value.toQt());
    }
    return out;
}

Object Object::fromMembers(std::vector<Member> members)
{
    const auto byKey
        = [](const Member &a, const Member &b) { return utf16Less(viewOf(a.key), viewOf(b.key)); };
    // The sort must be stable so that, of equal keys, the one given last is also last in its run.
    if (!std::is_sorted(members.begin(), members.end(), byKey))
        std::stable_sort(members.begin(), members.end(), byKey);
    // Of a run of equal keys the last stays.
    std::size_t kept = 0;
    // For keys a, a, b the first a is skipped, the second moves to slot 0 and b to slot 1, leaving
    // two members.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key)
            continue;
        // Skips moving an element onto itself, which could lose its contents.
        if (kept != i)
            members[kept] = std::move(members[i]);
        ++kept;
    }
    members.resize(kept);
    Object out;
    out.m_members = std::make_shared<std::vector<Member>>(std::move(members));
    return out;
}

} // namespace tl::json
