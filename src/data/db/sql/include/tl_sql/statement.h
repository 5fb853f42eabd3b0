#pragma once

#include "tl_sql/value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct sqlite3_stmt;

namespace tl::db {

class Connection;

// An entry of a connection's statement cache (internal to the layer).
struct CachedStatement {
    sqlite3_stmt *stmt = nullptr;
    bool inUse = false;
    std::uint64_t lastUse = 0;
};

// A prepared statement leased from its connection. Values are always bound,
// never pasted into the SQL text. Parameter indexes count from 1 (SQLite's
// rule); column indexes from 0.
//
// Move-only. On destruction a cached statement is reset, its bindings are
// cleared and it goes back to the connection's cache. A statement must not
// outlive its connection and lives on the connection's thread.
class Statement {
public:
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // --- binding ---------------------------------------------------------
    Statement &bindNull(int index);
    Statement &bindInt64(int index, qint64 value);
    Statement &bindDouble(int index, double value);
    // Text is encoded to UTF-8 on the stack for short texts and copied by
    // SQLite, so the argument need not outlive the call.
    Statement &bindText(int index, QStringView text);
    Statement &bindUtf8(int index, std::string_view utf8);
    Statement &bindBlob(int index, QByteArrayView blob);
    Statement &bind(int index, const Value &value);

    Statement &bind(int index, std::nullptr_t) { return bindNull(index); }
    Statement &bind(int index, std::nullopt_t) { return bindNull(index); }
    Statement &bind(int index, double value) { return bindDouble(index, value); }
    Statement &bind(int index, QStringView text) { return bindText(index, text); }
    Statement &bind(int index, const QString &text) { return bindText(index, text); }
    Statement &bind(int index, const QByteArray &blob) { return bindBlob(index, blob); }
    template<std::integral I>
    requires(!std::same_as<I, bool>) Statement &bind(int index, I value)
    {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(qint64))
            checkUnsignedFits(static_cast<unsigned long long>(value));
        return bindInt64(index, static_cast<qint64>(value));
    }
    template<class T> Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }
    // Any other optional (a row's field kept in less room): NULL when empty.
    template<class O>
    requires requires(const O &o) {
        typename O::value_type;
        { o.has_value() } -> std::same_as<bool>;
        *o;
    } Statement &bind(int index, const O &value)
    {
        return value.has_value() ? bind(index, *value) : bindNull(index);
    }
    Statement &bind(int index, bool) = delete;
    Statement &bind(int index, const char *) = delete;

    // Named parameters (":name", "@name", "$name", with the prefix).
    template<class V> Statement &bind(std::string_view name, V &&value)
    {
        return bind(parameterIndex(name), std::forward<V>(value));
    }

    // Binds values to parameters 1..n in order.
    Statement &bindAll(std::span<const Value> values);

    [[nodiscard]] int parameterCount() const;
    // The index of a named parameter; std::invalid_argument when the
    // statement has no such parameter.
    [[nodiscard]] int parameterIndex(std::string_view name) const;

    // --- running ---------------------------------------------------------
    // Advances to the next row: true when a row is ready, false when done
    // (the statement is then reset, ready for new bindings). Throws SqlFailure
    // when SQLite refuses.
    bool step();
    // Steps until done (for writes and statements whose rows are ignored).
    void execute();
    // Rewinds for another run; the bindings stay.
    void reset();
    void clearBindings();

    // --- reading the current row ----------------------------------------
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] ValueKind columnKind(int column) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] qint64 columnInt64(int column) const;
    [[nodiscard]] double columnDouble(int column) const;
    [[nodiscard]] QString columnText(int column) const;
    // The column's UTF-8 bytes without a copy; valid until the next step,
    // reset or read of the same column in another form.
    [[nodiscard]] std::string_view columnUtf8(int column) const;
    [[nodiscard]] QByteArray columnBlob(int column) const;
    // The blob's bytes without a copy; same lifetime as columnUtf8.
    [[nodiscard]] QByteArrayView columnBlobView(int column) const;
    [[nodiscard]] Value columnValue(int column) const;
    // Null-aware reads: std::nullopt for NULL.
    [[nodiscard]] std::optional<qint64> columnOptionalInt64(int column) const;
    [[nodiscard]] std::optional<double> columnOptionalDouble(int column) const;
    [[nodiscard]] std::optional<QString> columnOptionalText(int column) const;

    // The SQL text as prepared.
    [[nodiscard]] std::string_view sql() const;

private:
    friend class Connection;
    Statement(Connection &connection, sqlite3_stmt *stmt, CachedStatement *cached) noexcept;
    void release() noexcept;
    void checkBind(int rc, int index) const;
    void checkColumn(int column) const;
    [[noreturn]] void fail(int rc) const;
    static void checkUnsignedFits(unsigned long long value);

    Connection *m_connection = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    CachedStatement *m_cached = nullptr; // null when the statement is not cached
    int m_rowColumns = 0; // columns of the current row, 0 between rows
};

} // namespace tl::db
