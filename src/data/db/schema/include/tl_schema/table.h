#pragma once

#include "tl_core/failure.h"
#include "tl_schema/column_kinds.h"
#include "tl_schema/column_map.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tl::db {

class TableRegistry;
class Connection;
class Statement;

enum class ClientDefault : std::uint8_t { none, newUid, now };

// How a table's writes are checked before they reach SQLite.
enum class IntegrityMode : std::uint8_t {
    checked, // values checked; an insert reports missing required columns
    noInsertMode, // values checked; nothing is ever reported missing
    unchecked, // written only by the table owner's own statements
};

// One column of the schema, as its table's description gives it.
struct ColumnDescription {
    QString sqlName;
    QString fieldName;
    ColumnKind kind = ColumnKind::integer;
    Presence presence = Presence::nullable;
    std::optional<QString> sqlDefault; // the literal, as written after DEFAULT
    ClientDefault clientDefault = ClientDefault::none;
    QString constraint; // written after the type: PRIMARY KEY..., REFERENCES..., CHECK...
    int minLength = -1; // the additional length check, in UTF-16 code units
    int maxLength = -1;

    [[nodiscard]] bool nullable() const noexcept { return presence == Presence::nullable; }
    [[nodiscard]] bool isAutoIncrementKey() const noexcept { return presence == Presence::key; }
    // Decimal and day columns pass through a converter and stay outside the
    // integrity check.
    [[nodiscard]] bool hasConverter() const noexcept
    {
        return kind == ColumnKind::decimal || kind == ColumnKind::day;
    }
    // `"name" TYPE NULL|NOT NULL [DEFAULT x] [constraint]`, as in CREATE TABLE.
    [[nodiscard]] QString definitionSql() const;
};

// One table of the schema.
struct TableDescription {
    QString sqlName;
    QString rowTypeName;
    QString companionName; // empty for the tables without a companion
    QList<ColumnDescription> columns;
    QList<int> key; // column indexes, in key order
    IntegrityMode integrity = IntegrityMode::checked;
    bool hasAlias = true;
    // Bit c stands for column c. A direct insert reads from these which
    // columns it writes and whether a row needs the field-by-field check.
    quint64 clientDefaultColumns = 0; // filled by the client when absent
    quint64 requiredColumns = 0; // reported when absent, by checked tables
    quint64 lengthBoundColumns = 0; // texts with a length bound

    [[nodiscard]] int indexOfSqlName(QStringView sqlName) const;
    [[nodiscard]] int indexOfField(QStringView fieldName) const;
};

// A failing field of an integrity check.
struct IntegrityProblem {
    QString field;
    QString message;
    bool operator==(const IntegrityProblem &) const = default;
};
using IntegrityReport = QList<IntegrityProblem>;

// A write that its table's integrity check refused; nothing was written.
class IntegrityFailure : public Failure {
public:
    IntegrityFailure(const QString &valuesText, IntegrityReport report);
    [[nodiscard]] const IntegrityReport &report() const noexcept { return m_report; }

private:
    IntegrityReport m_report;
};

// A column object of one table definition: its description and the qualifier that
// every reference to it carries (the definition's aliased name).
// Gives the text form of the values of a write; asked only for a refusal.
using ValuesText = std::function<QString()>;

class Column {
public:
    Column(const ColumnDescription &description, const QString &qualifier)
        : m_description(&description)
        , m_qualifier(qualifier)
    {
    }

    [[nodiscard]] const ColumnDescription &description() const noexcept { return *m_description; }
    [[nodiscard]] const QString &sqlName() const noexcept { return m_description->sqlName; }
    [[nodiscard]] const QString &fieldName() const noexcept { return m_description->fieldName; }
    [[nodiscard]] const QString &qualifier() const noexcept { return m_qualifier; }
    // `"qualifier"."sql_name"`, for use in statements.
    [[nodiscard]] QString qualifiedSql() const;

private:
    const ColumnDescription *m_description;
    QString m_qualifier;
};

// Where the values of a row sit in a result: the result column of each of
// the table's columns, resolved once per statement.
struct RowLayout {
    QList<int> columnIndexes;
};

// A table definition: one table of the schema, attached to a table registry
// and optionally under an alias. Created by the registry on the first use of
// its accessor and kept for the registry's life; immutable once built, so any
// number of statements may share it. Lives on its registry's thread.
class Table {
public:
    // `registry` may be null for a definition used only for its SQL text.
    Table(const TableDescription &description, TableRegistry *registry,
        std::optional<QString> alias = std::nullopt);
    Table(Table &&) noexcept;
    ~Table();

    [[nodiscard]] const TableDescription &description() const noexcept { return *m_description; }
    [[nodiscard]] const QString &sqlName() const noexcept { return m_description->sqlName; }
    [[nodiscard]] const std::optional<QString> &alias() const noexcept { return m_alias; }
    [[nodiscard]] const QString &aliasedName() const noexcept { return m_aliasedName; }
    [[nodiscard]] const QList<Column> &columns() const noexcept { return m_columns; }
    // The key columns, in key order.
    [[nodiscard]] QList<const Column *> primaryKey() const;
    // nullptr when the table has no such column.
    [[nodiscard]] const Column *columnBySqlName(QStringView sqlName) const;
    [[nodiscard]] const Column &columnAt(int index) const { return m_columns.at(index); }
    [[nodiscard]] TableRegistry *registry() const noexcept { return m_registry; }

    // CREATE TABLE IF NOT EXISTS for this definition's aliased name.
    [[nodiscard]] QString createTableSql() const;
    // `"table"."c1", "table"."c2", ...`: every column, qualified.
    [[nodiscard]] const QString &selectListSql() const noexcept { return m_selectListSql; }
    // "SELECT <every column> FROM table [clause]" prepared with `args` bound
    // to its ?-parameters; its rows map with plainLayout().
    [[nodiscard]] Statement prepareSelect(const QString &clause = {}, const QList<Value> &args = {}) const;
    // The same select with the nullable columns named in `unread` given as
    // NULL: a list that never looks at them makes no value of theirs.
    [[nodiscard]] Statement prepareSelectWithout(
        const QStringList &unread, const QString &clause = {}, const QList<Value> &args = {}) const;
    // How many rows that select gives, to size a list before it is filled.
    [[nodiscard]] std::int64_t countSelect(const QString &clause = {}, const QList<Value> &args = {}) const;

    // The failing fields of the values about to be written, in column order;
    // empty when they may be written.
    [[nodiscard]] IntegrityReport checkIntegrity(const ColumnMap &values, bool inserting) const;

    // Where each column of this table sits in a statement's result, by
    // result column name behind an optional prefix ("prefix.column"). A
    // missing column is recorded as -1 and fails the mapping of a row.
    [[nodiscard]] RowLayout layoutOf(const Statement &statement, QStringView prefix = {}) const;
    // The identity layout of a select that lists selectListSql() first.
    [[nodiscard]] RowLayout plainLayout(int firstColumn = 0) const;

    // --- writes through the definition (on the database's connection) ---
    // The values with client defaults filled in for the columns they do not
    // carry, in column order: what an insert writes.
    [[nodiscard]] ColumnMap withClientDefaults(const ColumnMap &values) const;
    // Checks, fills client defaults and inserts; gives the new
    // row's id (its rowid for text-keyed tables). `valuesText` names the
    // values in a refusal.
    std::int64_t insertColumns(const ColumnMap &values, const ValuesText &valuesText) const;
    // Checks and updates the rows matching `where` (SQL with ?-parameters
    // bound from `whereArgs`); gives the number of rows changed.
    std::int64_t updateColumns(const ColumnMap &values, const ValuesText &valuesText, const QString &where,
        const QList<Value> &whereArgs) const;
    // Inserts, or on a conflict of the key updates with `onConflict` (which
    // may refer to the proposed row through excluded()); checks both.
    std::int64_t upsertColumns(
        const ColumnMap &values, const ColumnMap &onConflict, const ValuesText &valuesText) const;

    // The direct insert of a companion, which binds its fields straight
    // into the statement: the cached insert for the columns in `signature`
    // (bit n: column n is written; bit 63: the rowid, bound last), and its
    // run, which gives the new row's id.
    [[nodiscard]] Statement prepareInsert(quint64 signature) const;
    std::int64_t runInsert(Statement &statement) const;
    // The cached insert for `signature`, kept leased from one direct insert
    // to the next while they write the same columns: a bulk insert neither
    // looks it up nor hands it back per row. Every parameter is bound anew
    // each time; a failed insert lets it go (dropHeldInsert).
    [[nodiscard]] Statement &heldInsert(quint64 signature) const;
    void dropHeldInsert() const noexcept;
    // The `now` client default: the registry clock's time in stored form.
    [[nodiscard]] std::int64_t nowSeconds() const;

    // `"c" = "excluded"."c"` for each non-key column of the values: an
    // upsert's conflict update that writes the proposed row's values.
    [[nodiscard]] ColumnMap conflictUpdateFromExcluded(const ColumnMap &values) const;

    // The statement texts the writes use.
    [[nodiscard]] QString insertSql(const ColumnMap &values) const;
    [[nodiscard]] QString updateSql(const ColumnMap &values, const QString &where) const;
    [[nodiscard]] QString upsertSql(const ColumnMap &values, const ColumnMap &onConflict) const;

protected:
    [[nodiscard]] Connection &connection() const;

private:
    [[nodiscard]] Statement prepareBound(const std::string &sql, const QList<Value> &args) const;
    void refuseIfFailing(const ColumnMap &values, bool inserting, const ValuesText &valuesText) const;

    const TableDescription *m_description;
    TableRegistry *m_registry;
    std::optional<QString> m_alias;
    QString m_aliasedName;
    QList<Column> m_columns;
    QString m_selectListSql;
    // "SELECT <every column> FROM table", the head of prepareSelect.
    std::string m_selectSql;
    // Insert statements by the set of columns they write (a signature as for
    // prepareInsert); the same few sets recur, and building the text per row
    // would cost more than the insert.
    mutable QHash<quint64, std::string> m_insertSql;
    mutable std::unique_ptr<Statement> m_heldInsert;
    mutable quint64 m_heldSignature = 0;
};

// The description of every table, in declaration order; built once on first use.
[[nodiscard]] const QList<TableDescription> &tableDescriptions();

// The messages of the integrity check.
namespace integrity {
inline constexpr char16_t required[] = u"This value was required, but isn't present";
inline constexpr char16_t notNullable[]
    = u"This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.";
} // namespace integrity

} // namespace tl::db
