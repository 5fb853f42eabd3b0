/*
 * Works out the order in which register rows appear for a chosen column, and stores the sort
 * choice and the column settings as JSON. An order is a list of places in the register, not a list
 * of moved rows: registerSortOrder builds one from scratch, and sortRegisterRows copies the rows
 * out in that order. registerSortOrderAfter carries an earlier order over to a changed list, and
 * hands the work back to registerSortOrder when too much changed or the lists are not in register
 * order. These paths must agree on ties, which go by date and then id and turn round with the key
 * when descending; otherwise a carried order would differ from a fresh one.
 */
#include "tl_register/register_sort.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace tl::reg {
namespace {

// Check numbers: empty before numbers before other text.
struct NumberKey {
    // 0 for empty, 1 for a number, 2 for other text; compareKeys subtracts these, so their values
    // are the sort order.
    int kind = 0;
    // Filled only for kind 1, and then the only thing compared, so "7" and "007" tie and fall back
    // to the date.
    Decimal number;
    QString text;
};

// Blanks at the ends are dropped first, so a number made only of spaces sorts as empty. "12"
// becomes kind 1, while "A12" becomes kind 2 with the text "a12".
NumberKey numberKeyOf(const QString &number)
{
    // At most 15 digits before the point: a longer run of digits is kind 2 and is ordered as text.
    static const QRegularExpression numeric(QStringLiteral("^[+-]?\\d{1,15}(\\.\\d+)?$"));
    NumberKey key;
    const QString trimmed = number.trimmed();
    key.text = trimmed.toLower();
    if (trimmed.isEmpty())
        key.kind = 0;
    else if (numeric.match(trimmed).hasMatch()) {
        key.kind = 1;
        // A text that passes the pattern but fails to parse sorts as zero.
        key.number = Decimal::tryParse(QStringView(trimmed)).value_or(Decimal());
    } else
        key.kind = 2;
    return key;
}

// Reconciled rows come first in an ascending sort and uncleared ones last; the ranks are what both
// sort paths and sameKey compare.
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

// <0, 0, >0; texts by code units.
int compareKeys(const NumberKey &x, const NumberKey &y)
{
    if (x.kind != y.kind)
        return x.kind - y.kind;
    if (x.kind == 1) {
        const auto order = x.number <=> y.number;
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    return QString::compare(x.text, y.text, Qt::CaseSensitive);
}

// The order of a sort by an amount (`amountAt` of each row's place in the
// list), when every amount is a whole number of units of the finest scale
// among them: the amounts with the chronological order folded into each key,
// sorted as plain integers with no call per comparison. Read straight from
// the rows into one vector, so the sort of a long register leaves no other
// block behind.
template<class AmountAt>
std::optional<RowPlaces> fixedPointOrder(const RegisterRows &rows, AmountAt amountAt, bool ascending)
{
    // One amount with a finer scale than this makes the whole attempt give up, and the caller then
    // compares the amounts as decimals.
    constexpr int kMostScale = 12;
    int scale = 0;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const int s = CompactDecimal(amountAt(it)).scale();
        if (s > kMostScale)
            return std::nullopt;
        // The largest scale wins so that all keys count the same unit: 3 and 1.25 give scale 2,
        // and the keys 300 and 125.
        scale = std::max(scale, s);
    }
    struct Key {
        std::int64_t amount;
        std::int64_t day;
        std::int64_t id;
        std::int32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(rows.size()));
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        // Empty when the amount cannot be given as a whole number at this scale; a partial order
        // would be useless, so the keys gathered so far are dropped.
        const std::optional<std::int64_t> units = CompactDecimal(amountAt(it)).unitsAt(scale);
        if (!units)
            return std::nullopt;
        // The size before the push is the row's place in the list, as the rows are walked in order
        // and none is skipped.
        keys.push_back({*units, it->date.toJulianDay(), it->id, std::int32_t(keys.size())});
    }
    // The sort is not stable, so the date and the id have to be in the comparison to give equal
    // amounts a fixed order.
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        return a.amount != b.amount ? a.amount < b.amount : a.day != b.day ? a.day < b.day : a.id < b.id;
    });
    RowPlaces out;
    out.reserve(qsizetype(keys.size()));
    // Descending reads the same keys backwards, which turns the ties round too: of two equal
    // amounts the later date comes first. The general path does the same with its reverse.
    if (ascending)
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            out.append(it->index);
    else
        for (auto it = keys.crbegin(); it != keys.crend(); ++it)
            out.append(it->index);
    return out;
}

// What a sort by the field compares before the date and the id, named once
// so that a comparison does not read the field's name again.
enum class Key { chronological, payee, category, comment, tags, withdrawal, deposit, balance, state, number };

Key keyOf(const QString &field)
{
    static const QHash<QString, Key> keys {{QStringLiteral("payee"), Key::payee},
        {QStringLiteral("category"), Key::category}, {QStringLiteral("comment"), Key::comment},
        {QStringLiteral("tags"), Key::tags}, {QStringLiteral("withdrawal"), Key::withdrawal},
        {QStringLiteral("deposit"), Key::deposit}, {QStringLiteral("balance"), Key::balance},
        {QStringLiteral("s"), Key::state}, {QStringLiteral("num"), Key::number}};
    // "date" is not in the table and arrives here like an unknown name: both sort by date and id
    // alone.
    return keys.value(field, Key::chronological);
}

bool isTextKey(Key key)
{
    return key == Key::payee || key == Key::category || key == Key::comment || key == Key::tags;
}

// The default branch stands for tags, so call this only with a key that isTextKey accepts.
QString textOf(Key key, const RegisterRow &row)
{
    switch (key) {
    case Key::payee:
        return row.payee;
    case Key::category:
        return row.category;
    case Key::comment:
        return row.comment.value_or(QString());
    default:
        return row.tagsText();
    }
}

// Register order, in which registerSortOrderAfter expects its lists, and the tie-break of each
// column.
bool chronologicalLess(const RegisterRow &x, const RegisterRow &y)
{
    return x.date != y.date ? x.date < y.date : x.id < y.id;
}

// Whether a row that kept its id and date still sorts where it did.
bool sameKey(Key key, const RegisterRow &x, const RegisterRow &y)
{
    switch (key) {
    case Key::payee:
        // Compared as written though the sort folds case: a payee changed only from "Shop" to
        // "shop" is placed afresh needlessly, which costs time but not correctness.
        return x.payee == y.payee;
    case Key::category:
        return x.category == y.category;
    case Key::comment:
        return x.comment.view() == y.comment.view();
    case Key::tags:
        return x.tagIds() == y.tagIds() && x.tags() == y.tags(); // the same text, without making it
    case Key::withdrawal:
        return x.withdrawal == y.withdrawal;
    case Key::deposit:
        return x.deposit == y.deposit;
    case Key::state:
        // Ranks rather than states, as the rank is all the sort sees.
        return stateRank(x.state) == stateRank(y.state);
    case Key::number:
        return x.number() == y.number();
    case Key::chronological:
        // The date and id are the whole key here, and the caller has already found them equal.
        return true;
    case Key::balance:
        break;
    }
    return false;
}

// The sort's comparison over rows of one list by index, each key made once
// and only for the rows a search meets.
class RowOrder {
public:
    // Keeps a reference to `rows`, so that vector must outlive this object and stay unchanged.
    // Only the cache the key needs is sized, one empty slot per row, and it is not resized later,
    // so references into it stay valid.
    RowOrder(Key key, const std::vector<const RegisterRow *> &rows)
        : m_key(key)
        , m_rows(rows)
    {
        if (isTextKey(key))
            m_texts.resize(rows.size());
        else if (key == Key::number)
            m_numbers.resize(rows.size());
    }
    // Not const, since a comparison may fill the caches. It must rank rows exactly as
    // registerSortOrder does, because it places new rows among ones that function ordered.
    bool less(qsizetype a, qsizetype b)
    {
        const RegisterRow &x = *m_rows[std::size_t(a)];
        const RegisterRow &y = *m_rows[std::size_t(b)];
        int order = 0;
        switch (m_key) {
        case Key::payee:
        case Key::category:
        case Key::comment:
        case Key::tags:
            // Both texts are already lowered, so the case-sensitive comparison ignores case in
            // effect, like the ranks in registerSortOrder.
            order = QString::compare(textAt(a), textAt(b), Qt::CaseSensitive);
            break;
        case Key::withdrawal:
        case Key::deposit: {
            const auto c = m_key == Key::withdrawal ? x.withdrawal <=> y.withdrawal : x.deposit <=> y.deposit;
            order = c < 0 ? -1 : c > 0 ? 1 : 0;
            break;
        }
        case Key::state:
            order = stateRank(x.state) - stateRank(y.state);
            break;
        case Key::number:
            order = compareKeys(numberAt(a), numberAt(b));
            break;
        // Nothing to compare before the date. Balance does not get this far, as
        // registerSortOrderAfter sorts it in full.
        case Key::chronological:
        case Key::balance:
            break;
        }
        return order != 0 ? order < 0 : chronologicalLess(x, y);
    }

private:
    const QString &textAt(qsizetype i)
    {
        // An empty optional means not made yet; a row whose text is empty holds an empty string
        // instead, so it is not made again.
        std::optional<QString> &text = m_texts[std::size_t(i)];
        if (!text)
            text = textOf(m_key, *m_rows[std::size_t(i)]).toLower();
        return *text;
    }
    const NumberKey &numberAt(qsizetype i)
    {
        std::optional<NumberKey> &key = m_numbers[std::size_t(i)];
        if (!key)
            key = numberKeyOf(m_rows[std::size_t(i)]->number());
        return *key;
    }
    Key m_key;
    const std::vector<const RegisterRow *> &m_rows;
    std::vector<std::optional<QString>> m_texts;
    std::vector<std::optional<NumberKey>> m_numbers;
};

} // namespace

// The ids accepted from stored settings and by withShown; an id missing here is dropped on
// reading.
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
    // The one-element array lets Qt do the quoting: ["payee"] loses its first and last character
    // and leaves "payee" with its quotes, giving {"field":"payee","ascending":true}.
    return QStringLiteral("{\"field\":") + quoted.mid(1).chopped(1)
        + QStringLiteral(",\"ascending\":") + (ascending ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char('}');
}

// Missing, empty or malformed text, an unknown column or a direction that is not a boolean gives
// the default sort as a whole; a valid field is not kept beside a bad direction.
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

// Entry k of the result is the place in `input` of the row shown k-th. Places are held as 32-bit
// numbers, which bounds the length of the list.
RowPlaces registerSortOrder(const RegisterRows &input, const RegisterSort &sort)
{
    {
        using Row = RegisterRows::const_iterator;
        // Stays empty for other columns, and also when fixedPointOrder gives up; both cases go on
        // to the general sort below.
        std::optional<RowPlaces> amounts;
        if (sort.field == QLatin1String("withdrawal"))
            amounts = fixedPointOrder(
                input, [](const Row &it) { return it->withdrawal; }, sort.ascending);
        else if (sort.field == QLatin1String("deposit"))
            amounts = fixedPointOrder(
                input, [](const Row &it) { return it->deposit; }, sort.ascending);
        else if (sort.field == QLatin1String("balance"))
            amounts = fixedPointOrder(
                input, [](const Row &it) { return it.balance(); }, sort.ascending);
        if (amounts)
            return *std::move(amounts);
    }
    // The rows by index at once: the comparisons look them up many times.
    std::vector<const RegisterRow *> byIndex;
    byIndex.reserve(std::size_t(input.size()));
    // The pointers lead into the rows of `input`, which is not changed while they are in use.
    for (const RegisterRow &row : input)
        byIndex.push_back(&row);
    const auto rowAt = [&byIndex](qsizetype i) -> const RegisterRow & { return *byIndex[std::size_t(i)]; };
    const auto n = byIndex.size();
    std::vector<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto chronological = [&rowAt](qsizetype a, qsizetype b) {
        const RegisterRow &x = rowAt(a);
        const RegisterRow &y = rowAt(b);
        if (x.date != y.date)
            return x.date < y.date;
        return x.id < y.id;
    };
    // Each key in a vector of its own type, so the comparisons neither
    // allocate nor branch on the kind of key.
    const auto byKey = [&](const auto &keys, auto less) {
        // Sorts places, not rows: `keys` stays in register order and is looked up by place, so it
        // needs one entry for each row.
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const auto &x = keys[std::size_t(a)];
            const auto &y = keys[std::size_t(b)];
            if (less(x, y))
                return true;
            // Asked the other way round because `less` alone cannot tell greater from equal; only
            // equal keys go on to the date and id.
            if (less(y, x))
                return false;
            return chronological(a, b);
        });
    };
    const QString &field = sort.field;
    const Key key = keyOf(field);
    if (isTextKey(key)) {
        // Rows share few distinct texts: each is lowered and ranked once.
        QHash<QString, int> rankOf;
        std::vector<int> keys(n);
        std::vector<QString> texts(n);
        for (std::size_t i = 0; i < n; ++i) {
            texts[i] = textOf(key, rowAt(qsizetype(i)));
            // The 0 only holds the place until the distinct texts are sorted and numbered.
            rankOf.insert(texts[i], 0);
        }
        std::vector<std::pair<QString, QString>> distinct; // lowered, as shown
        distinct.reserve(std::size_t(rankOf.size()));
        for (auto it = rankOf.cbegin(); it != rankOf.cend(); ++it)
            distinct.emplace_back(it.key().toLower(), it.key());
        std::sort(distinct.begin(), distinct.end(),
            [](const auto &a, const auto &b) { return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0; });
        int rank = 0;
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            // Texts that differ only in case share a rank, so their rows mix by date: "Food",
            // "food" and "Rent" get 0, 0 and 1.
            if (i > 0 && distinct[i].first != distinct[i - 1].first)
                ++rank;
            rankOf[distinct[i].second] = rank;
        }
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = rankOf.value(texts[i]);
        byKey(keys, std::less<int>());
    } else if (field == QLatin1String("withdrawal") || field == QLatin1String("deposit")
        || field == QLatin1String("balance")) {
        // The amounts read out once each; the balances are the list's.
        std::vector<CompactDecimal> keys;
        keys.reserve(n);
        // Balances come from the list's iterator, not from the row, hence the separate walk.
        if (field == QLatin1String("balance")) {
            for (auto it = input.begin(); it != input.end(); ++it)
                keys.emplace_back(it.balance());
        } else {
            const bool withdrawal = field == QLatin1String("withdrawal");
            for (std::size_t i = 0; i < n; ++i) {
                const RegisterRow &row = rowAt(qsizetype(i));
                keys.push_back(withdrawal ? row.withdrawal : row.deposit);
            }
        }
        // Amounts beyond what a whole number of units holds.
        byKey(keys, [](const CompactDecimal &a, const CompactDecimal &b) { return a < b; });
    } else if (field == QLatin1String("s")) {
        std::vector<int> keys(n);
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = stateRank(rowAt(qsizetype(i)).state);
        byKey(keys, std::less<int>());
    } else if (field == QLatin1String("num")) {
        std::vector<NumberKey> keys(n);
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = numberKeyOf(rowAt(qsizetype(i)).number());
        byKey(keys, [](const NumberKey &a, const NumberKey &b) { return compareKeys(a, b) < 0; });
    } else {
        std::sort(order.begin(), order.end(), chronological);
    }
    // Reversing the finished order also reverses the ties, which registerSortOrderAfter matches by
    // swapping the arguments of its comparison.
    if (!sort.ascending)
        std::reverse(order.begin(), order.end());
    return RowPlaces(order.cbegin(), order.cend());
}

// `beforeOrder` must be what the same sort, field and direction alike, gave for `before`; only its
// length is checked here. The two lists are walked like a merge to find which rows kept their key,
// the old order is filtered down to those, and the remaining rows are sorted and slotted in. With
// ids 1, 2, 3 before and 1, 3, 4 after, all else unchanged, the places map to 0, none and 1, and
// place 2 is fresh.
RowPlaces registerSortOrderAfter(const RegisterRows &before, const RowPlaces &beforeOrder,
    const RegisterRows &after, const RegisterSort &sort)
{
    const Key key = keyOf(sort.field);
    // A balance moves with every change above it: no order survives.
    if (key == Key::balance || beforeOrder.size() != before.size())
        return registerSortOrder(after, sort);
    // Both lists walked together in register order: a row of a chunk both
    // share is the same row, one with the same id, date and key sorts as it
    // did, and any other row of `after` is placed afresh.
    std::vector<std::int32_t> afterOf(std::size_t(before.size()), -1);
    const QList<RegisterRows::Chunk> &beforeChunks = before.chunks();
    const QList<RegisterRows::Chunk> &afterChunks = after.chunks();
    // The rows of `after` by place, for the walk and then for RowOrder, which refers to this
    // vector until the end.
    std::vector<const RegisterRow *> rows;
    rows.reserve(std::size_t(after.size()));
    // Where each chunk of `after` starts among its rows.
    std::vector<qsizetype> afterStarts;
    afterStarts.reserve(std::size_t(afterChunks.size()));
    for (const RegisterRows::Chunk &chunk : afterChunks) {
        afterStarts.push_back(qsizetype(rows.size()));
        for (const RegisterRow &row : chunk)
            rows.push_back(&row);
    }
    // Places in `after` of rows that are new or whose date or key changed.
    std::vector<qsizetype> fresh;
    // About a quarter of the list: 100 rows allow 26 fresh ones, and the 27th leads to a full
    // sort. The added 1 lets a very short list take one.
    const auto freshLimit = after.size() / 4 + 1;
    // Out of register order the walk proves nothing.
    const auto inOrder = [](const RegisterRow *&last, const RegisterRow *row) {
        // Strictly increasing, so a repeated date and id pair also counts as out of order.
        const bool ok = !last || chronologicalLess(*last, *row);
        last = row;
        return ok;
    };
    const RegisterRow *lastBefore = nullptr;
    const RegisterRow *lastAfter = nullptr;
    const auto n = qsizetype(rows.size());
    qsizetype chunkBefore = 0; // `before`'s chunk and row at its i-th row
    qsizetype rowBefore = 0;
    std::size_t chunkAfter = 0; // the first chunk of `after` not starting before j
    // The next row of `before` is i and the next of `after` is j; i always matches chunkBefore and
    // rowBefore, so they have to move together.
    qsizetype i = 0;
    qsizetype j = 0;
    while (chunkBefore < beforeChunks.size() || j < n) {
        // Catches up after j has moved, which is why the shared-chunk branch advances chunkBefore
        // but not chunkAfter.
        while (chunkAfter < afterStarts.size() && afterStarts[chunkAfter] < j)
            ++chunkAfter;
        // A chunk both lists share, where both walks stand at its start,
        // holds the same rows in the same places: no row is looked at.
        if (rowBefore == 0 && chunkBefore < beforeChunks.size() && chunkAfter < afterStarts.size()
            && afterStarts[chunkAfter] == j
            && beforeChunks.at(chunkBefore).isSharedWith(afterChunks.at(qsizetype(chunkAfter)))) {
            const RegisterRows::Chunk &chunk = beforeChunks.at(chunkBefore);
            // Only the chunk's first row is checked against the row before it on each side.
            if (!inOrder(lastBefore, &chunk.first()) || !inOrder(lastAfter, rows[std::size_t(j)]))
                return registerSortOrder(after, sort);
            for (qsizetype k = 0; k < chunk.size(); ++k)
                afterOf[std::size_t(i + k)] = std::int32_t(j + k);
            // The next check has to compare with the chunk's end, not with the first row that
            // inOrder has just noted.
            lastBefore = &chunk.last();
            lastAfter = rows[std::size_t(j + chunk.size() - 1)];
            i += chunk.size();
            j += chunk.size();
            ++chunkBefore;
            continue;
        }
        const RegisterRow *x
            = chunkBefore < beforeChunks.size() ? &beforeChunks.at(chunkBefore).at(rowBefore) : nullptr;
        const RegisterRow *y = j < n ? rows[std::size_t(j)] : nullptr;
        bool takeBefore = true;
        bool takeAfter = true;
        // The same id on both sides is one row, perhaps edited. If its date moved past other rows,
        // the two copies do not meet: the old one is passed over as gone and the new one is
        // counted as fresh.
        if (x && y && (x == y || x->id == y->id)) {
            if (x == y || (x->date == y->date && sameKey(key, *x, *y)))
                afterOf[std::size_t(i)] = std::int32_t(j);
            else
                fresh.push_back(j);
        } else if (x && (!y || chronologicalLess(*x, *y))) {
            takeAfter = false; // gone from `after`
        } else {
            // `y` is not null here: with `before` used up the loop runs only while j < n, and with
            // `after` used up the branch above is taken.
            fresh.push_back(j);
            takeBefore = false;
        }
        if ((takeBefore && !inOrder(lastBefore, x)) || (takeAfter && !inOrder(lastAfter, y))
            || qsizetype(fresh.size()) > freshLimit)
            return registerSortOrder(after, sort); // or sorting it all costs less
        if (takeBefore) {
            // Moving on to row 0 of the next chunk is what lets the shared-chunk shortcut apply
            // again.
            if (++rowBefore == beforeChunks.at(chunkBefore).size()) {
                ++chunkBefore;
                rowBefore = 0;
            }
            ++i;
        }
        if (takeAfter)
            ++j;
    }

    RowOrder order(key, rows);
    const auto less = [&order, ascending = sort.ascending](qsizetype a, qsizetype b) {
        // Swapping the arguments turns the date and id round along with the key, as a reversed
        // ascending order does.
        return ascending ? order.less(a, b) : order.less(b, a);
    };
    std::vector<std::int32_t> kept;
    kept.reserve(std::size_t(after.size()));
    // Rows that kept key, date and id keep their order relative to each other, so dropping the
    // rest leaves `kept` sorted without a comparison.
    for (const qsizetype k : beforeOrder)
        if (const std::int32_t at = afterOf[std::size_t(k)]; at >= 0)
            kept.push_back(at);
    // Sorted first so that each search below can start where the last one ended, and the merge is
    // a single pass over `kept`.
    std::sort(fresh.begin(), fresh.end(), less);
    RowPlaces out;
    out.reserve(after.size());
    auto from = kept.cbegin();
    for (const qsizetype f : fresh) {
        // The first kept row that does not sort before the fresh one; those ahead of it are
        // written out first.
        const auto to = std::lower_bound(from, kept.cend(), f, less);
        for (; from != to; ++from)
            out.append(*from);
        out.append(std::int32_t(f));
    }
    for (; from != kept.cend(); ++from)
        out.append(*from);
    return out;
}

// Each row takes along the balance it had in `input`; balances are not summed again in the new
// order.
RegisterRows sortRegisterRows(const RegisterRows &input, const RegisterSort &sort)
{
    const RowPlaces order = registerSortOrder(input, sort);
    // Straight into chunks: each row is copied once, never moved after.
    RegisterRows::Builder out(order.size());
    for (const qsizetype i : order)
        out.append(input.at(i), input.balanceAt(i));
    return out.take();
}

// Empty means that no choice is stored for the column, which differs from a stored false.
std::optional<bool> RegisterColumnPrefs::shownEntry(const QString &id) const
{
    for (const auto &[column, show] : shown)
        if (column == id)
            return show;
    return std::nullopt;
}

// A stored choice wins over the default: "num", hidden by default, shows once its entry is true.
bool RegisterColumnPrefs::hidden(const QString &id, bool defaultHidden) const
{
    const std::optional<bool> entry = shownEntry(id);
    return entry ? !*entry : defaultHidden;
}

// Returns a changed copy. A column already listed keeps its position and a new one goes to the
// end, so the stored order is that of first choice; an unknown id changes nothing.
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
    // Written only when true, as fromJson reads a missing member as false.
    if (fitColumnsToWindow)
        members.append(QStringLiteral("\"fitColumnsToWindow\":true"));
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Text that is missing or not a JSON object gives the default settings, and a bad member is
// skipped without losing the others.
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
    // Gives only candidate names in the order they are written; it can also match inside nested
    // objects, so the values are taken from the parsed object.
    static const QRegularExpression member(QStringLiteral("\"([A-Za-z]+)\"\\s*:"));
    for (auto it = member.globalMatch(*text); it.hasNext();) {
        const QString id = it.next().captured(1);
        const QJsonValue value = object.value(id);
        // "fitColumnsToWindow" matches the pattern too, but it is not a column id and drops out
        // here. A repeated name keeps its first position only.
        if (isUserColumnId(id) && value.isBool() && !prefs.shownEntry(id))
            prefs.shown.append({id, value.toBool()});
    }
    // Only a JSON true turns this on; a missing member or the string "true" leaves it off.
    prefs.fitColumnsToWindow = object.value(QStringLiteral("fitColumnsToWindow")) == QJsonValue(true);
    return prefs;
}

} // namespace tl::reg
