/*
 * Wraps one prepared SQLite statement in a move-only handle that gives it back to its Connection's
 * cache or finalizes it. Callers bind parameters from index 1, call step() until it returns false,
 * and read columns from index 0 while a row is current. An index out of range surfaces as a
 * standard exception, while other SQLite errors go through Connection::fail(). The Connection is
 * told through statementEnded() when a run finishes, fails, is reset or is released, so it must
 * outlive the handle.
 */
#include "tl_sql/statement.h"

#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"

#include <QStringEncoder>
#include <QVarLengthArray>

#include <sqlite3.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace tl::db {

Statement::Statement(Connection &connection, sqlite3_stmt *stmt, CachedStatement *cached) noexcept
    : m_connection(&connection)
    , m_stmt(stmt)
    , m_cached(cached)
{
}

Statement::Statement(Statement &&other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_cached(std::exchange(other.m_cached, nullptr))
    , m_rowColumns(std::exchange(other.m_rowColumns, 0))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    // Assigning to itself must do nothing: release() would give up the very statement that is to
    // be kept.
    if (this != &other) {
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_cached = std::exchange(other.m_cached, nullptr);
        m_rowColumns = std::exchange(other.m_rowColumns, 0);
    }
    return *this;
}

Statement::~Statement()
{
    release();
}

// A null m_stmt means nothing is owned, so moved-from and already released handles pass through
// here without effect.
void Statement::release() noexcept
{
    if (!m_stmt)
        return;
    if (m_cached)
        m_connection->returnStatement(m_cached);
    else
        sqlite3_finalize(m_stmt);
    m_connection->statementEnded(true);
    m_stmt = nullptr;
    m_cached = nullptr;
    m_connection = nullptr;
}

void Statement::fail(int rc) const
{
    m_connection->fail(rc);
}

void Statement::checkBind(int rc, int index) const
{
    if (rc == SQLITE_OK)
        return;
    // SQLite counts parameters from 1: with three of them, index 4 gives "outside 1..3".
    if (rc == SQLITE_RANGE)
        throw std::invalid_argument("Statement::bind: parameter index " + std::to_string(index)
            + " is outside 1.." + std::to_string(parameterCount()));
    if (rc == SQLITE_MISUSE)
        throw std::logic_error("Statement::bind: the statement is between rows; reset it first");
    fail(rc);
}

void Statement::checkColumn(int column) const
{
    // The cast turns -1 into 4294967295, so one comparison rejects both ends. With no current row
    // m_rowColumns is 0 and the check falls through to the statement's own column count, which
    // lets columnName() work before the first step().
    if (static_cast<unsigned>(column) < static_cast<unsigned>(m_rowColumns))
        return;
    if (column < 0 || column >= sqlite3_column_count(m_stmt))
        throw std::invalid_argument("Statement: column index " + std::to_string(column) + " is outside 0.."
            + std::to_string(sqlite3_column_count(m_stmt) - 1));
}

void Statement::checkUnsignedFits(unsigned long long value)
{
    // 9223372036854775807 still passes; one more would turn negative as a qint64.
    if (value > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
        throw std::invalid_argument("Statement::bind: an unsigned value above the 64-bit signed range");
}

Statement &Statement::bindNull(int index)
{
    checkBind(sqlite3_bind_null(m_stmt, index), index);
    return *this;
}

Statement &Statement::bindInt64(int index, qint64 value)
{
    checkBind(sqlite3_bind_int64(m_stmt, index, value), index);
    return *this;
}

Statement &Statement::bindDouble(int index, double value)
{
    checkBind(sqlite3_bind_double(m_stmt, index, value), index);
    return *this;
}

Statement &Statement::bindText(int index, QStringView text)
{
    // Encode on the stack for the usual short texts; SQLite copies the bytes.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // The buffer's pointer is not null even for a null view, which therefore binds as empty text
    // rather than NULL. The length passed is what was written, not the reserved space: "Café"
    // gives 5 bytes.
    QVarLengthArray<char, 512> buffer(encoder.requiredSpace(text.size()) + 1);
    char *end = encoder.appendToBuffer(buffer.data(), text);
    checkBind(sqlite3_bind_text64(m_stmt, index, buffer.data(),
                  static_cast<sqlite3_uint64>(end - buffer.data()), SQLITE_TRANSIENT, SQLITE_UTF8),
        index);
    return *this;
}

Statement &Statement::bindUtf8(int index, std::string_view utf8)
{
    // A null pointer would bind NULL; an empty text stays an empty text.
    const char *data = utf8.data() ? utf8.data() : "";
    checkBind(sqlite3_bind_text64(m_stmt, index, data, utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
    return *this;
}

Statement &Statement::bindBlob(int index, QByteArrayView blob)
{
    // A null pointer would bind NULL; an empty blob stays a zero-length blob.
    const int rc = blob.isEmpty() ? sqlite3_bind_zeroblob(m_stmt, index, 0)
                                  : sqlite3_bind_blob64(m_stmt, index, blob.data(),
                                      static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
    checkBind(rc, index);
    return *this;
}

Statement &Statement::bind(int index, const Value &value)
{
    switch (value.kind()) {
    case ValueKind::null:
        return bindNull(index);
    case ValueKind::integer:
        return bindInt64(index, value.toInt64());
    case ValueKind::real:
        return bindDouble(index, value.toDouble());
    case ValueKind::text:
        return bindText(index, value.toText());
    case ValueKind::blob:
        return bindBlob(index, value.toBlob());
    }
    return *this;
}

// values[0] goes to parameter 1. A surplus value throws from checkBind() after the earlier ones
// are bound; with too few, the remaining parameters keep what they had.
Statement &Statement::bindAll(std::span<const Value> values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

int Statement::parameterIndex(std::string_view name) const
{
    // SQLite needs a terminated string, which a string_view does not promise. The name includes
    // its prefix, as in ":name".
    const std::string key(name);
    const int index = sqlite3_bind_parameter_index(m_stmt, key.c_str());
    if (index == 0)
        throw std::invalid_argument("Statement::bind: no parameter named " + key);
    return index;
}

bool Statement::step()
{
    // Comes before any use of m_stmt, so stepping after the connection was closed throws instead
    // of reaching SQLite.
    m_connection->checkUsable();
    if (m_connection->m_readHeldFor && !sqlite3_stmt_readonly(m_stmt)) [[unlikely]]
        m_connection->endHeldRead();
    // Cleared first, so a step that ends or fails leaves no column count from the previous row.
    m_rowColumns = 0;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_rowColumns = sqlite3_data_count(m_stmt);
        return true;
    }
    if (rc == SQLITE_DONE) {
        // Ready for new bindings at once, as a loop of inserts wants it.
        sqlite3_reset(m_stmt);
        m_connection->statementEnded(true);
        return false;
    }
    m_connection->statementEnded(false);
    fail(rc);
}

// Rows are discarded; the last step() leaves the statement reset, with its bindings still in
// place.
void Statement::execute()
{
    while (step()) { }
}

void Statement::reset()
{
    // The error of a failed step was already thrown from step().
    m_rowColumns = 0;
    sqlite3_reset(m_stmt);
    m_connection->statementEnded(true);
}

// Sets the parameters back to NULL, which reset() does not do.
void Statement::clearBindings()
{
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    checkColumn(column);
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

// Ask before reading the value as another type: SQLite leaves the reported type undefined after a
// conversion.
ValueKind Statement::columnKind(int column) const
{
    checkColumn(column);
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return ValueKind::integer;
    case SQLITE_FLOAT:
        return ValueKind::real;
    case SQLITE_TEXT:
        return ValueKind::text;
    case SQLITE_BLOB:
        return ValueKind::blob;
    default:
        return ValueKind::null;
    }
}

bool Statement::isNull(int column) const
{
    checkColumn(column);
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// NULL reads as 0, so use columnOptionalInt64() where the difference matters.
qint64 Statement::columnInt64(int column) const
{
    checkColumn(column);
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::columnDouble(int column) const
{
    checkColumn(column);
    return sqlite3_column_double(m_stmt, column);
}

// The view points into SQLite's memory and ends with the next step(), reset or release, or with a
// read that converts the same column. columnText() makes a copy.
std::string_view Statement::columnUtf8(int column) const
{
    checkColumn(column);
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return {};
    // Asked for after sqlite3_column_text(), so the length counts the UTF-8 bytes, including zeros
    // inside the text.
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))};
}

QString Statement::columnText(int column) const
{
    const std::string_view utf8 = columnUtf8(column);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A zero-length blob and NULL both come back as an empty view; isNull() or columnKind() tells them
// apart. The view lives no longer than one from columnUtf8().
QByteArrayView Statement::columnBlobView(int column) const
{
    checkColumn(column);
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    if (!data)
        return {};
    return {data, sqlite3_column_bytes(m_stmt, column)};
}

QByteArray Statement::columnBlob(int column) const
{
    return columnBlobView(column).toByteArray();
}

Value Statement::columnValue(int column) const
{
    // columnKind() has checked the index, so the direct SQLite reads below need no check of their
    // own.
    switch (columnKind(column)) {
    case ValueKind::integer:
        return sqlite3_column_int64(m_stmt, column);
    case ValueKind::real:
        return sqlite3_column_double(m_stmt, column);
    case ValueKind::text:
        return columnText(column);
    case ValueKind::blob:
        return columnBlob(column);
    case ValueKind::null:
        break;
    }
    return {};
}

std::optional<qint64> Statement::columnOptionalInt64(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return sqlite3_column_int64(m_stmt, column);
}

std::optional<double> Statement::columnOptionalDouble(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return sqlite3_column_double(m_stmt, column);
}

std::optional<QString> Statement::columnOptionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return columnText(column);
}

// The text as it was prepared, with placeholders instead of bound values. SQLite owns it, and it
// goes with the statement.
std::string_view Statement::sql() const
{
    return sqlite3_sql(m_stmt);
}

} // namespace tl::db
