#pragma once

#include "tl_schema/companions.h"
#include "tl_schema/rows.h"
#include "tl_schema/table.h"
#include "tl_schema/tables.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class Statement;

// The typed writes of a table with a companion.
template<class Companion> class CompanionTable : public Table {
public:
    using Table::Table;

    // Checks, fills client defaults and inserts; the new row's id.
    std::int64_t insert(const Companion &values) const { return values.insertInto(*this); }
    // Checks and writes the present fields to the rows matching `where`.
    std::int64_t update(
        const Companion &values, const QString &where, const QList<Value> &whereArgs = {}) const
    {
        return updateColumns(
            values.toColumns(), [&values] { return values.toString(); }, where, whereArgs);
    }
    // Inserts; on a conflict of the key writes the present non-key fields of
    // the same values instead.
    std::int64_t upsert(const Companion &values) const
    {
        const ColumnMap columns = values.toColumns();
        return upsertColumns(
            columns, conflictUpdateFromExcluded(columns), [&values] { return values.toString(); });
    }
    // Inserts; on a conflict of the key writes `onConflict`, checked as an
    // update.
    std::int64_t upsert(const Companion &values, const Companion &onConflict) const
    {
        return upsertColumns(
            values.toColumns(), onConflict.toColumns(), [&values] { return values.toString(); });
    }
};

// One class per table (`AccountsTable`, ...): the generic definition plus a
// column accessor per field and the mapping of a result row to the row type;
// where the table has a companion, the typed writes of CompanionTable.
// clang-format off
#define TL_COLUMN_INDEX(field, ...) field,
#define TL_COLUMN_ACCESSOR(field, ...) \
    [[nodiscard]] const Column &field() const { return columnAt(Index::field); }

#define TL_TABLE_BASE_InsertForm(Plural) CompanionTable<Plural##Companion>
#define TL_TABLE_BASE_PlainForm(Plural) CompanionTable<Plural##Companion>
#define TL_TABLE_BASE_NoCompanion(Plural) Table

#define TL_DECLARE_TABLE_CLASS(Plural, Row_, accessor, sqlName_, COLUMNS, key, integrity, alias, FORM, COPY, EXTRA) \
    class Plural##Table final : public TL_TABLE_BASE_##FORM(Plural) { \
    public: \
        using Row = Row_; \
        struct Index { \
            enum : int { COLUMNS(TL_COLUMN_INDEX) kColumnCount }; \
        }; \
        explicit Plural##Table(TableRegistry *registry, std::optional<QString> alias = std::nullopt); \
        /* The same table under another name (the upsert's "excluded", a */ \
        /* rebuild's temporary copy); its columns are qualified by it. */ \
        [[nodiscard]] Plural##Table createAlias(const QString &alias) const; \
        COLUMNS(TL_COLUMN_ACCESSOR) \
        /* The row at the statement's current step; throws FormatFailure for */ \
        /* a NULL in a column that may not hold one or an unreadable decimal. */ \
        [[nodiscard]] Row map(const Statement &statement, const RowLayout &layout) const; \
    private: \
        using Base = TL_TABLE_BASE_##FORM(Plural); \
    };
// clang-format on

TL_SCHEMA_TABLES(TL_DECLARE_TABLE_CLASS)

#undef TL_DECLARE_TABLE_CLASS
#undef TL_TABLE_BASE_InsertForm
#undef TL_TABLE_BASE_PlainForm
#undef TL_TABLE_BASE_NoCompanion
#undef TL_COLUMN_ACCESSOR
#undef TL_COLUMN_INDEX

} // namespace tl::db
