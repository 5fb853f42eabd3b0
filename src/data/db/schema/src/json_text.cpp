/*
 * Writes a JsonForm as compact JSON text, entry by entry in the order given, leaving string
 * escapes to Qt and writing numbers, booleans and null directly.
 */
#include "tl_schema/rows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

namespace tl::db {

namespace {

void appendString(QByteArray &out, const QString &text)
{
    // QJsonValue's own escaping, without the surrounding array.
    const QByteArray doc = QJsonDocument(QJsonArray {QJsonValue(text)}).toJson(QJsonDocument::Compact);
    // The text ab comes back as ["ab"], 6 bytes; dropping one bracket at either end leaves 4, the
    // quotes included.
    out += QByteArrayView(doc).sliced(1, doc.size() - 2);
}

} // namespace

QByteArray toJsonText(const JsonForm &form)
{
    QByteArray out = "{";
    bool first = true;
    for (const auto &[key, value] : form) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        // A type not named below goes out as quoted text: a decimal amount keeps its digits, where
        // a JSON number could be read back as a rounded double.
        std::visit(
            [&out](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    out += "null";
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    out += QByteArray::number(static_cast<qlonglong>(v));
                else if constexpr (std::is_same_v<T, double>)
                    out += QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
                else if constexpr (std::is_same_v<T, bool>)
                    out += v ? "true" : "false";
                else if constexpr (std::is_same_v<T, QString>)
                    appendString(out, v);
                else
                    appendString(out, v.toString());
            },
            value);
    }
    out += '}';
    return out;
}

} // namespace tl::db
