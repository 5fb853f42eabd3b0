#include "tl_state/calculators_store.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/swallowed.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QVariant>

#include <cmath>

namespace tl {

Q_LOGGING_CATEGORY(lcCalculatorsStore, "CalculatorsStore")

QVariant calcInput(const CalcInputs &inputs, const QString &key)
{
    for (const auto &[k, v] : inputs)
        if (k == key)
            return v;
    return {};
}

std::optional<double> calcNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

CalcInputs calcEntry(const CalcEntries &entries, const QString &name)
{
    for (const auto &[k, v] : entries)
        if (k == name)
            return v;
    return {};
}

void putCalcEntry(CalcEntries &entries, const QString &name, CalcInputs inputs)
{
    for (auto &entry : entries)
        if (entry.first == name) {
            entry.second = std::move(inputs);
            return;
        }
    entries.append({name, std::move(inputs)});
}

namespace {

QString jsonString(const QString &text)
{
    // The toolkit's escaping, without the array around it.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return QStringLiteral("null");
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return value.toString();
    case QMetaType::QString:
        return jsonString(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        break;
    }
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    return QStringLiteral("null");
}

} // namespace

QString encodeCalcEntries(const CalcEntries &entries)
{
    QString out = QStringLiteral("{");
    bool firstEntry = true;
    for (const auto &[name, inputs] : entries) {
        if (!firstEntry)
            out += QLatin1Char(',');
        firstEntry = false;
        out += jsonString(name) + QStringLiteral(":{");
        bool firstMember = true;
        for (const auto &[key, value] : inputs) {
            if (!value.isValid())
                continue;
            if (!firstMember)
                out += QLatin1Char(',');
            firstMember = false;
            out += jsonString(key) + QLatin1Char(':') + jsonValue(value);
        }
        out += QLatin1Char('}');
    }
    out += QLatin1Char('}');
    return out;
}

CalcEntries decodeCalcEntries(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    CalcEntries out;
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!it.value().isObject())
            continue;
        CalcInputs inputs;
        const QJsonObject members = it.value().toObject();
        for (auto m = members.begin(); m != members.end(); ++m)
            inputs.append({m.key(), m.value().toVariant()});
        out.append({it.key(), inputs});
    }
    return out;
}

CalculatorsStore::CalculatorsStore(QString path, AtomicFileWriter &writer)
    : m_path(std::move(path))
    , m_writer(writer)
{
}

CalcEntries CalculatorsStore::load() const
{
    QFile file(m_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    return decodeCalcEntries(file.readAll());
}

QCoro::Task<void> CalculatorsStore::save(CalcEntries entries)
{
    const QString text = encodeCalcEntries(entries);
    try {
        co_await m_writer.atomicWriteString(m_path, text);
    } catch (...) {
        logSwallowed(lcCalculatorsStore(), "the calculators' inputs could not be saved");
    }
}

} // namespace tl
