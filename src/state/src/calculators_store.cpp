/*
 * Keeps the calculators' inputs in one JSON object, with a member for each named entry. Decoding
 * stores an entry's parsed inputs together with the exact text they came from, and encoding
 * prefers that text, so an entry that was not changed goes back as it was read. putCalcEntry is
 * the step between the two: it replaces the inputs and drops the text, which makes the encoder
 * build the entry anew. Neither end reports a failure to its caller: load answers with an empty
 * list, and save logs the error and returns.
 */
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

#include <algorithm>
#include <cmath>

namespace tl {

Q_LOGGING_CATEGORY(lcCalculatorsStore, "CalculatorsStore")

QVariant calcInput(const CalcInputs &inputs, const QString &key)
{
    // Pairs are searched in order and the first match wins. A missing key gives an invalid
    // QVariant, the same kind of value that encodeCalcEntries leaves out.
    for (const auto &[k, v] : inputs)
        if (k == key)
            return v;
    return {};
}

std::optional<double> calcNumber(const QVariant &value)
{
    // The type decides, not convertibility: the string "12" or a bool gives nullopt, although
    // QVariant could turn either into a number.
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
    // An unknown name and an entry without inputs both come back as an empty list.
    for (const CalcEntry &entry : entries)
        if (entry.name == name)
            return entry.inputs;
    return {};
}

void putCalcEntry(CalcEntries &entries, const QString &name, CalcInputs inputs)
{
    for (CalcEntry &entry : entries)
        if (entry.name == name) {
            entry.inputs = std::move(inputs);
            // The encoder writes a non-empty text in place of the inputs, so keeping the old text
            // here would save the old values.
            entry.text.clear();
            return;
        }
    // New names go to the end and known ones keep their place, which keeps the order in the file
    // stable.
    entries.append({.name = name, .inputs = std::move(inputs)});
}

namespace {

QString jsonString(const QString &text)
{
    // The toolkit's escaping, without the array around it.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    // A compact one-string array looks like ["abc"], so dropping its first and last byte leaves
    // "abc" with its quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(d))
            return QStringLiteral("null");
        // The shortest digits that read back as the same double. A double 5 comes out as "5" and
        // gets ".0", so it stays distinct from the integer 5; 1e+30 already has its "e" and is
        // left alone.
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
    // Lists and maps are left to Qt's writer. What is neither an array nor an object after the
    // conversion is written as null.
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
    for (const auto &[name, inputs, text] : entries) {
        if (!firstEntry)
            out += QLatin1Char(',');
        firstEntry = false;
        if (!text.isEmpty()) {
            out += jsonString(name) + QLatin1Char(':') + text;
            continue;
        }
        out += jsonString(name) + QStringLiteral(":{");
        bool firstMember = true;
        for (const auto &[key, value] : inputs) {
            // An invalid value drops the whole member instead of writing null. The check comes
            // before firstMember is cleared, so skipping the first input leaves no stray comma.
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

namespace {

// The top-level members of a well-formed JSON object, each with its value's
// exact text, in file order.
QList<QPair<QString, QString>> topLevelTexts(const QString &json)
{
    QList<QPair<QString, QString>> out;
    qsizetype i = 0;
    const qsizetype n = json.size();
    const auto skipBlanks = [&] {
        while (i < n && json.at(i).isSpace())
            ++i;
    };
    // From an opening quote to after its closing one.
    const auto skipString = [&] {
        // A backslash also skips the character after it, so an escaped quote does not end the
        // string.
        for (++i; i < n && json.at(i) != u'"'; ++i)
            if (json.at(i) == u'\\')
                ++i;
        ++i;
    };
    // The scan steps over the brace and the colons without checking them. It relies on
    // decodeCalcEntries having parsed the same bytes and found an object.
    skipBlanks();
    ++i; // the opening brace
    while (true) {
        skipBlanks();
        if (i >= n || json.at(i) != u'"')
            break;
        const qsizetype keyBegin = i;
        skipString();
        const QString keyText = json.mid(keyBegin, i - keyBegin);
        // Wrapping the quoted key in an array lets Qt resolve its escapes, so the name matches the
        // key under which the parsed object holds the value.
        const QString key
            = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(keyText).toUtf8()).array().at(0).toString();
        skipBlanks();
        ++i; // the colon
        skipBlanks();
        const qsizetype valueBegin = i;
        // In {"a":{"x":[1,2]},"b":3} the comma between 1 and 2 is met at depth 2 and passed over,
        // while the one before "b" is at depth 0 and ends the value of "a".
        int depth = 0;
        while (i < n) {
            const QChar c = json.at(i);
            // Strings are skipped whole, since a brace or comma inside one must not count.
            if (c == u'"') {
                skipString();
                continue;
            }
            if (c == u'{' || c == u'[')
                ++depth;
            else if (c == u'}' || c == u']') {
                // A closing bracket at depth 0 belongs to the outer object, so the last value ends
                // here.
                if (depth == 0)
                    break;
                --depth;
            } else if (c == u',' && depth == 0)
                break;
            ++i;
        }
        out.append({key, json.mid(valueBegin, i - valueBegin).trimmed()});
        if (i < n && json.at(i) == u',')
            ++i;
        else
            break;
    }
    return out;
}

} // namespace

CalcEntries decodeCalcEntries(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    CalcEntries out;
    // QJsonObject sorts its keys, so it supplies the values while topLevelTexts supplies the
    // file's order and the exact texts.
    const QJsonObject top = document.object();
    for (const auto &[name, text] : topLevelTexts(QString::fromUtf8(bytes))) {
        const QJsonValue value = top.value(name);
        if (!value.isObject())
            continue;
        CalcInputs inputs;
        const QJsonObject members = value.toObject();
        for (auto m = members.begin(); m != members.end(); ++m)
            inputs.append({m.key(), m.value().toVariant()});
        // A name given twice counts once, as the toolkit reads it: the last.
        const auto same = std::find_if(
            out.begin(), out.end(), [&entryName = name](const CalcEntry &e) { return e.name == entryName; });
        // The later text is the one that matches the inputs taken from top, so the earlier entry
        // goes and the name moves to the later position.
        if (same != out.end())
            out.erase(same);
        out.append({.name = name, .inputs = inputs, .text = text});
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
    // A missing or unreadable file counts as having no entries, as on a first run.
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
