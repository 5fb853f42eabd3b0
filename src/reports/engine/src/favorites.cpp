/*
 * Stores named report favorites as JSON text and reads them back, and offers add, rename, remove
 * and lookup on a list of them. Writing goes through hand-joined text, because the key order
 * matters and a QJsonObject would sort the keys. Reading is strict: a value of the wrong type
 * makes its whole favorite unreadable, yet decode keeps that entry's JSON so that encode can write
 * it out again. The list's editing methods are const and return a new list, so the caller must
 * keep the returned one, which carries the unreadable entries along.
 */
#include "tl_reports/favorites.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <algorithm>

namespace tl::reports {
namespace {

// The criteria's true-or-false keys with their fields, in stored order
// around the id and text keys.
struct Flag {
    const char *key;
    // A pointer to member, so one loop can check and set every flag in the table on the criteria
    // being read.
    bool CriteriaFields::*field;
};

// A QSet has no fixed order, so the ids are sorted to make equal sets give equal text.
QJsonArray sortedIds(const QSet<std::int64_t> &ids)
{
    QList<std::int64_t> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    QJsonArray out;
    // The cast picks the QJsonValue constructor for 64-bit integers; where std::int64_t is long,
    // the call would otherwise be ambiguous.
    for (const std::int64_t id : sorted)
        out.push_back(qint64(id));
    return out;
}

// A value in compact JSON. QJsonDocument writes only objects and arrays,
// so a lone value is written inside an array and taken out again.
QString compact(const QJsonValue &value)
{
    // The first and last bytes are the array's brackets: ["a"] becomes "a", with quotes and
    // escapes already written by Qt.
    const QByteArray text = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

QString key(const char *name)
{
    return compact(QString::fromLatin1(name)) + QLatin1Char(':');
}

// The criteria object with its keys in the stored order, which a
// QJsonObject (sorted by key) cannot keep.
QString criteriaText(const ReportFilterCriteria &criteria)
{
    const CriteriaFields &f = criteria.fields();
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    const auto ids = [](const QSet<std::int64_t> &set) {
        return QString::fromUtf8(QJsonDocument(sortedIds(set)).toJson(QJsonDocument::Compact));
    };
    // This list fixes the stored order. A key added here must also be read in
    // favoriteCriteriaFromJson, or its value is lost on loading. An unset showSubTotals is written
    // as null, which the reader treats like an absent key.
    QStringList parts {
        key("period") + compact(f.period.serialize()),
        key("periodChosen") + flag(f.periodChosen),
        key("useDateFilter") + flag(f.useDateFilter),
        key("useAccountsFilter") + flag(f.useAccountsFilter),
        key("accountIds") + ids(f.accountIds),
        key("useCategoriesFilter") + flag(f.useCategoriesFilter),
        key("categoryIds") + ids(f.categoryIds),
        key("usePayeesFilter") + flag(f.usePayeesFilter),
        key("payeeIds") + ids(f.payeeIds),
        key("useTagsFilter") + flag(f.useTagsFilter),
        key("tagIds") + ids(f.tagIds),
        key("text") + compact(f.text),
        key("includeTransfers") + flag(f.includeTransfers),
        key("includeClosedAccounts") + flag(f.includeClosedAccounts),
        key("showSubTotals") + (f.showSubTotals ? flag(*f.showSubTotals) : QStringLiteral("null")),
        key("hideZeroRows") + flag(f.hideZeroRows),
    };
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Writes one favorite as name, kind and criteria, in that order; encode joins these texts
// directly, without passing them through a QJsonObject.
QString favoriteText(const FavoriteReport &f)
{
    return QLatin1Char('{') + key("name") + compact(f.name) + QLatin1Char(',') + key("kind")
        + compact(valueNameText(f.kind)) + QLatin1Char(',') + key("criteria") + criteriaText(f.criteria)
        + QLatin1Char('}');
}

// Accepts either a period's token or custom dates with their two days after bars, as in
// CUSTOM_DATES|2024-01-01|2024-01-31. Both days must parse; pieces after the third are ignored.
std::optional<Period> periodOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.startsWith(QLatin1String("CUSTOM_DATES"))) {
        const QStringList pieces = text.split(QLatin1Char('|'));
        const std::optional<QDate> start = pieces.size() >= 2 ? parseIsoDay(pieces.at(1)) : std::nullopt;
        const std::optional<QDate> end = pieces.size() >= 3 ? parseIsoDay(pieces.at(2)) : std::nullopt;
        if (!start || !end)
            return std::nullopt;
        return Period {.type = PeriodType::customDates, .start = start, .end = end};
    }
    // Custom dates are skipped in the token search because they mean nothing without their days,
    // which the branch above demands.
    for (const auto &entry : CodedEnum<PeriodType>::values)
        if (entry.value != PeriodType::customDates && token(entry.value) == text)
            return Period {.type = entry.value};
    return std::nullopt;
}

// An array of integers written without fraction or exponent, as a set.
std::optional<QSet<std::int64_t>> idsOf(const QJsonValue &value)
{
    // An absent key means no ids, while a null or any other value that is not an array is an
    // error.
    if (value.isUndefined())
        return QSet<std::int64_t> {};
    if (!value.isArray())
        return std::nullopt;
    QSet<std::int64_t> out;
    for (const QJsonValue &element : value.toArray()) {
        // The parser keeps a number with no fraction or exponent as an integer.
        const QVariant v = element.toVariant();
        // One element of another kind, such as 5.5 or "5", rejects the whole array instead of
        // being skipped. Repeated ids collapse in the set.
        if (v.typeId() != QMetaType::LongLong)
            return std::nullopt;
        out.insert(v.toLongLong());
    }
    return out;
}

} // namespace

// Parses the stored text so that the writing rules live in one place. The resulting object sorts
// its keys, so it does not carry the stored order.
QJsonObject favoriteCriteriaToJson(const ReportFilterCriteria &criteria)
{
    return QJsonDocument::fromJson(criteriaText(criteria).toUtf8()).object();
}

// Only the period is required. Other absent keys leave the field at its default, or empty for id
// sets, but a present key of the wrong type rejects the criteria as a whole, so a filter is never
// half applied.
std::optional<ReportFilterCriteria> favoriteCriteriaFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    CriteriaFields f;
    const std::optional<Period> period = periodOf(o.value(QLatin1String("period")));
    if (!period)
        return std::nullopt;
    f.period = *period;
    static constexpr Flag flags[] = {
        {"periodChosen", &CriteriaFields::periodChosen},
        {"useDateFilter", &CriteriaFields::useDateFilter},
        {"useAccountsFilter", &CriteriaFields::useAccountsFilter},
        {"useCategoriesFilter", &CriteriaFields::useCategoriesFilter},
        {"usePayeesFilter", &CriteriaFields::usePayeesFilter},
        {"useTagsFilter", &CriteriaFields::useTagsFilter},
        {"includeTransfers", &CriteriaFields::includeTransfers},
        {"includeClosedAccounts", &CriteriaFields::includeClosedAccounts},
        {"hideZeroRows", &CriteriaFields::hideZeroRows},
    };
    for (const Flag &flag : flags) {
        const QJsonValue v = o.value(QLatin1String(flag.key));
        // Absent and null differ here: an absent flag keeps its default, while null is not a bool
        // and is refused below.
        if (v.isUndefined())
            continue;
        if (!v.isBool())
            return std::nullopt;
        f.*flag.field = v.toBool();
    }
    // Kept apart from the flags because the member type differs; idsOf does the checking for each
    // of the four.
    const std::pair<const char *, QSet<std::int64_t> CriteriaFields::*> idKeys[] = {
        {"accountIds", &CriteriaFields::accountIds},
        {"categoryIds", &CriteriaFields::categoryIds},
        {"payeeIds", &CriteriaFields::payeeIds},
        {"tagIds", &CriteriaFields::tagIds},
    };
    for (const auto &[name, field] : idKeys) {
        auto ids = idsOf(o.value(QLatin1String(name)));
        if (!ids)
            return std::nullopt;
        f.*field = std::move(*ids);
    }
    if (const QJsonValue text = o.value(QLatin1String("text")); !text.isUndefined()) {
        if (!text.isString())
            return std::nullopt;
        f.text = text.toString();
    }
    // Null passes as unset here, unlike for the other keys, because criteriaText writes null when
    // no choice was made.
    if (const QJsonValue sub = o.value(QLatin1String("showSubTotals")); !sub.isUndefined() && !sub.isNull()) {
        if (!sub.isBool())
            return std::nullopt;
        f.showSubTotals = sub.toBool();
    }
    return ReportFilterCriteria(std::move(f));
}

QJsonObject FavoriteReport::toJson() const
{
    return QJsonDocument::fromJson(favoriteText(*this).toUtf8()).object();
}

// Needs a name that is not blank, a known kind and readable criteria. A missing criteria key fails
// as well, since an undefined value is not an object.
std::optional<FavoriteReport> FavoriteReport::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue name = o.value(QLatin1String("name"));
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return std::nullopt;
    const QJsonValue kindText = o.value(QLatin1String("kind"));
    if (!kindText.isString())
        return std::nullopt;
    std::optional<ReportKind> kind;
    // Compares with valueNameText, the same text favoriteText writes, so a kind survives the round
    // trip as long as that text stays the same.
    for (const auto &entry : CodedEnum<ReportKind>::values)
        if (valueNameText(entry.value) == kindText.toString())
            kind = entry.value;
    if (!kind)
        return std::nullopt;
    auto criteria = favoriteCriteriaFromJson(o.value(QLatin1String("criteria")));
    if (!criteria)
        return std::nullopt;
    return FavoriteReport {.name = name.toString(), .kind = *kind, .criteria = std::move(*criteria)};
}

// Takes both lists as given, without checking for repeated names; decode and the editing methods
// do that before they construct a list.
FavoriteReportList::FavoriteReportList(QList<FavoriteReport> items, QList<QJsonValue> unreadableItems)
    : m_items(std::move(items))
    , m_unreadable(std::move(unreadableItems))
{
}

QStringList FavoriteReportList::names() const
{
    QStringList out;
    for (const FavoriteReport &f : m_items)
        out.push_back(f.name);
    return out;
}

namespace {

// Gives the position of the first exact, case-sensitive match, or -1. Trimming is left to the
// callers.
qsizetype indexOfName(const QList<FavoriteReport> &items, const QString &name)
{
    const auto at
        = std::find_if(items.cbegin(), items.cend(), [&](const FavoriteReport &f) { return f.name == name; });
    return at == items.cend() ? -1 : at - items.cbegin();
}

} // namespace

// The name is trimmed before it is looked up and stored, so " Rent " and "Rent" are the same
// favorite. A clash without overwrite returns the list unchanged with the outcome exists, which
// lets the caller ask and call again.
std::pair<FavoriteReportList, FavoriteAddOutcome> FavoriteReportList::add(
    const FavoriteReport &favorite, bool overwrite) const
{
    const QString name = favorite.name.trimmed();
    if (name.isEmpty())
        return {*this, FavoriteAddOutcome::empty};
    const qsizetype at = indexOfName(m_items, name);
    QList<FavoriteReport> items = m_items;
    if (at < 0) {
        items.push_back(favorite.withName(name));
        return {FavoriteReportList(std::move(items), m_unreadable), FavoriteAddOutcome::added};
    }
    if (!overwrite)
        return {*this, FavoriteAddOutcome::exists};
    // Replaces in place, so the favorite keeps its position in the list.
    items[at] = favorite.withName(name);
    return {FavoriteReportList(std::move(items), m_unreadable), FavoriteAddOutcome::replaced};
}

// Here only the new name is trimmed; the old one must match exactly. Outcomes are decided in
// order: missing, empty, unchanged, exists, and then renamed or replaced.
std::pair<FavoriteReportList, FavoriteRenameOutcome> FavoriteReportList::rename(
    const QString &from, const QString &to, bool overwrite) const
{
    const qsizetype at = indexOfName(m_items, from);
    if (at < 0)
        return {*this, FavoriteRenameOutcome::missing};
    const QString name = to.trimmed();
    if (name.isEmpty())
        return {*this, FavoriteRenameOutcome::empty};
    // Must come before the search for a clash: the favorite would otherwise find itself there, and
    // with overwrite the loop below would drop it.
    if (name == from)
        return {*this, FavoriteRenameOutcome::unchanged};
    const qsizetype other = indexOfName(m_items, name);
    if (other >= 0 && !overwrite)
        return {*this, FavoriteRenameOutcome::exists};
    QList<FavoriteReport> items;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // The overwritten favorite is left out and the renamed one stays where it was: renaming A
        // to C in A, B, C gives C, B.
        if (i == other)
            continue;
        items.push_back(i == at ? m_items.at(i).withName(name) : m_items.at(i));
    }
    return {FavoriteReportList(std::move(items), m_unreadable),
        other >= 0 ? FavoriteRenameOutcome::replaced : FavoriteRenameOutcome::renamed};
}

// Matches the name exactly, without trimming, and removes every favorite that bears it; an unknown
// name gives back an equal list.
FavoriteReportList FavoriteReportList::remove(const QString &name) const
{
    if (indexOfName(m_items, name) < 0)
        return *this;
    QList<FavoriteReport> items = m_items;
    items.removeIf([&](const FavoriteReport &f) { return f.name == name; });
    return FavoriteReportList(std::move(items), m_unreadable);
}

// Trims the name as add does, so surrounding spaces in the request do not matter; a blank name
// finds nothing.
std::optional<FavoriteReport> FavoriteReportList::named(const QString &name) const
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const qsizetype at = indexOfName(m_items, trimmed);
    return at < 0 ? std::nullopt : std::optional<FavoriteReport>(m_items.at(at));
}

// Entries that could not be read are written after the readable ones, so saving does not lose
// them, though they move to the end of the list.
QString FavoriteReportList::encode() const
{
    QStringList items;
    for (const FavoriteReport &f : m_items)
        items.push_back(favoriteText(f));
    for (const QJsonValue &v : m_unreadable)
        items.push_back(compact(v));
    return QStringLiteral("{\"v\":1,\"items\":[") + items.join(QLatin1Char(',')) + QStringLiteral("]}");
}

FavoriteReportList FavoriteReportList::decode(const std::optional<QString> &text)
{
    bool unread = false;
    return decode(text, unread);
}

// Tells an empty store from one that could not be read, as both give an empty list. The flag is
// false for absent or blank text and true when the text is not the expected JSON. Single
// unreadable entries do not set it; they are kept in the list instead.
FavoriteReportList FavoriteReportList::decode(const std::optional<QString> &text, bool &unread)
{
    unread = false;
    if (!text || text->trimmed().isEmpty())
        return {};
    // Set ahead of the checks, so each early return below reports the failure; it is cleared once
    // the outer structure has proved readable.
    unread = true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonObject top = doc.object();
    const QJsonValue version = top.value(QLatin1String("v"));
    const QJsonValue items = top.value(QLatin1String("items"));
    // The version must be the number 1, as encode writes it; the string "1" is refused along with
    // any other number.
    if (!version.isDouble() || version.toDouble() != 1.0 || !items.isArray())
        return {};
    unread = false;
    QList<FavoriteReport> readable;
    QList<QJsonValue> unreadable;
    QSet<QString> names;
    for (const QJsonValue &element : items.toArray()) {
        std::optional<FavoriteReport> f = FavoriteReport::fromJson(element);
        // The first favorite with a name wins. A later one with the same name joins the unreadable
        // entries, which keeps names in the readable list unique without discarding the data.
        if (f && !names.contains(f->name)) {
            names.insert(f->name);
            readable.push_back(std::move(*f));
        } else {
            unreadable.push_back(element);
        }
    }
    return FavoriteReportList(std::move(readable), std::move(unreadable));
}

} // namespace tl::reports
