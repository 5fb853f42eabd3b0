/*
 * Treats currency rows with the same code as one currency and reduces exchange rates to the
 * current ones under that identity. sameCurrencyIdsOf maps duplicate ids to the lowest id of their
 * code, and the rate functions pass both ends of a rate through that map before comparing or
 * grouping. Typed rates, found by a key of stored ids and day, take precedence over the other
 * rates of their pair.
 */
#include "tl_core/finance/currency_identity.h"

#include <QPair>

#include <algorithm>

namespace tl {

// Codes are compared trimmed and in upper case. Only ids that change are stored: if 3 and 7 are
// both USD, the map holds just 7 to 3, and without duplicates it stays empty.
SameCurrencyMap sameCurrencyIdsOf(std::span<const CurrencyInfo> rows)
{
    QHash<QString, std::int64_t> lowest;
    lowest.reserve(qsizetype(rows.size()));
    for (const CurrencyInfo &row : rows) {
        const QString code = row.code.trimmed().toUpper();
        const auto it = lowest.find(code);
        if (it == lowest.end())
            lowest.insert(code, row.id);
        else if (row.id < *it)
            *it = row.id;
    }
    SameCurrencyMap out;
    for (const CurrencyInfo &row : rows) {
        const std::int64_t canonical = lowest.value(row.code.trimmed().toUpper());
        if (canonical != row.id)
            out.insert(row.id, canonical);
    }
    return out;
}

// An id that is not in the map stands for itself.
std::int64_t sameCurrencyId(const SameCurrencyMap &same, std::int64_t currencyId)
{
    return same.value(currencyId, currencyId);
}

std::optional<std::int64_t> sameCurrencyId(
    const SameCurrencyMap &same, std::optional<std::int64_t> currencyId)
{
    if (!currencyId)
        return std::nullopt;
    return sameCurrencyId(same, *currencyId);
}

// The ids go in as given, unmapped, and their order matters. Month and day are padded to two
// digits, so March becomes 03; keys made elsewhere must match this form exactly.
QString manualRateKey(std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day)
{
    return QStringLiteral("%1:%2:%3-%4-%5")
        .arg(fromCurrencyId)
        .arg(toCurrencyId)
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QList<FxRate> canonicalRates(const QList<FxRate> &rates, const SameCurrencyMap &same)
{
    if (same.isEmpty())
        return rates;
    QList<FxRate> out;
    QHash<QPair<std::int64_t, std::int64_t>, qsizetype> at;
    for (FxRate rate : rates) {
        rate.fromCurrencyId = sameCurrencyId(same, rate.fromCurrencyId);
        rate.toCurrencyId = sameCurrencyId(same, rate.toCurrencyId);
        // Both ends have become the same currency, so the rate says nothing.
        if (rate.fromCurrencyId == rate.toCurrencyId)
            continue;
        const auto key = qMakePair(rate.fromCurrencyId, rate.toCurrencyId);
        const auto slot = at.constFind(key);
        if (slot == at.cend()) {
            at.insert(key, out.size());
            out.push_back(rate);
            continue;
        }
        FxRate &held = out[*slot];
        // A manual rate beats one that is not, whatever their dates. Between two of the same kind
        // the later date wins, and on equal dates the first one stays.
        const bool replaces = held.manual == rate.manual ? held.date < rate.date : rate.manual;
        if (replaces)
            held = rate;
    }
    return out;
}

QList<FxRate> latestFxRates(
    std::span<const StoredRate> rows, const QSet<QString> &typedKeys, const SameCurrencyMap &same)
{
    struct Held {
        std::int64_t from;
        std::int64_t to;
        const StoredRate *row;
    };
    using Pair = QPair<std::int64_t, std::int64_t>;
    QList<Held> newest;
    QHash<Pair, qsizetype> newestAt;
    QList<Held> typed;
    QHash<Pair, qsizetype> typedAt;
    // Keeps the latest row of each key at the position where the key first appeared; on equal
    // dates the earlier row stays. The held pointers refer into the caller's rows.
    const auto hold = [](QList<Held> &list, QHash<Pair, qsizetype> &at, Pair key, Held held) {
        const auto slot = at.constFind(key);
        if (slot == at.cend()) {
            at.insert(key, list.size());
            list.push_back(held);
        } else if (list[*slot].row->date < held.row->date)
            list[*slot] = held;
    };
    for (const StoredRate &row : rows) {
        const std::int64_t a = sameCurrencyId(same, row.fromCurrencyId);
        const std::int64_t b = sameCurrencyId(same, row.toCurrencyId);
        if (a == b)
            continue;
        const Held held {a, b, &row};
        hold(newest, newestAt, qMakePair(a, b), held);
        // The key is built from the row's stored ids, not the mapped ones, while the pair is held
        // without direction, so typed rates of both directions compete and the latest wins.
        if (!typedKeys.isEmpty()
            && typedKeys.contains(manualRateKey(row.fromCurrencyId, row.toCurrencyId, row.date)))
            hold(typed, typedAt, qMakePair(std::min(a, b), std::max(a, b)), held);
    }
    QList<FxRate> out;
    out.reserve(newest.size() + typed.size());
    // A typed rate drops the other rates of its pair in both directions. If 1 to 2 was typed and 2
    // to 1 was not, leaving the latter in would let it win a direct lookup over the inverse of the
    // typed rate.
    for (const Held &h : std::as_const(newest))
        if (!typedAt.contains(qMakePair(std::min(h.from, h.to), std::max(h.from, h.to))))
            out.push_back({.fromCurrencyId = h.from,
                .toCurrencyId = h.to,
                .rate = h.row->rate,
                .date = h.row->date,
                .manual = false});
    for (const Held &h : std::as_const(typed))
        out.push_back({.fromCurrencyId = h.from,
            .toCurrencyId = h.to,
            .rate = h.row->rate,
            .date = h.row->date,
            .manual = true});
    return out;
}

} // namespace tl
