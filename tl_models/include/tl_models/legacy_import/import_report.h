#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tl {

// Counts by kind of record, in the order each kind was first counted; a kind
// is present only with a count above zero.
class ImportCounts {
public:
    using Entry = std::pair<QString, int>;

    ImportCounts() = default;
    explicit ImportCounts(QList<Entry> entries)
        : m_entries(std::move(entries))
    {
    }

    // Adds to the key's count; a key is created only for n above zero.
    void add(const QString &key, int n);
    // Replaces the key's count in its place; removes the key for n of zero.
    void set(const QString &key, int n);
    [[nodiscard]] int value(const QString &key) const;
    [[nodiscard]] const QList<Entry> &entries() const noexcept { return m_entries; }
    [[nodiscard]] bool isEmpty() const noexcept { return m_entries.isEmpty(); }

    friend bool operator==(const ImportCounts &, const ImportCounts &) = default;

private:
    QList<Entry> m_entries;
};

// What a mapped legacy document will import, what only the kept payload still
// holds, and one English sentence for every record that was changed or left
// out. Kept in the new document as its JSON form.
struct ImportReport {
    ImportCounts imported;
    ImportCounts stashed;
    QStringList warnings;

    [[nodiscard]] bool hasWarnings() const { return !warnings.isEmpty(); }
    [[nodiscard]] int totalStashed() const;
    [[nodiscard]] int transactions() const { return imported.value(QStringLiteral("transactions")); }
    [[nodiscard]] int accounts() const { return imported.value(QStringLiteral("accounts")); }

    // {"imported":{...},"stashed":{...},"warnings":[...]}, compact.
    [[nodiscard]] QString toJson() const;

    friend bool operator==(const ImportReport &, const ImportReport &) = default;
};

} // namespace tl
