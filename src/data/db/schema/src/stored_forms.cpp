/*
 * Translates field values between a statement's columns and the forms that rows and companions
 * need: JSON, text, hash, FieldValue, stored Value and bound parameter. The overloads in the
 * unnamed namespace do the work per type, and two macros wrap them in the functions that the field
 * table templates call. Reading goes from the table column through the row layout to the result
 * column, and a failure there names table and column. An insert checks its fields first where
 * needed, then binds values and client defaults, with InsertBind carrying the next parameter index
 * and the moment of the insert.
 */
#include "stored_forms.h"
#include "tl_core/message_ids.h"

#include "tl_core/failure.h"
#include "tl_core/ids/uid.h"
#include "tl_core/money/decimal_text.h"
#include "tl_core/time/calendar_day.h"
#include "tl_schema/converters.h"
#include "tl_sql/statement.h"

#include <QHashFunctions>
#include <QLocale>

#include <array>
#include <string_view>
#include <type_traits>

namespace tl::db::detail {

namespace {

// The words in what come before the column name: for table t and column c the message reads "a row
// of t could not be read: NULL in the column c".
[[noreturn]] void failMapping(const TableDescription &table, int column, const char *what)
{
    throw FormatFailure(msg::storeStoredValueUnreadable(),
        QStringLiteral("a row of %1 could not be read: %2 %3")
            .arg(table.sqlName, QString::fromLatin1(what), table.columns[column].sqlName));
}

int layoutColumn(const TableDescription &table, const RowLayout &layout, int column)
{
    const int at = layout.columnIndexes[column];
    // A negative index marks a table column that the result does not carry; stopping here keeps it
    // from being used as a column number.
    if (at < 0)
        failMapping(table, column, "the result has no column");
    return at;
}

// The result column of a table column, or -1 for NULL.
int resultColumn(
    const Statement &st, const TableDescription &table, const RowLayout &layout, int column, bool nullable)
{
    const int at = layoutColumn(table, layout, column);
    if (st.isNull(at)) {
        if (!nullable)
            failMapping(table, column, "NULL in the column");
        return -1;
    }
    return at;
}

// These overloads do not look for NULL, which would read as 0 or as no text; readInto has ruled it
// out before it calls them.
void readValue(const Statement &st, int at, std::int64_t &out)
{
    out = st.columnInt64(at);
}
void readValue(const Statement &st, int at, QString &out)
{
    out = st.columnText(at);
}
void readValue(const Statement &st, int at, double &out)
{
    out = st.columnDouble(at);
}
void readValue(const Statement &st, int at, bool &out)
{
    // Any stored number but 0 counts as true, though bindStored writes only 0 and 1.
    out = st.columnInt64(at) != 0;
}
void readValue(const Statement &st, int at, QDateTime &out)
{
    out = timestampOfSeconds(st.columnInt64(at));
}
void readValue(const Statement &st, int at, QDate &out)
{
    out = CalendarDayConverter::fromSql(st.columnInt64(at));
}
// Reports failure by its result instead of throwing as DecimalConverter::fromSql does, so that the
// caller can name the table and column. On failure out keeps its old value.
bool readDecimal(std::string_view utf8, tl::Decimal &out)
{
    std::optional<tl::Decimal> parsed = tl::Decimal::tryParse(utf8);
    if (!parsed)
        return false;
    out = std::move(*parsed);
    return true;
}
bool readDecimal(const Statement &st, int at, tl::Decimal &out)
{
    return readDecimal(st.columnUtf8(at), out);
}

template<class T, class... Types> constexpr bool isOneOf = (std::is_same_v<T, Types> || ...);
// The types stored as integers, for which NULL shows up as 0. A double is not among them and is
// asked for NULL separately below.
template<class T> constexpr bool readsAsInteger = isOneOf<T, std::int64_t, bool, QDateTime, QDate>;

// A column that may not hold NULL. A NULL reads as 0 or as no text, so its
// storage class is asked only for those values, not for every column of
// every row.
template<class T>
void readInto(const Statement &st, const TableDescription &table, const RowLayout &layout, int column, T &out)
{
    const int at = layoutColumn(table, layout, column);
    if constexpr (readsAsInteger<T>) {
        const std::int64_t stored = st.columnInt64(at);
        // A stored 5 passes without a second call; a 0 costs one isNull, which lets a real zero or
        // false through and rejects NULL.
        if (stored == 0 && st.isNull(at))
            failMapping(table, column, "NULL in the column");
        if constexpr (std::is_same_v<T, std::int64_t>)
            out = stored;
        else if constexpr (std::is_same_v<T, bool>)
            out = stored != 0;
        else if constexpr (std::is_same_v<T, QDateTime>)
            out = timestampOfSeconds(stored);
        else
            out = CalendarDayConverter::fromSql(stored);
    } else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, tl::Decimal>) {
        const std::string_view utf8 = st.columnUtf8(at);
        // A missing pointer alone does not fail the row: isNull decides, so an empty text handed
        // over without data still passes.
        if (!utf8.data() && st.isNull(at))
            failMapping(table, column, "NULL in the column");
        if constexpr (std::is_same_v<T, QString>) {
            // fromUtf8 copies the bytes, so the row's text does not depend on the statement's view
            // afterwards.
            out = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        } else if (!readDecimal(utf8, out)) {
            failMapping(table, column, "no decimal number in the column");
        }
    } else {
        // Of the readValue types only double comes here; it is asked for NULL each time, before
        // the value is read.
        if (st.isNull(at))
            failMapping(table, column, "NULL in the column");
        readValue(st, at, out);
    }
}

// The more specialised overload for columns that may hold NULL. NULL empties out, so a reused row
// keeps nothing from an earlier read; a column missing from the result still fails.
template<class T>
void readInto(const Statement &st, const TableDescription &table, const RowLayout &layout, int column,
    std::optional<T> &out)
{
    const int at = resultColumn(st, table, layout, column, true);
    if (at < 0) {
        out.reset();
        return;
    }
    T value {};
    // Decimal has no readValue overload, since its parse can fail and the error must name the
    // column.
    if constexpr (std::is_same_v<T, tl::Decimal>) {
        if (!readDecimal(st, at, value))
            failMapping(table, column, "no decimal number in the column");
    } else {
        readValue(st, at, value);
    }
    out = std::move(value);
}

// The wrapper types are filled through a std::optional, so NULL and unreadable values are handled
// in the one overload above.
template<class T>
void readInto(const Statement &st, const TableDescription &table, const RowLayout &layout, int column,
    OutOfLine<T> &out)
{
    std::optional<T> value;
    readInto(st, table, layout, column, value);
    out = std::move(value);
}
template<class T>
void readInto(const Statement &st, const TableDescription &table, const RowLayout &layout, int column,
    InlineOptional<T> &out)
{
    std::optional<T> value;
    readInto(st, table, layout, column, value);
    out = std::move(value);
}

// storedOf serves the column maps and bindStored the direct inserts. A value must be stored alike
// by both, so a change to one mapping belongs in the other too.
Value storedOf(std::int64_t v)
{
    return Value(v);
}
Value storedOf(const QString &v)
{
    return Value(v);
}
Value storedOf(double v)
{
    return Value(v);
}
Value storedOf(bool v)
{
    return Value(v ? 1 : 0);
}
Value storedOf(const QDateTime &v)
{
    // Moments are stored in seconds, the unit that timestampOfSeconds reads back, while jsonOf
    // gives milliseconds.
    return Value(timestampSeconds(v));
}
Value storedOf(const tl::Decimal &v)
{
    // Throws FormatFailure when the amount has more than Decimal::kMaxParsedDigits digits, so a
    // longer text does not get into a column map.
    return Value(DecimalConverter::toSql(v));
}
Value storedOf(const QDate &v)
{
    return Value(CalendarDayConverter::toSql(v));
}
// An empty optional becomes a default Value, so a present null still sets its column. The
// overloads for plain types must stand above this template: for a type such as std::int64_t the
// call inside finds only functions declared before it.
template<class T> Value storedOf(const std::optional<T> &v)
{
    return v ? storedOf(*v) : Value();
}

// A stored value bound without a Value in between.
void bindStored(Statement &st, int i, std::int64_t v)
{
    st.bindInt64(i, v);
}
void bindStored(Statement &st, int i, const QString &v)
{
    st.bindText(i, v);
}
void bindStored(Statement &st, int i, double v)
{
    st.bindDouble(i, v);
}
void bindStored(Statement &st, int i, bool v)
{
    st.bindInt64(i, v ? 1 : 0);
}
void bindStored(Statement &st, int i, const QDateTime &v)
{
    st.bindInt64(i, timestampSeconds(v));
}
void bindStored(Statement &st, int i, const tl::Decimal &v)
{
    // Nearly every stored amount is a short text written here at once; such
    // a text is far inside the digit bound that toSqlText checks.
    std::array<char, 64> text;
    // A length of 0 sends the amount the slower way through toSqlText, which checks the digits and
    // may throw. The array is not initialised, so only its first length characters may be used.
    if (const std::size_t length = tl::writeDecimalText(v, text))
        st.bindUtf8(i, std::string_view(text.data(), length));
    else
        st.bindUtf8(i, DecimalConverter::toSqlText(v));
}
void bindStored(Statement &st, int i, const QDate &v)
{
    st.bindInt64(i, CalendarDayConverter::toSql(v));
}
// NULL is bound rather than skipped: the column is part of the statement, and the caller has
// already used up the index for it.
template<class T> void bindStored(Statement &st, int i, const std::optional<T> &v)
{
    if (v)
        bindStored(st, i, *v);
    else
        st.bindNull(i);
}


// The length bounds of a text column, as the integrity check words them.
void checkLength(InsertCheck &check, const ColumnDescription &col, const QString &text)
{
    // A negative bound means there is none, and the limits themselves are allowed: with 1 and 50,
    // a size of 0 gives the first message, 51 the second, and 1 to 50 pass. QString counts UTF-16
    // units, so a character outside the basic plane counts as two.
    if (col.minLength >= 0 && text.size() < col.minLength)
        check.report.append(
            {col.fieldName, QStringLiteral("Must at least be %1 characters long.").arg(col.minLength)});
    else if (col.maxLength >= 0 && text.size() > col.maxLength)
        check.report.append(
            {col.fieldName, QStringLiteral("Must at most be %1 characters long.").arg(col.maxLength)});
}
// Types other than text pass unchecked, and so does a null in an optional text column: the bounds
// apply only to text that is there.
template<class T> void checkValue(InsertCheck &check, const ColumnDescription &col, const T &value)
{
    if constexpr (std::is_same_v<T, QString>)
        checkLength(check, col, value);
    else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        if (value)
            checkLength(check, col, *value);
    }
}

template<class T> void checkInsert(InsertCheck &check, int column, const std::optional<T> &field)
{
    const ColumnDescription &col = check.table.columns[column];
    // Decimal and day columns stay outside the check, as for any write.
    if (col.hasConverter())
        return;
    if (!field) {
        // Without reportMissing an absent required field is passed over here, while the texts that
        // are present are still measured below.
        if (check.reportMissing && col.presence == Presence::required)
            check.report.append({col.fieldName, QString::fromUtf16(integrity::required)});
        return;
    }
    // Only text can be wrong here: the field types cannot hold a null where
    // the column refuses one.
    if (col.minLength >= 0 || col.maxLength >= 0)
        checkValue(check, col, *field);
}

JsonValue jsonOf(std::int64_t v)
{
    return v;
}
JsonValue jsonOf(const QString &v)
{
    return v;
}
JsonValue jsonOf(double v)
{
    return v;
}
JsonValue jsonOf(bool v)
{
    return v;
}
// Stays a Decimal here; toJsonText turns it into quoted text, so the digits do not pass through a
// double.
JsonValue jsonOf(const tl::Decimal &v)
{
    return v;
}
JsonValue jsonOf(const QDateTime &v)
{
    // JSON carries milliseconds where the database holds seconds: a stored 1700000000 goes out as
    // 1700000000000.
    return static_cast<std::int64_t>(v.toMSecsSinceEpoch());
}
JsonValue jsonOf(const QDate &v)
{
    // The local midnight of the day, as the row holds it.
    return static_cast<std::int64_t>(tl::localMidnightOf(v).toMSecsSinceEpoch());
}
// A null column becomes a default JsonValue instead of being left out, which keeps the keys of a
// row's JSON the same whatever it holds.
template<class T> JsonValue jsonOf(const std::optional<T> &v)
{
    return v ? jsonOf(*v) : JsonValue();
}
template<class T> JsonValue jsonOf(const OutOfLine<T> &v)
{
    return v ? jsonOf(*v) : JsonValue();
}
template<class T> JsonValue jsonOf(const InlineOptional<T> &v)
{
    return v ? jsonOf(*v) : JsonValue();
}

QString textOf(std::int64_t v)
{
    return QString::number(v);
}
QString textOf(const QString &v)
{
    return v;
}
QString textOf(double v)
{
    // Gives the shortest digits that read back as the same double, so 0.1 prints as 0.1.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
QString textOf(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
QString textOf(const tl::Decimal &v)
{
    return v.toString();
}
QString textOf(const QDateTime &v)
{
    // Converted to local time for reading, so the same instant can print differently on two
    // machines, unlike its JSON form.
    return v.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
QString textOf(const QDate &v)
{
    // A day has no time zone to convert; the fixed midnight only gives it the look of a date-time,
    // as in 2024-03-05 00:00:00.000.
    return v.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}
// A text field holding the word null prints the same as an empty one, so the output cannot be read
// back without loss.
template<class T> QString textOf(const std::optional<T> &v)
{
    return v ? textOf(*v) : QStringLiteral("null");
}
template<class T> QString textOf(const OutOfLine<T> &v)
{
    return v ? textOf(*v) : QStringLiteral("null");
}
template<class T> QString textOf(const InlineOptional<T> &v)
{
    return v ? textOf(*v) : QStringLiteral("null");
}

// Equal values must give equal hashes, so an overload may use only what the type's equality
// compares.
std::size_t hashOf(std::int64_t v)
{
    return qHash(v);
}
std::size_t hashOf(const QString &v)
{
    return qHash(v);
}
std::size_t hashOf(double v)
{
    return v == 0.0 ? 0 : qHash(v); // 0.0 == -0.0
}
std::size_t hashOf(bool v)
{
    return v ? 1231 : 1237;
}
std::size_t hashOf(const tl::Decimal &v)
{
    return v.hash();
}
std::size_t hashOf(const QDateTime &v)
{
    // QDateTime compares by instant, so hashing the instant gives equal results for equal moments
    // held in different time zones.
    return qHash(v.toMSecsSinceEpoch());
}
std::size_t hashOf(const QDate &v)
{
    return qHash(v.toJulianDay());
}
// Empty hashes to the same fixed number in all three wrappers, so the kind of wrapper a column
// uses does not change the row's hash.
template<class T> std::size_t hashOf(const std::optional<T> &v)
{
    return v ? hashOf(*v) : std::size_t(0x9e3779b9);
}
template<class T> std::size_t hashOf(const OutOfLine<T> &v)
{
    return v ? hashOf(*v) : std::size_t(0x9e3779b9);
}
template<class T> std::size_t hashOf(const InlineOptional<T> &v)
{
    return v ? hashOf(*v) : std::size_t(0x9e3779b9);
}

FieldValue plainFieldValue(std::int64_t v)
{
    return v;
}
FieldValue plainFieldValue(const QString &v)
{
    return v;
}
FieldValue plainFieldValue(double v)
{
    return v;
}
FieldValue plainFieldValue(bool v)
{
    return v;
}
FieldValue plainFieldValue(const tl::Decimal &v)
{
    return v;
}
FieldValue plainFieldValue(const QDateTime &v)
{
    return v;
}
FieldValue plainFieldValue(const QDate &v)
{
    return v;
}
// The wrapper is taken off on the way: FieldValue gets the bare value or, for null, stays in its
// default state.
template<class T> FieldValue plainFieldValue(const std::optional<T> &v)
{
    return v ? plainFieldValue(*v) : FieldValue();
}
template<class T> FieldValue plainFieldValue(const OutOfLine<T> &v)
{
    return v ? plainFieldValue(*v) : FieldValue();
}
template<class T> FieldValue plainFieldValue(const InlineOptional<T> &v)
{
    return v ? plainFieldValue(*v) : FieldValue();
}

// Each entry starts with ", "; the text form drops the first one.
void appendNamed(QString &out, QLatin1StringView name, const QString &value)
{
    // This separator is two characters long and textForm cuts exactly two, so they must change
    // together.
    out += QStringLiteral(", ");
    out += name;
    out += QStringLiteral(": ");
    out += value;
}

} // namespace

// In the companion functions the outer std::optional says whether the field is given, and T may
// itself be an optional that says null. That makes three states for putPresent: no entry, an entry
// with an empty Value, and an entry with a value. combineHash shifts the running seed into each
// step, so the same values in another order generally give another hash.
#define TL_DEFINE_FIELD_OPS(T)                                                                               \
    void readField(                                                                                          \
        const Statement &st, const TableDescription &table, const RowLayout &layout, int column, T &out)     \
    {                                                                                                        \
        readInto(st, table, layout, column, out);                                                            \
    }                                                                                                        \
    void appendJson(JsonForm &out, QLatin1StringView name, const T &value)                                   \
    {                                                                                                        \
        out.append({QString(name), jsonOf(value)});                                                          \
    }                                                                                                        \
    void appendText(QString &out, QLatin1StringView name, const T &value)                                    \
    {                                                                                                        \
        appendNamed(out, name, textOf(value));                                                               \
    }                                                                                                        \
    void combineHash(std::size_t &seed, const T &value)                                                      \
    {                                                                                                        \
        seed ^= hashOf(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);                           \
    }                                                                                                        \
    FieldValue fieldValueOf(const T &value)                                                                  \
    {                                                                                                        \
        return plainFieldValue(value);                                                                       \
    }                                                                                                        \
    void putPresent(ColumnMap &out, const QString &column, const std::optional<T> &field)                    \
    {                                                                                                        \
        if (field) {                                                                                         \
            /* Built in place: a temporary would be moved and destroyed. */                                  \
            ColumnAssignment &assignment = out.emplaceBack();                                                \
            assignment.column = column;                                                                      \
            assignment.value.emplace<Value>(storedOf(*field));                                               \
        }                                                                                                    \
    }                                                                                                        \
    void appendCompanionText(QString &out, QLatin1StringView name, const std::optional<T> &field)            \
    {                                                                                                        \
        appendNamed(out, name, field ? textOf(*field) : QStringLiteral("absent"));                           \
    }                                                                                                        \
    std::optional<FieldValue> presentValueOf(const std::optional<T> &field)                                  \
    {                                                                                                        \
        return field ? std::optional<FieldValue>(plainFieldValue(*field)) : std::nullopt;                    \
    }                                                                                                        \
    void checkInsertField(InsertCheck &check, int column, const std::optional<T> &field)                     \
    {                                                                                                        \
        checkInsert(check, column, field);                                                                   \
    }                                                                                                        \
    void bindStoredField(Statement &st, int index, const T &value)                                           \
    {                                                                                                        \
        bindStored(st, index, value);                                                                        \
    }

// A newly listed type needs its overloads above first. Wrapper types used only by rows go through
// the second macro, which leaves out the companion functions; a type in both lists would be
// defined twice.
TL_FIELD_TYPES(TL_DEFINE_FIELD_OPS)
#undef TL_DEFINE_FIELD_OPS

#define TL_DEFINE_ROW_FIELD_OPS(T)                                                                           \
    void readField(                                                                                          \
        const Statement &st, const TableDescription &table, const RowLayout &layout, int column, T &out)     \
    {                                                                                                        \
        readInto(st, table, layout, column, out);                                                            \
    }                                                                                                        \
    void appendJson(JsonForm &out, QLatin1StringView name, const T &value)                                   \
    {                                                                                                        \
        out.append({QString(name), jsonOf(value)});                                                          \
    }                                                                                                        \
    void appendText(QString &out, QLatin1StringView name, const T &value)                                    \
    {                                                                                                        \
        appendNamed(out, name, textOf(value));                                                               \
    }                                                                                                        \
    void combineHash(std::size_t &seed, const T &value)                                                      \
    {                                                                                                        \
        seed ^= hashOf(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);                           \
    }                                                                                                        \
    FieldValue fieldValueOf(const T &value)                                                                  \
    {                                                                                                        \
        return plainFieldValue(value);                                                                       \
    }

TL_OUT_OF_LINE_FIELD_TYPES(TL_DEFINE_ROW_FIELD_OPS)
#undef TL_DEFINE_ROW_FIELD_OPS

void bindClientDefault(InsertBind &bind, int column)
{
    // insertCompanion calls this only for an absent column whose bit is set in
    // clientDefaultColumns. The index moves on only where a value is bound, which keeps it in step
    // with the statement's parameters.
    switch (bind.table.description().columns[column].clientDefault) {
    case ClientDefault::none:
        return;
    case ClientDefault::newUid:
        bind.statement.bindText(bind.index++, tl::newUid());
        return;
    case ClientDefault::now:
        // The clock is read at the first such column and kept in bind, so two time columns of one
        // row get the same second.
        if (!bind.now)
            bind.now = bind.table.nowSeconds();
        bind.statement.bindInt64(bind.index++, *bind.now);
        return;
    }
}

QString textForm(QLatin1StringView typeName, const QString &entries)
{
    QString out = typeName;
    out += u'(';
    // From ", id: 7, name: x" this leaves "id: 7, name: x". Without entries the result is the type
    // name with an empty pair of brackets, as mid(2) of an empty view is empty.
    out += QStringView(entries).mid(2);
    out += u')';
    return out;
}

} // namespace tl::db::detail
