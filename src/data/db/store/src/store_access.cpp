#include "store_access.h"

namespace tl::db::detail {

QString placeholders(qsizetype count)
{
    QString out;
    out.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'?';
    }
    return out;
}

Statement prepared(Connection &connection, const QString &sql, const QList<Value> &args)
{
    Statement statement = connection.prepare(sql.toStdString());
    for (qsizetype i = 0; i < args.size(); ++i)
        statement.bind(static_cast<int>(i + 1), args[i]);
    return statement;
}

std::int64_t execWrite(AppDatabase &db, const QString &sql, const QList<Value> &args)
{
    Connection &connection = db.connection();
    Statement statement = prepared(connection, sql, args);
    statement.execute();
    return connection.changes();
}

QList<std::int64_t> int64Column(Connection &connection, const QString &sql, const QList<Value> &args)
{
    Statement statement = prepared(connection, sql, args);
    QList<std::int64_t> out;
    while (statement.step()) {
        if (!statement.isNull(0))
            out.append(statement.columnInt64(0));
    }
    return out;
}

} // namespace tl::db::detail
