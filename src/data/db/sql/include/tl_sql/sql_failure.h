#pragma once

#include "tl_core/failure.h"

#include <QString>

namespace tl::db {

// SQLite's primary result codes that callers branch on (compare with
// SqlFailure::primaryCode()).
namespace result {
inline constexpr int error = 1;
inline constexpr int busy = 5;
inline constexpr int locked = 6;
inline constexpr int readOnly = 8;
inline constexpr int corrupt = 11;
inline constexpr int full = 13;
inline constexpr int cantOpen = 14;
inline constexpr int constraint = 19;
inline constexpr int notADatabase = 26;
} // namespace result

// SQLite refused an operation. Carries SQLite's extended result code and its
// message; neither a key nor a bound value ever reaches either.
class SqlFailure : public Failure {
public:
    SqlFailure(int extendedCode, const QString &message);

    [[nodiscard]] int code() const noexcept { return m_code; }
    // The primary result code (the low byte of the extended one).
    [[nodiscard]] int primaryCode() const noexcept { return m_code & 0xff; }
    // SQLite's own words, for the logs.
    [[nodiscard]] const QString &sqliteMessage() const noexcept { return m_message; }

private:
    int m_code;
    QString m_message;
};

} // namespace tl::db
