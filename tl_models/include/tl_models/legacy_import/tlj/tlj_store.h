#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tl {

// A calendar date as the store packs it; no range check.
struct TljDate {
    int year = 0;
    int month = 0;
    int day = 0;
    [[nodiscard]] QString toIso() const;
    friend bool operator==(const TljDate &, const TljDate &) = default;
};

struct TljRecord;
using TljRecordList = std::vector<TljRecord>;

// One value of a store record. Nested records and lists are held by pointer
// so a later step can add fields to them in place.
using TljValue = std::variant<std::monostate, std::int64_t, double, bool, QString, TljDate, QList<std::int64_t>,
    std::shared_ptr<TljRecordList>, std::shared_ptr<TljRecord>>;

// Field name to value; a value read again replaces the earlier one.
struct TljRecord {
    std::map<QString, TljValue> fields;

    [[nodiscard]] bool has(const QString &key) const { return fields.count(key) != 0; }
    [[nodiscard]] const TljValue *find(const QString &key) const;
    void set(const QString &key, TljValue value) { fields[key] = std::move(value); }
    // None when absent or of another kind.
    [[nodiscard]] std::optional<std::int64_t> integer(const QString &key) const;
    [[nodiscard]] TljRecord *record(const QString &key) const;
    [[nodiscard]] TljRecordList *list(const QString &key) const;
};

enum class TljTloLayout { current, older };
enum class TljStepKind { collection, single, uid, versionUid, rates };
enum class TljType {
    u8, u16, u32, i32, dbl, boolean, str, id, guid, ctime, date32, list, idList, each, extIfInvestment,
    txnBase, txnPass
};

struct TljField {
    QString name;
    TljType type = TljType::u32;
    std::vector<TljField> fields = {}; // for list and each
    QStringList variants = {}; // Transaction variants, for txnPass
    bool discard = false;
};
using TljFieldList = std::vector<TljField>;

struct TljStep {
    TljStepKind kind = TljStepKind::collection;
    QString name;
    QString variant;
};

struct TljEntry {
    int number = 0;
    QString label;
    std::vector<TljStep> steps;
};

struct TljEntity {
    QString name;
    QString source;
    bool signedCount = false;
    std::map<QString, TljFieldList> variants;
};

inline constexpr int kTljEntryCount = 55;

// The constant tables: every entry any version wrote, in order.
[[nodiscard]] const std::vector<TljEntry> &tljEntries();
// The entities in table order.
[[nodiscard]] const std::vector<TljEntity> &tljEntities();
[[nodiscard]] const TljEntity &tljEntity(const QString &name);
[[nodiscard]] const std::map<QString, TljFieldList> &tljRateFields();
// The single value's fields; user.tlo by layout.
[[nodiscard]] const TljFieldList &tljSingleFields(const QString &name, TljTloLayout layout);
[[nodiscard]] const TljFieldList &tljInvestmentExtension();

struct TljStoreDocument {
    // Every entity of the table, possibly empty; records by ascending id.
    std::map<QString, std::map<std::int64_t, TljRecord>> collections;
    std::vector<TljRecord> rates;
    std::map<QString, TljRecord> singles;
};

struct TljStoreWalk {
    TljStoreDocument document;
    int entriesRead = 0;
    std::optional<int> endedAt;
    QList<qsizetype> entryEnds;
    qsizetype position = 0;
    qsizetype length = 0;
    TljTloLayout layout = TljTloLayout::current;
    int windows1252Strings = 0;
};

enum class TljStoreProblem { cutShort, trailingBytes, badString, badDate, tooOld };

[[nodiscard]] QString tljStoreProblemName(TljStoreProblem problem);

class TljStoreException : public std::exception {
public:
    TljStoreException(int entry, qsizetype position, TljStoreProblem problem);
    [[nodiscard]] int entry() const noexcept { return m_entry; }
    [[nodiscard]] qsizetype position() const noexcept { return m_position; }
    [[nodiscard]] TljStoreProblem problem() const noexcept { return m_problem; }
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString toString() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_entry;
    qsizetype m_position;
    TljStoreProblem m_problem;
    std::string m_what;
};

// The better of the two walks (the online-service entry's two layouts);
// throws TljStoreException. Nothing is reserved by a count read from the bytes.
[[nodiscard]] TljStoreWalk readStore(const QByteArray &store);
[[nodiscard]] TljStoreWalk walkTljStore(const QByteArray &store, TljTloLayout layout);

} // namespace tl
