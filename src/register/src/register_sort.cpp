#include "tl_register/register_sort.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <numeric>
#include <variant>

namespace tl::reg {
namespace {

// Check numbers: empty before numbers before other text.
struct NumberKey {
    int kind = 0;
    Decimal number;
    QString text;
};

NumberKey numberKeyOf(const QString &number)
{
    static const QRegularExpression numeric(QStringLiteral("^[+-]?\\d{1,15}(\\.\\d+)?$"));
    NumberKey key;
    const QString trimmed = number.trimmed();
    key.text = trimmed.toLower();
    if (trimmed.isEmpty())
        key.kind = 0;
    else if (numeric.match(trimmed).hasMatch()) {
        key.kind = 1;
        key.number = Decimal::tryParse(QStringView(trimmed)).value_or(Decimal());
    } else
        key.kind = 2;
    return key;
}

int stateRank(TransactionState state)
{
    switch (state) {
    case TransactionState::reconciled:
        return 0;
    case TransactionState::cleared:
        return 1;
    case TransactionState::imported:
        return 2;
    case TransactionState::uncleared:
        break;
    }
    return 3;
}

using Key = std::variant<std::monostate, QString, Decimal, int, NumberKey>;

Key keyOf(const RegisterRow &row, const QString &field)
{
    if (field == QLatin1String("num"))
        return numberKeyOf(row.number);
    if (field == QLatin1String("payee"))
        return row.payee.toLower();
    if (field == QLatin1String("category"))
        return row.category.toLower();
    if (field == QLatin1String("s"))
        return stateRank(row.state);
    if (field == QLatin1String("withdrawal"))
        return row.withdrawal;
    if (field == QLatin1String("deposit"))
        return row.deposit;
    if (field == QLatin1String("balance"))
        return row.balance;
    if (field == QLatin1String("comment"))
        return row.comment.value_or(QString()).toLower();
    if (field == QLatin1String("tags"))
        return row.tagsText.toLower();
    return std::monostate {};
}

// <0, 0, >0; texts by code units.
int compareKeys(const Key &a, const Key &b)
{
    if (const auto *x = std::get_if<QString>(&a))
        return QString::compare(*x, std::get<QString>(b), Qt::CaseSensitive);
    if (const auto *x = std::get_if<Decimal>(&a)) {
        const auto order = *x <=> std::get<Decimal>(b);
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    if (const auto *x = std::get_if<int>(&a))
        return *x - std::get<int>(b);
    if (const auto *x = std::get_if<NumberKey>(&a)) {
        const NumberKey &y = std::get<NumberKey>(b);
        if (x->kind != y.kind)
            return x->kind - y.kind;
        if (x->kind == 1) {
            const auto order = x->number <=> y.number;
            return order < 0 ? -1 : order > 0 ? 1 : 0;
        }
        return QString::compare(x->text, y.text, Qt::CaseSensitive);
    }
    return 0;
}

} // namespace

const QStringList &userColumnIds()
{
    static const QStringList ids {QStringLiteral("date"), QStringLiteral("payee"), QStringLiteral("category"),
        QStringLiteral("s"), QStringLiteral("withdrawal"), QStringLiteral("deposit"), QStringLiteral("balance"),
        QStringLiteral("comment"), QStringLiteral("num"), QStringLiteral("tags")};
    return ids;
}

bool isUserColumnId(const QString &id)
{
    return userColumnIds().contains(id);
}

bool columnHiddenByDefault(const QString &id)
{
    return id == QLatin1String("num");
}

QString RegisterSort::toJson() const
{
    // Written by hand: the member order is part of the stored form.
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray {field}).toJson(QJsonDocument::Compact));
    return QStringLiteral("{\"field\":") + quoted.mid(1).chopped(1)
        + QStringLiteral(",\"ascending\":") + (ascending ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char('}');
}

RegisterSort RegisterSort::fromJson(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonObject object = doc.object();
    const QJsonValue field = object.value(QStringLiteral("field"));
    const QJsonValue ascending = object.value(QStringLiteral("ascending"));
    if (!field.isString() || !isUserColumnId(field.toString()) || !ascending.isBool())
        return {};
    return {field.toString(), ascending.toBool()};
}

QString RegisterSort::toString() const
{
    return QStringLiteral("RegisterSort(") + field + QStringLiteral(", ")
        + (ascending ? QStringLiteral("ascending") : QStringLiteral("descending")) + QLatin1Char(')');
}

QList<RegisterRow> sortRegisterRows(const QList<RegisterRow> &rows, const RegisterSort &sort)
{
    std::vector<Key> keys;
    const bool keyed = sort.field != QLatin1String("date");
    if (keyed) {
        keys.reserve(std::size_t(rows.size()));
        for (const RegisterRow &row : rows)
            keys.push_back(keyOf(row, sort.field));
    }
    std::vector<qsizetype> order(std::size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (keyed) {
            const int c = compareKeys(keys[std::size_t(a)], keys[std::size_t(b)]);
            if (c != 0)
                return c < 0;
        }
        const RegisterRow &x = rows.at(a);
        const RegisterRow &y = rows.at(b);
        if (x.date != y.date)
            return x.date < y.date;
        return x.id < y.id;
    });
    if (!sort.ascending)
        std::reverse(order.begin(), order.end());
    QList<RegisterRow> out;
    out.reserve(rows.size());
    for (const qsizetype i : order)
        out.append(rows.at(i));
    return out;
}

std::optional<bool> RegisterColumnPrefs::shownEntry(const QString &id) const
{
    for (const auto &[column, show] : shown)
        if (column == id)
            return show;
    return std::nullopt;
}

bool RegisterColumnPrefs::hidden(const QString &id, bool defaultHidden) const
{
    const std::optional<bool> entry = shownEntry(id);
    return entry ? !*entry : defaultHidden;
}

RegisterColumnPrefs RegisterColumnPrefs::withShown(const QString &id, bool show) const
{
    if (!isUserColumnId(id))
        return *this;
    RegisterColumnPrefs next = *this;
    for (auto &entry : next.shown)
        if (entry.first == id) {
            entry.second = show;
            return next;
        }
    next.shown.append({id, show});
    return next;
}

RegisterColumnPrefs RegisterColumnPrefs::withFitColumns(bool fit) const
{
    RegisterColumnPrefs next = *this;
    next.fitColumnsToWindow = fit;
    return next;
}

QString RegisterColumnPrefs::toJson() const
{
    // Column ids are plain words, so no escaping is needed; the order is kept.
    QStringList members;
    for (const auto &[id, show] : shown)
        members.append(QLatin1Char('"') + id + QStringLiteral("\":") + (show ? QStringLiteral("true") : QStringLiteral("false")));
    if (fitColumnsToWindow)
        members.append(QStringLiteral("\"fitColumnsToWindow\":true"));
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

RegisterColumnPrefs RegisterColumnPrefs::fromJson(const std::optional<QString> &text)
{
    RegisterColumnPrefs prefs;
    if (!text || text->isEmpty())
        return prefs;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return prefs;
    // QJsonObject sorts its keys; the stored order comes from the text itself.
    const QJsonObject object = doc.object();
    static const QRegularExpression member(QStringLiteral("\"([A-Za-z]+)\"\\s*:"));
    for (auto it = member.globalMatch(*text); it.hasNext();) {
        const QString id = it.next().captured(1);
        const QJsonValue value = object.value(id);
        if (isUserColumnId(id) && value.isBool() && !prefs.shownEntry(id))
            prefs.shown.append({id, value.toBool()});
    }
    prefs.fitColumnsToWindow = object.value(QStringLiteral("fitColumnsToWindow")) == QJsonValue(true);
    return prefs;
}

} // namespace tl::reg
