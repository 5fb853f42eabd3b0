/*
 * Makes failed GoogleTest comparisons show Qt values as readable text; the overloads are global
 * because Qt's types are, and the lookup searches the argument's namespace.
 */
#pragma once

// GoogleTest printers for Qt value types, found by argument-dependent lookup.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

// Hex shows bytes that are not text: "AB" prints as QByteArray(4142).
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << "QByteArray(" << b.toHex().toStdString() << ')';
}

// An invalid date would format as an empty string, so it is named instead.
inline void PrintTo(const QDate &d, std::ostream *os)
{
    *os << (d.isValid() ? d.toString(Qt::ISODate).toStdString() : std::string("invalid date"));
}

inline void PrintTo(const QDateTime &t, std::ostream *os)
{
    *os << (t.isValid() ? t.toString(Qt::ISODateWithMs).toStdString() : std::string("invalid date-time"));
}
