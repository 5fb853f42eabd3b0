// The table descriptions, expanded from the descriptions in tables.h.
#include "tl_schema/table.h"
#include "tl_schema/tables.h"

#include <initializer_list>
#include <stdexcept>
#include <type_traits>

namespace tl::db {

namespace {

// The vocabulary of the descriptions' Default, Extra, key, integrity and
// alias slots.
namespace build {

// A column's default is either SQL text for the DEFAULT clause or a value the client fills in.
// Either one counts as a default in makeColumn, but only the client kind sets a bit in
// clientDefaultColumns.
struct ColumnDefault {
    std::optional<QString> sql;
    ClientDefault client = ClientDefault::none;
};
const ColumnDefault noDefault {};
const ColumnDefault newUid {std::nullopt, ClientDefault::newUid};
const ColumnDefault now {std::nullopt, ClientDefault::now};

// Turns a C++ value into the SQL literal for a DEFAULT clause; the client default stays none.
template<class T> ColumnDefault sqlDefault(T value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return {value ? QStringLiteral("1") : QStringLiteral("0")};
    } else if constexpr (std::is_integral_v<T>) {
        // The cast sends all integer types through one overload wide enough for values such as the
        // tags color 4287137928, which exceeds a signed 32-bit integer.
        return {QString::number(static_cast<long long>(value))};
    } else if constexpr (std::is_floating_point_v<T>) {
        // Seventeen significant digits are enough to read the same double back. The 'g' format
        // drops a zero fraction, so 150.0 arrives here as "150" and needs the suffix added below;
        // a number with an exponent is left as it is.
        QString text = QString::number(value, 'g', 17);
        if (!text.contains(u'.') && !text.contains(u'e'))
            text += QStringLiteral(".0"); // a real keeps its fraction: 150.0
        return {text};
    } else {
        // Text becomes a quoted SQL literal with inner quotes doubled: it's turns into 'it''s',
        // and an empty string into ''. Decimal columns take this path too, hence DEFAULT '0' in
        // quotes.
        QString text = QString::fromUtf8(value);
        text.replace(u'\'', QStringLiteral("''"));
        return {u'\'' + text + u'\''};
    }
}

// Optional additions to a column. An empty string or -1 means not set, and the helpers below each
// fill one kind of addition and leave the others unset.
struct Extra {
    QString references;
    QString columnName;
    int minLength = -1;
    int maxLength = -1;
};
const Extra noExtra {};
// Takes the SQL name of the parent table; makeColumn points the reference at that table's id
// column.
Extra references(const char *table)
{
    return {QString::fromUtf8(table), {}, -1, -1};
}
Extra columnName(const char *name)
{
    return {{}, QString::fromUtf8(name), -1, -1};
}
Extra lengthBetween(int min, int max)
{
    return {{}, {}, min, max};
}

struct KeyDescription {
    QList<QString> fields; // empty: the auto-increment id
};
const KeyDescription idKey {};
// The names are field names as spelled in the row type, not SQL names, because setKey looks them
// up with indexOfField. Their order becomes the key's column order.
template<class... Names> KeyDescription keyOf(Names... names)
{
    return {{QString::fromUtf8(names)...}};
}

constexpr IntegrityMode checked = IntegrityMode::checked;
constexpr IntegrityMode noInsertMode = IntegrityMode::noInsertMode;
constexpr IntegrityMode unchecked = IntegrityMode::unchecked;
constexpr bool withAlias = true;
constexpr bool noAlias = false;

} // namespace build

// Puts an underscore before each capital and lowers it; digits get no separator. So divideBy100
// gives divide_by100 and week52Low gives week52_low. A leading capital would produce a leading
// underscore.
QString snakeCase(QLatin1StringView field)
{
    QString out;
    out.reserve(field.size() + 4);
    for (char c : field) {
        if (c >= 'A' && c <= 'Z') {
            out += u'_';
            out += QLatin1Char(char(c - 'A' + 'a'));
        } else {
            out += QLatin1Char(c);
        }
    }
    return out;
}

// A contradictory description ends in an exception while the list is being built, so it surfaces
// at the first use of tableDescriptions rather than in a later statement.
[[noreturn]] void badDescription(const QString &table, const QString &what)
{
    throw std::logic_error((table + QStringLiteral(": ") + what).toStdString());
}

// Builds one column and rejects contradictory slots. The table name serves only the error
// messages.
ColumnDescription makeColumn(const QString &table, const char *field, ColumnKind kind, Presence presence,
    const build::ColumnDefault &dflt, const build::Extra &extra)
{
    ColumnDescription c;
    c.fieldName = QString::fromLatin1(field);
    // An explicit column name replaces the derived one entirely; fieldName keeps the C++ spelling
    // either way, and key lookups depend on that.
    c.sqlName = extra.columnName.isEmpty() ? snakeCase(QLatin1StringView(field)) : extra.columnName;
    c.kind = kind;
    c.presence = presence;
    c.sqlDefault = dflt.sql;
    c.clientDefault = dflt.client;
    c.minLength = extra.minLength;
    c.maxLength = extra.maxLength;

    const bool hasDefault = dflt.sql || dflt.client != ClientDefault::none;
    if (presence == Presence::required && hasDefault)
        badDescription(table, c.fieldName + QStringLiteral(" is required but has a default"));
    // Only required columns enter requiredColumns in setInsertMasks. A NOT NULL column without any
    // default would therefore go unmarked when an insert leaves it out.
    if (presence == Presence::notNull && !hasDefault)
        badDescription(
            table, c.fieldName + QStringLiteral(" is NOT NULL without a default: make it Required"));
    if (presence == Presence::key && (kind != ColumnKind::integer || hasDefault))
        badDescription(table, c.fieldName + QStringLiteral(" is a key but not a plain integer"));

    // A column carries at most one constraint, and the first match wins: key, then flag check,
    // then reference. A flag named is_closed gets CHECK ("is_closed" IN (0, 1)).
    if (presence == Presence::key)
        c.constraint = QStringLiteral("PRIMARY KEY AUTOINCREMENT");
    else if (kind == ColumnKind::flag)
        c.constraint = QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(c.sqlName);
    else if (!extra.references.isEmpty())
        c.constraint = QStringLiteral("REFERENCES %1 (id)").arg(extra.references);
    return c;
}

// Resolves the key to column indexes, so the table's columns must already be filled in. The order
// of the fields is kept.
void setKey(TableDescription &t, const build::KeyDescription &key)
{
    if (key.fields.isEmpty()) {
        const int id = t.indexOfField(u"id");
        // A column called id is not enough; it must also be the auto-increment key, otherwise the
        // table has to name its key fields.
        if (id < 0 || !t.columns[id].isAutoIncrementKey())
            badDescription(t.sqlName, QStringLiteral("has no id column for its key"));
        t.key = {id};
        return;
    }
    for (const QString &field : key.fields) {
        const int at = t.indexOfField(field);
        if (at < 0)
            badDescription(t.sqlName, QStringLiteral("key names no column ") + field);
        t.key.append(at);
    }
}

// Decimal and day columns stay outside the check, as for any write.
void setInsertMasks(TableDescription &t)
{
    // Bit 63 stands for the row id of the tables keyed by text.
    if (t.columns.size() > 63)
        badDescription(t.sqlName, QStringLiteral("has more columns than an insert can mark"));
    for (int c = 0; c < t.columns.size(); ++c) {
        const ColumnDescription &col = t.columns[c];
        // The column's index is its bit number, so column order and masks belong together. The one
        // is widened before the shift because an int could not reach the higher bits.
        const quint64 bit = quint64(1) << c;
        // Set before the converter test, so a converted column with a client default is still
        // marked; the required and length masks below leave it out.
        if (col.clientDefault != ClientDefault::none)
            t.clientDefaultColumns |= bit;
        if (col.hasConverter())
            continue;
        if (col.presence == Presence::required)
            t.requiredColumns |= bit;
        // One bound is enough to mark the column, since -1 on the other side means unbounded.
        if (col.minLength >= 0 || col.maxLength >= 0)
            t.lengthBoundColumns |= bit;
    }
}

// Expands the table list twice over: once per table, and within that once per column. List
// position is the declaration order, which the registry relies on when it pairs descriptions with
// table objects.
QList<TableDescription> buildDescriptions()
{
    using namespace build;
    QList<TableDescription> descriptions;
    descriptions.reserve(34);

// Appends to the local t of the enclosing table block. The field's own token becomes fieldName, so
// renaming a field also changes its derived SQL name.
#define TL_DESCRIBE_COLUMN(field, K, P, D, E)                                                                \
    t.columns.append(makeColumn(t.sqlName, #field, kinds::K::kind, presence::P::value, D, E));
// The order inside the block matters: sqlName comes first because errors quote it, and the columns
// come before setKey and setInsertMasks, which both read them.
#define TL_DESCRIBE_TABLE(                                                                                   \
    Plural, Row, accessor, sqlName_, COLUMNS, KEY, INTEGRITY, ALIAS, FORM, COPY, EXTRA)                      \
    {                                                                                                        \
        TableDescription t;                                                                                  \
        t.sqlName = QString::fromUtf8(sqlName_);                                                             \
        t.rowTypeName = QStringLiteral(#Row);                                                                \
        t.companionName = hasCompanion_##FORM ? QStringLiteral(#Plural "Companion") : QString();             \
        COLUMNS(TL_DESCRIBE_COLUMN)                                                                          \
        setKey(t, KEY);                                                                                      \
        t.integrity = INTEGRITY;                                                                             \
        t.hasAlias = ALIAS;                                                                                  \
        setInsertMasks(t);                                                                                   \
        descriptions.append(std::move(t));                                                                   \
    }
    // The FORM slot is pasted onto hasCompanion_ to pick one of these constants, so a new form
    // needs a constant here or the expansion does not compile.
    constexpr bool hasCompanion_InsertForm = true;
    constexpr bool hasCompanion_PlainForm = true;
    constexpr bool hasCompanion_NoCompanion = false;

    TL_SCHEMA_TABLES(TL_DESCRIBE_TABLE)

#undef TL_DESCRIBE_TABLE
#undef TL_DESCRIBE_COLUMN
    return descriptions;
}

} // namespace

// Built on the first call and kept for the rest of the program, so references to its entries stay
// valid. If building throws, the next call tries again.
const QList<TableDescription> &tableDescriptions()
{
    static const QList<TableDescription> descriptions = buildDescriptions();
    return descriptions;
}

int TableDescription::indexOfSqlName(QStringView name) const
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].sqlName == name)
            return i;
    }
    return -1;
}

// Compares the C++ field name exactly, case included, and returns -1 when no column matches.
int TableDescription::indexOfField(QStringView name) const
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].fieldName == name)
            return i;
    }
    return -1;
}

} // namespace tl::db
