/*
 * Writes expenses and settlements as JSON text and reads them back. Writing chains calls on an
 * ObjectWriter, which fixes the key order and leaves out absent values. Reading parses the payload
 * into an OrderedJson tree, and small typed readers then take one key each; a missing required
 * value or a wrong type ends in damaged, which throws FormatFailure. Only enum names are lenient
 * and fall back to a default. An expense read this way finally has its repeated member ids pointed
 * at the participants' own strings.
 */
#include "tl_split/split_json.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include "ordered_json.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tl::split {

namespace {

// ---- writing -------------------------------------------------------------------

// Keys in the order they are added; values already JSON text.
class ObjectWriter {
public:
    // An empty m_out means that no member has been written yet, so the first call opens the object
    // and later ones add a comma. The key goes out unescaped and must be plain text, such as the
    // literals used here.
    ObjectWriter &raw(const char *key, const QByteArray &json)
    {
        m_out += m_out.isEmpty() ? '{' : ',';
        m_out += '"';
        m_out += key;
        m_out += "\":";
        m_out += json;
        return *this;
    }
    ObjectWriter &text(const char *key, const QString &value) { return raw(key, jsonString(value)); }
    ObjectWriter &text(const char *key, const std::optional<QString> &value)
    {
        // An absent value leaves the key out altogether instead of writing null; optionalString
        // reads both as none.
        return value ? text(key, *value) : *this;
    }
    // Amounts travel as JSON strings, not numbers, so no digit is lost to a double; decimalOf
    // accepts nothing but a string.
    ObjectWriter &decimal(const char *key, const Decimal &value) { return text(key, value.toString()); }
    ObjectWriter &time(const char *key, const std::optional<QDateTime> &value)
    {
        return value ? text(key, jsonDateTime(*value)) : *this;
    }
    ObjectWriter &strings(const char *key, const QStringList &values, bool omitEmpty)
    {
        return objects(key, values, omitEmpty, [](const QString &v) { return jsonString(v); });
    }
    ObjectWriter &decimals(const char *key, const MemberMap<Decimal> &map)
    {
        // An empty map is left out, and decimalMap turns the absent key back into an empty map.
        if (map.isEmpty())
            return *this;
        QByteArray object = "{";
        bool first = true;
        for (const auto &[id, value] : map) {
            if (!first)
                object += ',';
            first = false;
            object += jsonString(id);
            object += ':';
            object += jsonString(value.toString());
        }
        object += '}';
        return raw(key, object);
    }
    template<class T, class F>
    ObjectWriter &objects(const char *key, const QList<T> &values, bool omitEmpty, F write)
    {
        // With omitEmpty false an empty list is still written, as \[\]; with true the key is
        // dropped. optionalArray reads both as an empty list.
        if (omitEmpty && values.isEmpty())
            return *this;
        QByteArray list = "[";
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i)
                list += ',';
            list += write(values[i]);
        }
        list += ']';
        return raw(key, list);
    }
    // The closing brace goes onto a copy, so the writer itself is unchanged. Without any member
    // there is no opening brace yet, hence the literal.
    [[nodiscard]] QByteArray done() const { return m_out.isEmpty() ? QByteArray("{}") : m_out + '}'; }

private:
    QByteArray m_out;
};

template<class E> QString nameOf(E value)
{
    return valueNameText(value);
}

// ---- reading -------------------------------------------------------------------

using detail::OrderedJson;

[[noreturn]] void damaged(const QString &detail)
{
    // Being noreturn, this lets the readers below use a value right after their check without an
    // else branch.
    throw FormatFailure(msg::splitsRecordDamaged(), detail);
}

const OrderedJson &field(const OrderedJson &o, const char *key)
{
    return o.member(QLatin1String(key));
}

QString requiredString(const OrderedJson &o, const char *key)
{
    const OrderedJson &v = field(o, key);
    // An absent key and an explicit null both fail here, since member gives a null value for
    // either. An empty string passes.
    if (!v.isString())
        damaged(QStringLiteral("\"%1\" is missing or not a string").arg(QLatin1String(key)));
    return v.string;
}

std::optional<QString> optionalString(const OrderedJson &o, const char *key)
{
    const OrderedJson &v = field(o, key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isString())
        damaged(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    return v.string;
}

Decimal decimalOf(const OrderedJson &v, const char *key)
{
    if (!v.isString())
        damaged(QStringLiteral("\"%1\" is missing or not a decimal text").arg(QLatin1String(key)));
    // Two failures are kept apart: a value that is no string at all, such as the bare number 12.5,
    // and a string that does not parse as a decimal.
    auto parsed = Decimal::tryParse(QStringView(v.string));
    if (!parsed)
        damaged(QStringLiteral("\"%1\" is not a valid format").arg(QLatin1String(key)));
    return std::move(*parsed);
}

Decimal requiredDecimal(const OrderedJson &o, const char *key)
{
    return decimalOf(field(o, key), key);
}

// Absent or null: none.
const QList<OrderedJson> &optionalArray(const OrderedJson &o, const char *key)
{
    // The function returns a reference, so the empty list must outlive the call; a local one would
    // dangle.
    static const QList<OrderedJson> none;
    const OrderedJson &v = field(o, key);
    if (v.isNull())
        return none;
    if (!v.isArray())
        damaged(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    return v.array;
}

QStringList stringList(const OrderedJson &o, const char *key)
{
    QStringList out;
    for (const OrderedJson &v : optionalArray(o, key)) {
        if (!v.isString())
            damaged(QStringLiteral("\"%1\" holds a value that is not a string").arg(QLatin1String(key)));
        out.append(v.string);
    }
    return out;
}

const OrderedJson &objectOf(const OrderedJson &v, const char *key)
{
    if (!v.isObject())
        damaged(QStringLiteral("\"%1\" holds a value that is not an object").arg(QLatin1String(key)));
    return v;
}

MemberMap<Decimal> decimalMap(const OrderedJson &o, const char *key)
{
    const OrderedJson &v = field(o, key);
    if (v.isNull())
        return {};
    objectOf(v, key);
    MemberMap<Decimal> out;
    out.reserve(v.object.size());
    // Entries are visited in the order they were written. A bad value is reported under the map's
    // key, such as "weights", not under the member id.
    for (const auto &[id, value] : v.object)
        out.insert(id, decimalOf(value, key));
    return out;
}

std::optional<QDateTime> optionalTime(const OrderedJson &o, const char *key)
{
    const OrderedJson &v = field(o, key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isString())
        damaged(QStringLiteral("\"%1\" is not a date-time text").arg(QLatin1String(key)));
    // A text with an offset is converted to UTC below: 10:00+02:00 becomes 08:00Z. One without any
    // offset is taken by Qt as local time first.
    const QDateTime at = QDateTime::fromString(v.string, Qt::ISODateWithMs);
    if (!at.isValid())
        damaged(QStringLiteral("\"%1\" is not a valid date-time").arg(QLatin1String(key)));
    return at.toUTC();
}

int digitsOf(const OrderedJson &o)
{
    const OrderedJson &v = field(o, "minorUnitDigits");
    // Payloads without the key get two digits. A fraction is cut toward zero, so 2.9 gives 2.
    if (v.isNull())
        return 2;
    if (!v.isNumber())
        damaged(QStringLiteral("\"minorUnitDigits\" is not a number"));
    const double truncated = std::trunc(v.number);
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined. The test is written negated so that a NaN, which fails both comparisons, is
    // refused too.
    if (!(truncated >= std::numeric_limits<int>::min() && truncated <= std::numeric_limits<int>::max()))
        damaged(QStringLiteral("\"minorUnitDigits\" is out of range"));
    return int(truncated);
}

template<class E> E enumNamed(const OrderedJson &v)
{
    // A missing value, a value of another type or an unknown name gives the fallback instead of a
    // failure, so a payload with an unfamiliar name can still be read.
    if (v.isString())
        for (const auto &entry : CodedEnum<E>::values)
            if (v.string == QLatin1String(entry.name.data(), qsizetype(entry.name.size())))
                return entry.value;
    return CodedEnum<E>::fallback;
}

OrderedJson parsedObject(const QByteArray &text)
{
    // Arrays and bare values are valid JSON but are refused here, so the callers can look up
    // members at once.
    std::optional<OrderedJson> doc = detail::parseOrderedJson(text);
    if (!doc || !doc->isObject())
        damaged(QStringLiteral("the payload is not a JSON object"));
    return std::move(*doc);
}

} // namespace

QByteArray jsonString(const QString &text)
{
    QByteArray out;
    // Only a first guess: escapes and characters beyond ASCII need more bytes, and the buffer then
    // grows.
    out.reserve(text.size() + 2);
    out += '"';
    // Working on UTF-8 bytes is sound because the quote, the backslash and the control characters
    // never occur inside a multi-byte sequence.
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += QByteArray("\\u00")
                    + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

QString jsonDateTime(const QDateTime &at)
{
    // Converting to UTC first makes the text end in Z, so optionalTime reads back the same instant
    // in any time zone.
    return at.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray expenseToJson(const SplitExpense &e)
{
    // The order of the calls is the order of the keys in the text. Payments and participants are
    // written even when empty, while empty maps, items and adjustments are left out. Each nested
    // object is built by its own writer and added as finished text.
    ObjectWriter w;
    w.text("uid", e.uid)
        .text("currency", e.currency)
        .raw("minorUnitDigits", QByteArray::number(e.minorUnitDigits))
        .decimal("total", e.total)
        .objects("payments", e.payments, false,
            [](const Payment &p) {
                return ObjectWriter().text("memberId", p.memberId).decimal("amount", p.amount).done();
            })
        .strings("participantIds", e.participantIds, false)
        .text("method", nameOf(e.method))
        .decimals("weights", e.weights)
        .decimals("percentages", e.percentages)
        .decimals("exactShares", e.exactShares)
        .objects("items", e.items, true,
            [](const ExpenseItem &item) {
                return ObjectWriter()
                    .text("uid", item.uid)
                    .decimal("amount", item.amount)
                    .text("description", item.description)
                    .strings("assignedMemberIds", item.assignedMemberIds, true)
                    .done();
            })
        .objects("adjustments", e.adjustments, true,
            [](const Adjustment &a) {
                return ObjectWriter()
                    .text("kind", nameOf(a.kind))
                    .decimal("amount", a.amount)
                    .text("allocation", nameOf(a.allocation))
                    .strings("specificMemberIds", a.specificMemberIds, true)
                    .done();
            })
        .text("description", e.description)
        .time("occurredAt", e.occurredAt)
        .time("deletedAt", e.deletedAt)
        .text("sourceReceiptUid", e.sourceReceiptUid);
    return w.done();
}

namespace {

// The member ids an expense names again after its participants take the
// participants' own text: the expense holds each id once, and its
// allocation tells members apart by their buffers without reading them.
class ParticipantText {
public:
    explicit ParticipantText(const QStringList &ids)
        : m_ids(ids)
    {
    }
    // Where the participants hold `id`, position `hint` tried first; -1 for
    // anyone else.
    qsizetype find(const QString &id, qsizetype hint) const
    {
        // The hint may be -1 or one past the end, hence the bounds test. When ids follow the
        // participants' order it hits at once and the scan below is skipped.
        if (hint >= 0 && hint < m_ids.size() && same(m_ids[hint], id))
            return hint;
        for (qsizetype at = 0; at < m_ids.size(); ++at)
            if (same(m_ids[at], id))
                return at;
        return -1;
    }
    void share(QString &id, qsizetype &at) const
    {
        // With participants a, b, c and the ids b, c: b tries position 0, misses and is found by
        // the scan at 1; c then hits at 2. An id that is not found leaves -1, so the next one
        // starts at 0 again, and keeps its own string.
        at = find(id, at + 1);
        if (at >= 0)
            id = m_ids[at];
    }
    // The same members in the same order share the participants' list
    // whole; others are looked for after the last one found, in place.
    void share(QStringList &ids) const
    {
        if (ids.isEmpty())
            return;
        // Counts the leading ids that already match the participants position by position.
        qsizetype inOrder = 0;
        while (inOrder < ids.size() && inOrder < m_ids.size() && same(m_ids[inOrder], ids[inOrder]))
            ++inOrder;
        // Both lengths must match: a list that is only the beginning of the participants must not
        // become the whole list.
        if (inOrder == ids.size() && inOrder == m_ids.size()) {
            ids = m_ids;
            return;
        }
        // The matching start is copied by position, without a search. For participants a, b, c, d
        // and the ids a, c, d, inOrder is 1; c is found by the scan at 2, and d by the hint at 3.
        qsizetype at = -1;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (i < inOrder)
                ids[i] = m_ids[i];
            else
                share(ids[i], at);
        }
    }
    void share(MemberMap<Decimal> &map) const
    {
        if (map.isEmpty())
            return;
        // The map is rebuilt from its keys and values side by side. That works because sharing
        // swaps strings for equal ones and changes neither their order nor their number.
        QStringList keys = map.ids();
        share(keys);
        map = MemberMap<Decimal>(std::move(keys), map.values());
    }

private:
    // Ids are short: their units compared whole, without the library's
    // general comparison.
    static bool same(const QString &a, const QString &b)
    {
        // The sizes must be compared first, or memcmp could read past the shorter string. Equality
        // is exact, by UTF-16 unit, with no case folding.
        return a.size() == b.size()
            && std::memcmp(a.constData(), b.constData(), std::size_t(a.size()) * sizeof(QChar)) == 0;
    }

    // A reference, so the participants' list must outlive this object and stay unchanged while it
    // is in use.
    const QStringList &m_ids;
};

void shareParticipantText(SplitExpense &e)
{
    // This refers to the list inside `e`, so the steps below may change the other fields but not
    // participantIds. No id changes its value, only which buffer holds it.
    const ParticipantText text(e.participantIds);
    qsizetype at = -1;
    for (Payment &p : e.payments)
        text.share(p.memberId, at);
    text.share(e.weights);
    text.share(e.percentages);
    text.share(e.exactShares);
    for (ExpenseItem &item : e.items)
        text.share(item.assignedMemberIds);
    for (Adjustment &a : e.adjustments)
        text.share(a.specificMemberIds);
}

} // namespace

SplitExpense expenseFromJson(const QByteArray &text)
{
    // The first bad field throws, so a caller gets a complete expense or none. Keys that are not
    // asked for are ignored.
    const OrderedJson o = parsedObject(text);
    SplitExpense e;
    e.uid = requiredString(o, "uid");
    e.currency = requiredString(o, "currency");
    e.minorUnitDigits = digitsOf(o);
    e.total = requiredDecimal(o, "total");
    for (const OrderedJson &v : optionalArray(o, "payments")) {
        const OrderedJson &p = objectOf(v, "payments");
        e.payments.append({requiredString(p, "memberId"), requiredDecimal(p, "amount")});
    }
    e.participantIds = stringList(o, "participantIds");
    // A missing method is no failure here: the null value from field gives the enum's fallback.
    e.method = enumNamed<SplitMethod>(field(o, "method"));
    e.weights = decimalMap(o, "weights");
    e.percentages = decimalMap(o, "percentages");
    e.exactShares = decimalMap(o, "exactShares");
    for (const OrderedJson &v : optionalArray(o, "items")) {
        const OrderedJson &item = objectOf(v, "items");
        e.items.append({requiredString(item, "uid"), requiredDecimal(item, "amount"),
            optionalString(item, "description"), stringList(item, "assignedMemberIds")});
    }
    for (const OrderedJson &v : optionalArray(o, "adjustments")) {
        const OrderedJson &a = objectOf(v, "adjustments");
        e.adjustments.append({enumNamed<AdjustmentKind>(field(a, "kind")), requiredDecimal(a, "amount"),
            enumNamed<AdjustmentAllocation>(field(a, "allocation")), stringList(a, "specificMemberIds")});
    }
    e.description = optionalString(o, "description");
    e.occurredAt = optionalTime(o, "occurredAt");
    e.deletedAt = optionalTime(o, "deletedAt");
    e.sourceReceiptUid = optionalString(o, "sourceReceiptUid");
    // Must stay last: it needs the participants and also every list and map that names them.
    shareParticipantText(e);
    return e;
}

QByteArray settlementToJson(const Settlement &s)
{
    // The note and the deletion time are left out when absent, and settlementFromJson reads that
    // back as none.
    return ObjectWriter()
        .text("uid", s.uid)
        .text("fromMemberId", s.fromMemberId)
        .text("toMemberId", s.toMemberId)
        .text("currency", s.currency)
        .decimal("amount", s.amount)
        .text("note", s.note)
        .time("deletedAt", s.deletedAt)
        .done();
}

Settlement settlementFromJson(const QByteArray &text)
{
    // Follows the same rules as an expense: ids, currency and amount must be present, the note and
    // the deletion time may be missing.
    const OrderedJson o = parsedObject(text);
    Settlement s;
    s.uid = requiredString(o, "uid");
    s.fromMemberId = requiredString(o, "fromMemberId");
    s.toMemberId = requiredString(o, "toMemberId");
    s.currency = requiredString(o, "currency");
    s.amount = requiredDecimal(o, "amount");
    s.note = optionalString(o, "note");
    s.deletedAt = optionalTime(o, "deletedAt");
    return s;
}

} // namespace tl::split
