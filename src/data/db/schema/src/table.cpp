// What every table definition does, driven by its description: the CREATE TABLE
// text, the integrity check, and inserts, updates and upserts with client
// defaults.
#include "tl_schema/table.h"

#include "tl_core/message_ids.h"

#include "tl_core/ids/uid.h"
#include "tl_core/time/clock.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

#include <QLoggingCategory>
#include <QVarLengthArray>

#include <algorithm>
#include <stdexcept>

namespace tl::db {

namespace {

Q_LOGGING_CATEGORY(lcTable, "Table")

QString quoted(QStringView identifier)
{
    // Quotes an SQL identifier. A quote inside the name is doubled, as SQL requires, so a"b
    // becomes "a""b" and cannot end the identifier early. The reserve covers the two outer quotes;
    // doubled ones may make the string grow.
    QString out;
    out.reserve(identifier.size() + 2);
    out += u'"';
    for (QChar c : identifier) {
        if (c == u'"')
            out += u'"';
        out += c;
    }
    out += u'"';
    return out;
}

QLatin1StringView sqlType(ColumnKind kind)
{
    // A decimal is declared TEXT so that SQLite's column affinity leaves its digits as written
    // instead of turning them into a binary float. Flags, timestamps and days share the INTEGER
    // return below the switch.
    switch (kind) {
    case ColumnKind::text:
    case ColumnKind::decimal:
        return QLatin1StringView("TEXT");
    case ColumnKind::real:
        return QLatin1StringView("REAL");
    case ColumnKind::integer:
    case ColumnKind::flag:
    case ColumnKind::timestamp:
    case ColumnKind::day:
        break;
    }
    return QLatin1StringView("INTEGER");
}

// SQLite's implicit row id. Values may carry it beside the described columns, so the code that
// matches, writes and binds columns treats it separately, after the others.
const QString kRowid = QStringLiteral("rowid");

// For each column of the table, the position of its value in `values`, or
// -1 when the values do not carry it. Values built by a companion come in
// column order, so the walk is linear for them.
using Carried = QVarLengthArray<int, 32>;

// Column maps from companions share the descriptions' name strings, so most
// matches are found by identity.
bool sameName(const QString &a, const QString &b)
{
    // A shared data pointer proves equal text only together with an equal length; with different
    // pointers the characters are compared.
    return a.constData() == b.constData() ? a.size() == b.size() : a == b;
}

Carried matchColumns(const TableDescription &description, const ColumnMap &values)
{
    // Tries a single pass first, with a cursor that moves on only when the value under it names
    // the current column. For columns a, b, c and values a, c this gives 0, -1, 1. Values c, a
    // match only c before the columns run out, so the count falls short and the lookup below
    // starts over.
    Carried at(description.columns.size(), -1);
    int matched = 0;
    int cursor = 0;
    for (int c = 0; c < description.columns.size() && cursor < values.size(); ++c) {
        if (sameName(values[cursor].column, description.columns[c].sqlName)) {
            at[c] = cursor++;
            ++matched;
        }
    }
    // The single pass takes a row id only as the last value: with anything after it, the sum stays
    // below the number of values.
    const bool withRowid = cursor < values.size() && values[cursor].column == kRowid;
    if (matched + (withRowid ? 1 : 0) == values.size())
        return at;
    // Out of order or unknown names: look each one up.
    std::fill(at.begin(), at.end(), -1);
    // This path accepts the values in any order, at the price of a lookup by name for each. An
    // unknown column name throws rather than being dropped.
    for (int v = 0; v < values.size(); ++v) {
        const QString &name = values[v].column;
        const int c = description.indexOfSqlName(name);
        if (c >= 0) {
            // A column named twice ends up here, because the single pass uses each column at most
            // once and so cannot account for the second value.
            if (at[c] >= 0)
                throw std::invalid_argument("values name column " + name.toStdString() + " twice");
            at[c] = v;
        } else if (name != kRowid || description.columns.value(0).isAutoIncrementKey()) {
            throw std::invalid_argument(
                "table " + description.sqlName.toStdString() + " has no column " + name.toStdString());
        }
    }
    return at;
}

IntegrityReport checkMatched(
    const TableDescription &description, const ColumnMap &values, const Carried &at, bool inserting)
{
    // Expects `at` to come from matchColumns for these same values, since its entries index into
    // them. Problems are collected in column order rather than stopping at the first, so the
    // caller can show them together.
    IntegrityReport report;
    if (description.integrity == IntegrityMode::unchecked)
        return report;
    // An update may leave columns out, so absent required ones count only for an insert, and only
    // in the mode that is fully checked.
    const bool reportMissing = inserting && description.integrity == IntegrityMode::checked;
    for (int c = 0; c < description.columns.size(); ++c) {
        const ColumnDescription &col = description.columns[c];
        // Columns with a converter skip the whole check, the one for absence included.
        if (col.hasConverter())
            continue;
        if (at[c] < 0) {
            if (reportMissing && col.presence == Presence::required)
                report.append({col.fieldName, QString::fromUtf16(integrity::required)});
            continue;
        }
        const Value *v = std::get_if<Value>(&values[at[c]].value);
        if (!v)
            continue; // an SQL expression is accepted as it stands
        // Null in a nullable column ends the check here, so the length limits apply only to text
        // that is present.
        if (v->isNull()) {
            if (!col.nullable())
                report.append({col.fieldName, QString::fromUtf16(integrity::notNullable)});
            continue;
        }
        // A negative limit means no limit, and both limits are inclusive. With a minimum of 1 and
        // a maximum of 50, empty text is reported, 50 passes and 51 is reported. The size counts
        // UTF-16 units, so a character outside the basic plane counts as two.
        if (const QString *text = v->ifText()) {
            if (col.minLength >= 0 && text->size() < col.minLength)
                report.append({col.fieldName,
                    QStringLiteral("Must at least be %1 characters long.").arg(col.minLength)});
            else if (col.maxLength >= 0 && text->size() > col.maxLength)
                report.append({col.fieldName,
                    QStringLiteral("Must at most be %1 characters long.").arg(col.maxLength)});
        }
    }
    return report;
}

QString problemsText(const QString &valuesText, const IntegrityReport &report)
{
    // One line per problem follows the heading, such as "• name: Must at least be 1 characters
    // long."
    QString text
        = QStringLiteral("Sorry, ") + valuesText + QStringLiteral(" cannot be used for that because: \n");
    for (const IntegrityProblem &p : report)
        text += QStringLiteral("• ") + p.field + QStringLiteral(": ") + p.message + u'\n';
    return text;
}

void bindValues(Statement &st, int &index, const ColumnMap &values)
{
    // Expressions are skipped because appendValueSql wrote them into the text without a parameter;
    // counting them would shift each later value. The index is advanced in place, so a following
    // call or loop carries on at the next free parameter.
    for (const ColumnAssignment &a : values) {
        if (const Value *v = std::get_if<Value>(&a.value))
            st.bind(index++, *v);
    }
}

void appendValueSql(QString &sql, const ColumnAssignment &a)
{
    // Expression text goes in verbatim, so it must already be valid SQL with its identifiers
    // quoted. Other values become a parameter that bindValues or the insert loop fills in the same
    // order.
    if (const SqlExpression *e = std::get_if<SqlExpression>(&a.value))
        sql += e->sql;
    else
        sql += u'?';
}

void appendSetList(QString &sql, const ColumnMap &values)
{
    // Writes text such as "name" = ?, "count" = "count" + 1. An empty map would leave SET with
    // nothing after it, so updateColumns and upsertColumns turn one away before they get here.
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += quoted(values[i].column);
        sql += QStringLiteral(" = ");
        appendValueSql(sql, values[i]);
    }
}

} // namespace

// --- descriptions, columns, failures ----------------------------------------------

QString ColumnDescription::definitionSql() const
{
    // Gives for instance "name" TEXT NOT NULL DEFAULT 'x'. The default and the constraint are
    // appended as raw SQL, so a text default must bring its own quotes.
    QString sql = quoted(sqlName);
    sql += u' ';
    sql += sqlType(kind);
    sql += nullable() ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
    if (sqlDefault) {
        sql += QStringLiteral(" DEFAULT ");
        sql += *sqlDefault;
    }
    if (!constraint.isEmpty()) {
        sql += u' ';
        sql += constraint;
    }
    return sql;
}

// The message is built from the report in the base initializer, which runs before the member takes
// the report over by move.
IntegrityFailure::IntegrityFailure(const QString &valuesText, IntegrityReport report)
    : Failure(FailureReason::database, msg::storeIntegrity(), problemsText(valuesText, report))
    , m_report(std::move(report))
{
}

QString Column::qualifiedSql() const
{
    // The qualifier given by the constructor is the alias, or the table's own name without one.
    return quoted(m_qualifier) + u'.' + quoted(m_description->sqlName);
}

QString describeColumnMap(const ColumnMap &columns)
{
    // Text for messages, not SQL: strings stand without quotes and blobs are not printed. Two
    // values give "(name: Food, position: 3)", an empty map "()".
    QStringList parts;
    for (const ColumnAssignment &a : columns) {
        QString value;
        if (const SqlExpression *e = std::get_if<SqlExpression>(&a.value)) {
            value = e->sql;
        } else {
            const Value &v = std::get<Value>(a.value);
            switch (v.kind()) {
            case ValueKind::null:
                value = QStringLiteral("null");
                break;
            case ValueKind::integer:
                value = QString::number(v.toInt64());
                break;
            case ValueKind::real:
                value = QString::number(v.toDouble());
                break;
            case ValueKind::text:
                value = v.toText();
                break;
            case ValueKind::blob:
                value = QStringLiteral("<blob>");
                break;
            }
        }
        parts.append(a.column + QStringLiteral(": ") + value);
    }
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + u')';
}

// --- the definition --------------------------------------------------------

Table::Table(const TableDescription &description, TableRegistry *registry, std::optional<QString> alias)
    : m_description(&description)
    , m_registry(registry)
    , m_alias(std::move(alias))
    , m_aliasedName(m_alias ? *m_alias : description.sqlName)
{
    // The columns are qualified with the aliased name and listed in declaration order. plainLayout
    // relies on that order when it maps result columns by position.
    m_columns.reserve(description.columns.size());
    for (const ColumnDescription &c : description.columns)
        m_columns.append(Column(c, m_aliasedName));
    for (int i = 0; i < m_columns.size(); ++i) {
        if (i > 0)
            m_selectListSql += QStringLiteral(", ");
        m_selectListSql += m_columns[i].qualifiedSql();
    }
    m_selectSql
        = (QStringLiteral("SELECT ") + m_selectListSql + QStringLiteral(" FROM ") + quoted(m_aliasedName))
              .toStdString();
}

Table::Table(Table &&) noexcept = default;

// A held insert goes back to its connection's cache here, before the
// registry closes the connection.
Table::~Table() = default;

QList<const Column *> Table::primaryKey() const
{
    // The pointers refer to this table's own column list and must not outlive it. They come in the
    // order of the key, and a table without a key gives an empty list.
    QList<const Column *> out;
    for (int i : m_description->key)
        out.append(&m_columns[i]);
    return out;
}

const Column *Table::columnBySqlName(QStringView name) const
{
    // An unknown name gives a null pointer, which the caller has to test.
    const int at = m_description->indexOfSqlName(name);
    return at < 0 ? nullptr : &m_columns[at];
}

std::int64_t Table::nowSeconds() const
{
    // A definition may exist without a registry, to describe a table or build its SQL; only the
    // clock and the connection need one.
    if (!m_registry)
        throw std::logic_error("table definition without a registry has no clock");
    return timestampSeconds(m_registry->clock().now());
}

Connection &Table::connection() const
{
    if (!m_registry)
        throw std::logic_error("table definition without a registry cannot run statements");
    return m_registry->connection();
}

QString Table::createTableSql() const
{
    QString sql
        = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(m_aliasedName) + QStringLiteral(" (");
    // SQLite accepts AUTOINCREMENT only within a column's own PRIMARY KEY constraint, and refuses
    // a second primary key. One such column therefore suppresses the table-level clause below.
    bool autoIncrement = false;
    for (int i = 0; i < m_description->columns.size(); ++i) {
        const ColumnDescription &c = m_description->columns[i];
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += c.definitionSql();
        autoIncrement = autoIncrement || c.isAutoIncrementKey();
    }
    // A key of columns 0 and 2 named a and c adds , PRIMARY KEY ("a", "c"), in key order rather
    // than column order.
    if (!autoIncrement && !m_description->key.isEmpty()) {
        sql += QStringLiteral(", PRIMARY KEY (");
        for (int k = 0; k < m_description->key.size(); ++k) {
            if (k > 0)
                sql += QStringLiteral(", ");
            sql += quoted(m_description->columns[m_description->key[k]].sqlName);
        }
        sql += u')';
    }
    sql += QStringLiteral(");");
    return sql;
}

Statement Table::prepareSelect(const QString &clause, const QList<Value> &args) const
{
    // A small read of a few rows (a watched list's patch) would otherwise
    // spend more on this text than on the rows.
    std::string sql = m_selectSql;
    if (!clause.isEmpty())
        sql += ' ' + clause.toStdString();
    return prepareBound(sql, args);
}

Statement Table::prepareSelectWithout(
    const QStringList &unread, const QString &clause, const QList<Value> &args) const
{
    // An unread column is replaced by a literal NULL instead of being dropped, so the columns
    // after it keep their positions and a layout by position still fits.
    QString list;
    for (const Column &c : m_columns) {
        if (!list.isEmpty())
            list += QStringLiteral(", ");
        if (!unread.contains(c.sqlName())) {
            list += c.qualifiedSql();
            continue;
        }
        // The row will hold null for this column, which a column declared as not nullable has no
        // way to represent.
        if (!c.description().nullable())
            throw std::logic_error("only a nullable column can be left unread");
        list += QStringLiteral("NULL");
    }
    QString sql = QStringLiteral("SELECT ") + list + QStringLiteral(" FROM ") + quoted(m_aliasedName);
    if (!clause.isEmpty())
        sql += u' ' + clause;
    return prepareBound(sql.toStdString(), args);
}

namespace {

// Whether every page of the file fits the connection's page cache.
bool fitsPageCache(Connection &db)
{
    const auto value = [&](const char *pragma) {
        Statement statement = db.prepare(pragma);
        return statement.step() ? statement.columnInt64(0) : 0;
    };
    const qint64 cache = value("PRAGMA cache_size");
    // Negative sizes are KiB; positive ones pages.
    const qint64 cachePages = cache >= 0 ? cache : -cache * 1024 / std::max<qint64>(value("PRAGMA page_size"), 1);
    return value("PRAGMA page_count") <= cachePages;
}

} // namespace

std::int64_t Table::countSelect(const QString &clause, const QList<Value> &args) const
{
    // A whole-table select reads every page of the table: where they all stay
    // in the cache, its count walks those same pages, rather than a smaller
    // index whose pages the select never reads and which would then stay in
    // memory beside them. A file larger than the cache has its table pages
    // read again by the select, and the index is the cheaper count.
    QString sql = QStringLiteral("SELECT count(*) FROM ") + quoted(m_aliasedName);
    if (clause.isEmpty() && fitsPageCache(connection()))
        sql += QStringLiteral(" NOT INDEXED");
    // The clause goes inside a subquery so that LIMIT and GROUP BY act before the counting. With
    // LIMIT 10 on 50 rows this gives 10; placed directly after count(*), the limit would apply to
    // the single result row and give 50.
    if (!clause.isEmpty())
        sql = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + quoted(m_aliasedName) + u' ' + clause
            + u')';
    Statement statement = prepareBound(sql.toStdString(), args);
    return statement.step() ? statement.columnInt64(0) : 0;
}

Statement Table::prepareBound(const std::string &sql, const QList<Value> &args) const
{
    // SQLite numbers parameters from 1, so args[0] fills the first one.
    Statement statement = connection().prepare(sql);
    for (int i = 0; i < args.size(); ++i)
        statement.bind(i + 1, args[i]);
    return statement;
}

IntegrityReport Table::checkIntegrity(const ColumnMap &values, bool inserting) const
{
    // Returns before the names are matched, so for an unchecked table this call does not throw on
    // an unknown or repeated column.
    if (m_description->integrity == IntegrityMode::unchecked)
        return {};
    return checkMatched(*m_description, values, matchColumns(*m_description, values), inserting);
}

RowLayout Table::layoutOf(const Statement &statement, QStringView prefix) const
{
    // Finds columns by result name, for selects whose order is not the table's own.
    const int count = statement.columnCount();
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(statement.columnName(i));
    RowLayout layout;
    layout.columnIndexes.reserve(m_description->columns.size());
    // With the prefix t1, column id is looked up as "t1.id". A column missing from the result gets
    // -1, and the first of several equal names wins.
    const QString lead = prefix.isEmpty() ? QString() : prefix.toString() + u'.';
    for (const ColumnDescription &c : m_description->columns)
        layout.columnIndexes.append(static_cast<int>(names.indexOf(lead + c.sqlName)));
    return layout;
}

RowLayout Table::plainLayout(int firstColumn) const
{
    // For selects that list the table's columns in declaration order. With firstColumn 3, a table
    // of three columns gets 3, 4, 5, which is how one of several joined tables can be read.
    RowLayout layout;
    layout.columnIndexes.reserve(m_description->columns.size());
    for (int i = 0; i < m_description->columns.size(); ++i)
        layout.columnIndexes.append(firstColumn + i);
    return layout;
}

ColumnMap Table::withClientDefaults(const ColumnMap &values) const
{
    // Returns the values in column order whatever order they came in. A column that is neither
    // carried nor has a client default stays out, so the INSERT does not name it and the database
    // applies its own default. insertColumns binds in this same order.
    const Carried at = matchColumns(*m_description, values);
    ColumnMap out;
    out.reserve(m_description->columns.size() + 1);
    for (int c = 0; c < m_description->columns.size(); ++c) {
        const ColumnDescription &col = m_description->columns[c];
        if (at[c] >= 0) {
            out.append(values[at[c]]);
        } else if (col.clientDefault == ClientDefault::newUid) {
            out.append(ColumnAssignment {col.sqlName, Value(tl::newUid())});
        } else if (col.clientDefault == ClientDefault::now) {
            out.append(ColumnAssignment {col.sqlName, Value(nowSeconds())});
        }
    }
    // The row id goes last, where insertColumns binds it and prepareInsert names it.
    for (const ColumnAssignment &a : values) {
        if (a.column == kRowid)
            out.append(a);
    }
    return out;
}

void Table::refuseIfFailing(const ColumnMap &values, bool inserting, const ValuesText &valuesText) const
{
    // valuesText is called only on failure, so a passing write does not pay for building the
    // description.
    IntegrityReport report = checkIntegrity(values, inserting);
    if (!report.isEmpty())
        throw IntegrityFailure(valuesText(), std::move(report));
}

QString Table::insertSql(const ColumnMap &values) const
{
    // An empty column list is not valid SQL in SQLite, hence DEFAULT VALUES for an empty map.
    // Names and values are written by two loops over the same map, which keeps them paired by
    // position.
    QString sql = QStringLiteral("INSERT INTO ") + quoted(m_description->sqlName);
    if (values.isEmpty())
        return sql + QStringLiteral(" DEFAULT VALUES");
    sql += QStringLiteral(" (");
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += quoted(values[i].column);
    }
    sql += QStringLiteral(") VALUES (");
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        appendValueSql(sql, values[i]);
    }
    sql += u')';
    return sql;
}

QString Table::updateSql(const ColumnMap &values, const QString &where) const
{
    // An empty condition leaves out WHERE, and the statement then changes every row of the table.
    QString sql = QStringLiteral("UPDATE ") + quoted(m_description->sqlName) + QStringLiteral(" SET ");
    appendSetList(sql, values);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return sql;
}

QString Table::upsertSql(const ColumnMap &values, const ColumnMap &onConflict) const
{
    // The conflict target is the primary key. The parameters of the insert come first and those of
    // the SET list after them, so the values must be bound in that order.
    QString sql = insertSql(values) + QStringLiteral(" ON CONFLICT(");
    for (int k = 0; k < m_description->key.size(); ++k) {
        if (k > 0)
            sql += QStringLiteral(", ");
        sql += quoted(m_description->columns[m_description->key[k]].sqlName);
    }
    sql += QStringLiteral(") DO UPDATE SET ");
    appendSetList(sql, onConflict);
    return sql;
}

ColumnMap Table::conflictUpdateFromExcluded(const ColumnMap &values) const
{
    // Builds assignments that take over the row whose insert met the conflict, which SQLite calls
    // excluded: "name" = "excluded"."name". Key columns are left out because they already agree,
    // and columns absent from the values keep what the stored row has.
    const Carried at = matchColumns(*m_description, values);
    ColumnMap out;
    for (int c = 0; c < m_description->columns.size(); ++c) {
        if (at[c] < 0 || m_description->key.contains(c))
            continue;
        const QString &name = m_description->columns[c].sqlName;
        ColumnAssignment assignment {name, Value()};
        assignment.value.emplace<SqlExpression>(
            SqlExpression {QStringLiteral("\"excluded\".") + quoted(name)});
        out.append(std::move(assignment));
    }
    return out;
}

std::int64_t Table::insertColumns(const ColumnMap &values, const ValuesText &valuesText) const
{
    // Matched once, and the result serves the check, the signature and the binding below.
    const Carried at = matchColumns(*m_description, values);
    IntegrityReport report = checkMatched(*m_description, values, at, true);
    if (!report.isEmpty())
        throw IntegrityFailure(valuesText(), std::move(report));

    // The columns written: those carried, and those with a client default.
    quint64 signature = 0;
    // The signature records only which columns are written, not their SQL. An insert with an
    // expression has text of its own, so caching it would hand that expression to later inserts of
    // the same columns.
    bool cacheable = true;
    // For columns id (new uid), name and note, and values that carry only name, bits 0 and 1 are
    // set and the signature is 3.
    for (int c = 0; c < m_description->columns.size(); ++c) {
        if (at[c] >= 0 || m_description->columns[c].clientDefault != ClientDefault::none)
            signature |= quint64(1) << c;
        if (at[c] >= 0 && std::holds_alternative<SqlExpression>(values[at[c]].value))
            cacheable = false;
    }
    const bool withRowid = std::any_of(
        values.begin(), values.end(), [](const ColumnAssignment &a) { return a.column == kRowid; });
    // Bit 63 is taken by the row id, so the scheme needs column positions below 63.
    if (withRowid)
        signature |= quint64(1) << 63;

    Connection &db = connection();
    std::string uncached;
    std::string &sql = cacheable ? m_insertSql[signature] : uncached;
    // Empty text marks a signature not seen before, or an insert that is not cached. Only the
    // columns and their order matter here: any uid or time made by withClientDefaults is discarded
    // with its map, and fresh ones are bound below.
    if (sql.empty())
        sql = insertSql(withClientDefaults(values)).toStdString();
    // The same text as the direct insert's: let a held one go back, or the
    // lease below would compile a copy of its own.
    if (cacheable && m_heldSignature == signature)
        dropHeldInsert();
    Statement st = db.prepare(sql);
    int index = 1;
    // Must visit the columns just as withClientDefaults does, because the parameters are filled
    // purely by position. An expression uses no parameter and leaves the index alone.
    for (int c = 0; c < m_description->columns.size(); ++c) {
        if (at[c] >= 0) {
            if (const Value *v = std::get_if<Value>(&values[at[c]].value))
                st.bind(index++, *v);
        } else if (m_description->columns[c].clientDefault == ClientDefault::newUid) {
            st.bind(index++, tl::newUid());
        } else if (m_description->columns[c].clientDefault == ClientDefault::now) {
            st.bind(index++, nowSeconds());
        }
    }
    for (const ColumnAssignment &a : values) {
        if (a.column == kRowid)
            st.bind(index++, std::get<Value>(a.value));
    }
    st.execute();
    // Read straight after the insert, since another insert on this connection would replace it.
    return db.lastInsertRowId();
}

Statement Table::prepareInsert(quint64 signature) const
{
    // Shares its cache of texts with insertColumns under the same signatures, so both must give
    // the same columns in the same order.
    std::string &sql = m_insertSql[signature];
    if (sql.empty()) {
        // The same text insertSql() gives for these columns, every value a
        // parameter.
        QString names;
        QString params;
        const auto add = [&](const QString &name) {
            if (!names.isEmpty()) {
                names += QStringLiteral(", ");
                params += QStringLiteral(", ");
            }
            names += quoted(name);
            params += u'?';
        };
        // Signature 5 has bits 0 and 2 set, so the first and third columns are named and two
        // parameters written. The caller binds them in ascending bit order, with the row id last.
        for (int c = 0; c < m_description->columns.size(); ++c) {
            if (signature & (quint64(1) << c))
                add(m_description->columns[c].sqlName);
        }
        if (signature & (quint64(1) << 63))
            add(kRowid);
        sql = (QStringLiteral("INSERT INTO ") + quoted(m_description->sqlName)
            + (names.isEmpty() ? QStringLiteral(" DEFAULT VALUES")
                               : QStringLiteral(" (") + names + QStringLiteral(") VALUES (") + params + u')'))
                  .toStdString();
    }
    return connection().prepare(sql);
}

Statement &Table::heldInsert(quint64 signature) const
{
    // Keeps one prepared insert, so a run of rows with the same columns is compiled once. The
    // returned reference ends when a different signature is asked for or the held insert is
    // dropped.
    if (!m_heldInsert || m_heldSignature != signature) {
        // The old statement is released before the next one is prepared. If preparing throws,
        // nothing is held, and the next call prepares again whatever signature is still recorded.
        m_heldInsert.reset();
        m_heldInsert = std::make_unique<Statement>(prepareInsert(signature));
        m_heldSignature = signature;
    }
    return *m_heldInsert;
}

void Table::dropHeldInsert() const noexcept
{
    // The recorded signature may stay, because heldInsert tests the pointer first. Dropping when
    // nothing is held does nothing.
    m_heldInsert.reset();
}

std::int64_t Table::runInsert(Statement &statement) const
{
    // The statement must have all its parameters bound and belong to this table's connection,
    // which is the one asked for the new row id.
    statement.execute();
    return connection().lastInsertRowId();
}

std::int64_t Table::updateColumns(const ColumnMap &values, const ValuesText &valuesText, const QString &where,
    const QList<Value> &whereArgs) const
{
    // Checked as an update, so absent columns are not reported. This comes before the test for an
    // empty map, which then changes nothing and returns 0.
    refuseIfFailing(values, false, valuesText);
    if (values.isEmpty())
        return 0;
    Connection &db = connection();
    Statement st = db.prepare(updateSql(values, where).toStdString());
    int index = 1;
    // The arguments of the condition continue after the SET values: with two values and one
    // argument they are parameters 1, 2 and 3. The condition should use a plain ?, as ?1 would
    // refer to the first SET value.
    bindValues(st, index, values);
    for (const Value &arg : whereArgs)
        st.bind(index++, arg);
    st.execute();
    // The number of rows the update changed; 0 means the condition matched none.
    return db.changes();
}

std::int64_t Table::upsertColumns(
    const ColumnMap &values, const ColumnMap &onConflict, const ValuesText &valuesText) const
{
    if (!m_description->hasAlias)
        throw std::logic_error("table " + m_description->sqlName.toStdString() + " is never upserted");
    // Without these, the SQL would end up with an empty conflict target or an empty SET list.
    if (m_description->key.isEmpty() || onConflict.isEmpty())
        throw std::invalid_argument("an upsert needs a key and values for the conflict");
    refuseIfFailing(values, true, valuesText);
    // When both arguments are the same map, it has just passed the stricter insert check. A
    // separate conflict map is checked as an update, since it may leave out required columns, and
    // the message describes that map instead.
    if (&onConflict != &values)
        refuseIfFailing(onConflict, false, [&onConflict] { return describeColumnMap(onConflict); });
    // Defaults are filled in for the insert side only. On a conflict just the columns in
    // onConflict change, so an existing row does not get a new uid or time from here.
    const ColumnMap full = withClientDefaults(values);
    Connection &db = connection();
    Statement st = db.prepare(upsertSql(full, onConflict).toStdString());
    int index = 1;
    // One index runs through both calls: three insert values and two conflict values take
    // parameters 1 to 3 and 4 to 5.
    bindValues(st, index, full);
    bindValues(st, index, onConflict);
    st.execute();
    return db.lastInsertRowId();
}

void reportUnreadableRow(const Table &table, const Statement &statement, const RowLayout &layout,
    const std::exception &failure, QList<UnreadableRow> *skipped)
{
    // Reads the key as raw text from the current result row, without the typed field readers, so
    // the statement must still stand on the row that failed. A key column missing from the result
    // or the layout shows as "?", so a two-part key may read "a1,?".
    QStringList key;
    for (const int column : table.description().key) {
        const int at = layout.columnIndexes.value(column, -1);
        key.append(at < 0 ? QStringLiteral("?") : statement.columnText(at));
    }
    UnreadableRow row {table.sqlName(), key.join(u','), QString::fromUtf8(failure.what())};
    qCWarning(lcTable).noquote() << "left out an unreadable row of" << row.table << "with key" << row.key
                                 << "-" << row.reason;
    // The list is optional; without one the row is only logged. The log line comes first because
    // the append moves the row's strings away.
    if (skipped)
        skipped->append(std::move(row));
}

} // namespace tl::db
