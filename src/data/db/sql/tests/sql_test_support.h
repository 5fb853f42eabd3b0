#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "tl_sql/value.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tl::db {
inline void PrintTo(const Value &v, std::ostream *os)
{
    switch (v.kind()) {
    case ValueKind::null:
        *os << "NULL";
        break;
    case ValueKind::integer:
        *os << v.toInt64();
        break;
    case ValueKind::real:
        *os << v.toDouble();
        break;
    case ValueKind::text:
        *os << '\'' << v.toText().toStdString() << '\'';
        break;
    case ValueKind::blob:
        *os << "x'" << v.toBlob().toHex().toStdString() << '\'';
        break;
    }
}
} // namespace tl::db

// A fresh folder per test for document files.
class SqlFixture : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    QTemporaryDir m_dir;
};
