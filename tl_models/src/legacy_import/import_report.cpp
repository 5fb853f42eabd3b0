/*
 * Keeps counts per key and writes two sets of them, with a list of warnings, as one JSON object.
 * ImportCounts holds its entries in the order they were appended, and ImportReport::toJson carries
 * that order into the text through LegacyMap. A key stands in the list at most once, because add
 * and set both search before they append.
 */
#include "tl_models/legacy_import/import_report.h"

#include "tl_models/legacy_import/legacy_value.h"

namespace tl {

void ImportCounts::add(const QString &key, int n)
{
    for (Entry &entry : m_entries) {
        if (entry.first == key) {
            entry.second += n;
            return;
        }
    }
    // A new key needs a positive amount, but an entry already present takes a negative one too: 5
    // and then -2 leaves 3.
    if (n > 0)
        m_entries.append({key, n});
}

void ImportCounts::set(const QString &key, int n)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first != key)
            continue;
        // Zero or less removes the entry, so the key also disappears from the JSON.
        if (n > 0)
            m_entries[i].second = n;
        else
            m_entries.removeAt(i);
        return;
    }
    if (n > 0)
        m_entries.append({key, n});
}

int ImportCounts::value(const QString &key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.first == key)
            return entry.second;
    }
    return 0;
}

int ImportReport::totalStashed() const
{
    int total = 0;
    for (const auto &[key, n] : stashed.entries())
        total += n;
    return total;
}

QString ImportReport::toJson() const
{
    const auto counts = [](const ImportCounts &c) {
        LegacyMap m;
        for (const auto &[key, n] : c.entries())
            m.insert(key, LegacyValue::integer(n));
        return LegacyValue::map(std::move(m));
    };
    LegacyValue::List texts;
    for (const QString &w : warnings)
        texts.append(LegacyValue::text(w));
    LegacyMap top;
    top.insert(QStringLiteral("imported"), counts(imported));
    top.insert(QStringLiteral("stashed"), counts(stashed));
    top.insert(QStringLiteral("warnings"), LegacyValue::list(std::move(texts)));
    return legacyJsonText(LegacyValue::map(std::move(top)));
}

} // namespace tl
