#include "tl_ui_register/register_table_model.h"

#include "tl_register/register_inline.h"

#include "tl_register/register_sync.h"

#include <QHash>
#include <QVariantList>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tl::ui {
namespace {

const QStringList &columnIds()
{
    static const QStringList ids {QStringLiteral("num"), QStringLiteral("date"), QStringLiteral("payee"),
        QStringLiteral("category"), QString(), QStringLiteral("s"), QStringLiteral("withdrawal"),
        QStringLiteral("deposit"), QStringLiteral("balance"), QStringLiteral("comment"), QStringLiteral("tags")};
    return ids;
}

// A row of a chunk both lists share is the same row: no texts to compare.
bool sameRow(const reg::RegisterRow &a, const reg::RegisterRow &b)
{
    return &a == &b || reg::rowContentEquals(a, b);
}

// How many rows at the start and at the end of both lists lie in chunks
// they share, in their own order; such rows are the same rows.
std::pair<qsizetype, qsizetype> sharedEnds(const reg::ShownRows &a, const reg::ShownRows &b)
{
    if (!a.order().isEmpty() || !b.order().isEmpty())
        return {0, 0};
    const QList<reg::RegisterRows::Chunk> &x = a.base().chunks();
    const QList<reg::RegisterRows::Chunk> &y = b.base().chunks();
    const qsizetype most = std::min(x.size(), y.size());
    qsizetype heads = 0;
    qsizetype head = 0;
    while (heads < most && x.at(heads).isSharedWith(y.at(heads)))
        head += x.at(heads++).size();
    qsizetype tails = 0;
    qsizetype tail = 0;
    while (tails < most - heads && x.at(x.size() - 1 - tails).isSharedWith(y.at(y.size() - 1 - tails)))
        tail += x.at(x.size() - 1 - tails++).size();
    return {head, tail};
}

// The same row with the same balance.
bool sameShown(const reg::ShownRows::const_iterator &a, const reg::ShownRows::const_iterator &b)
{
    return sameRow(*a, *b) && a.balance() == b.balance();
}

// The shown places of two lists that name one row of a chunk both lists
// hold at one base: the same row with the same balance, told without reading
// the row. In a long sorted list the rows sit far apart in shown order, and
// after an edit nearly all of them are such rows.
class KeptPlaces {
public:
    KeptPlaces(const reg::ShownRows &before, const reg::ShownRows &after)
        : m_before(before)
        , m_after(after)
    {
        const reg::RegisterRows &x = before.base();
        const reg::RegisterRows &y = after.base();
        m_kept.assign(std::size_t(y.size()), 0);
        qsizetype cx = 0;
        qsizetype startX = 0;
        qsizetype startY = 0;
        for (qsizetype cy = 0; cy < y.chunks().size(); startY += y.chunks().at(cy++).size()) {
            while (cx < x.chunks().size() && startX < startY)
                startX += x.chunks().at(cx++).size();
            if (cx < x.chunks().size() && startX == startY && y.sameChunk(cy, x, cx))
                std::fill_n(m_kept.begin() + startY, y.chunks().at(cy).size(), char(1));
        }
    }
    [[nodiscard]] bool kept(qsizetype place) const
    {
        if (place >= m_before.size() || place >= m_after.size())
            return false;
        const qsizetype at = m_after.baseIndex(place);
        return m_before.baseIndex(place) == at && m_kept[std::size_t(at)];
    }

private:
    const reg::ShownRows &m_before;
    const reg::ShownRows &m_after;
    std::vector<char> m_kept; // by index in the after list
};

QString money(const Decimal &amount, const FormatAmountOptions &options)
{
    return amount == Decimal() ? QString() : formatAmount(amount, options);
}

} // namespace

int RegisterTableModel::columnOf(const QString &id)
{
    return id.isEmpty() ? -1 : int(columnIds().indexOf(id));
}

QString RegisterTableModel::idOf(int column)
{
    return column >= 0 && column < columnIds().size() ? columnIds().at(column) : QString();
}

RegisterTableModel::RegisterTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void RegisterTableModel::setFormat(RegisterCellFormat format)
{
    // The rows stay; only how their cells read changes, so the current row,
    // the selection and the scroll position are kept.
    m_format = std::move(format);
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount_ - 1));
}

void RegisterTableModel::setTitles(QStringList titles)
{
    m_titles = std::move(titles);
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
}

RegisterTableModel::Sync RegisterTableModel::setRows(reg::ShownRows next)
{
    if (next.isSharedWith(m_rows))
        return Sync::unchanged;
    if (isReorderOf(next)) {
        reorder(std::move(next));
        return Sync::patched;
    }
    // Also where the change is too scattered to patch more cheaply.
    const auto takeWhole = [this, &next] {
        beginResetModel();
        m_rows = std::move(next);
        ++m_resets;
        endResetModel();
        return Sync::reset;
    };
    if (m_rows.isEmpty() || next.isEmpty()) {
        // Nothing to keep in place: no plan to work out over every row.
        if (m_rows.isEmpty() && next.isEmpty())
            return Sync::unchanged;
        return takeWhole();
    }
    // So many rows come or go that any plan would be a fresh list, as after
    // a filter keystroke: no plan is worked out over every row.
    if (double(std::abs(next.size() - m_rows.size())) > reg::defaultRebuildShare * double(next.size()))
        return takeWhole();
    // A sorted list is matched by list index; the rows between the chunks
    // both lists share at their ends by id: an edit high up leaves every
    // chunk below it shared.
    std::optional<reg::RowSyncPlan> byIndex;
    if (!m_rows.order().isEmpty() || !next.order().isEmpty())
        byIndex = reg::planShownRowSync(m_rows, next, std::numeric_limits<double>::infinity());
    reg::RowSyncPlan plan;
    if (byIndex) {
        plan = std::move(*byIndex);
    } else {
        const auto [head, tail] = sharedEnds(m_rows, next);
        const auto idsBetween = [](const reg::ShownRows &rows, qsizetype head, qsizetype tail) {
            QList<std::int64_t> ids;
            ids.reserve(rows.size() - head - tail);
            qsizetype i = 0;
            for (auto it = rows.begin(); i < rows.size() - tail; ++it, ++i)
                if (i >= head)
                    ids.append(it->id);
            return ids;
        };
        const QList<std::int64_t> oldIds = idsBetween(m_rows, head, tail);
        const QList<std::int64_t> newIds = idsBetween(next, head, tail);
        plan = reg::planRowSync(oldIds, newIds, std::numeric_limits<double>::infinity());
        for (qsizetype &at : plan.removed)
            at += head;
        for (qsizetype &at : plan.inserted)
            at += head;
    }
    // The share that makes a fresh list cheaper is of all the rows.
    if (double(plan.removed.size() + plan.inserted.size()) > reg::defaultRebuildShare * double(next.size()))
        plan = {.rebuild = true};
    // Each run of removed or inserted rows costs the view a pass over all
    // rows: past a few dozen runs a fresh list is far cheaper.
    const auto runs = [](const QList<qsizetype> &at) {
        qsizetype n = 0;
        for (qsizetype i = 0; i < at.size(); ++i)
            if (i == 0 || at.at(i) != at.at(i - 1) + 1)
                ++n;
        return n;
    };
    const bool scattered = runs(plan.removed) + runs(plan.inserted) > kMaxPatchRuns;
    // In a sorted order the rows between the first change and the last are
    // nearly all of them: a fresh list is no dearer.
    if (plan.rebuild || (scattered && (plan.reordered || !next.order().isEmpty())))
        return takeWhole();
    if (scattered) {
        replaceBetween(plan, std::move(next));
        return Sync::replaced;
    }
    if (plan.reordered && plan.removed.isEmpty() && plan.inserted.isEmpty()) {
        // The same rows in another order, as after a sort: the new list is
        // taken as it stands, shared with the caller; no row is copied or
        // compared, and the view reads every cell again after the layout change.
        QHash<std::int64_t, int> newAt;
        newAt.reserve(next.size());
        int at = 0;
        for (const reg::RegisterRow &r : std::as_const(next))
            newAt.insert(r.id, at++);
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before)
            after.append(
                index.isValid() ? createIndex(newAt.value(m_rows.at(index.row()).id), index.column()) : index);
        m_rows = std::move(next);
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return Sync::patched;
    }
    if (plan.sameIds()) {
        bool any = false;
        const KeptPlaces same(m_rows, next);
        qsizetype i = 0;
        for (auto held = m_rows.begin(), it = next.begin(); !any && held != m_rows.end(); ++held, ++it, ++i)
            any = !same.kept(i) && !sameShown(held, it);
        if (!any) {
            m_rows = std::move(next); // same texts; the newest values kept
            return Sync::unchanged;
        }
        emitChanged(next);
        return Sync::patched;
    }
    // Removed rows, as runs from the bottom up.
    for (qsizetype k = plan.removed.size() - 1; k >= 0;) {
        const qsizetype last = plan.removed.at(k);
        qsizetype first = last;
        while (k > 0 && plan.removed.at(k - 1) == first - 1)
            first = plan.removed.at(--k);
        --k;
        beginRemoveRows({}, int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
    }
    if (plan.reordered) {
        QHash<std::int64_t, qsizetype> newAt;
        newAt.reserve(next.size());
        for (qsizetype i = 0; i < next.size(); ++i)
            newAt.insert(next.at(i).id, i);
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Each kept row's place in the new list, looked up once.
        QList<qsizetype> target(m_rows.size());
        for (qsizetype i = 0; i < target.size(); ++i)
            target[i] = newAt.value(m_rows.at(i).id);
        QList<qsizetype> order(m_rows.size());
        for (qsizetype i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return target.at(a) < target.at(b); });
        QList<int> placeOf(m_rows.size());
        reg::RegisterRows::Builder moved(m_rows.size());
        for (qsizetype i = 0; i < order.size(); ++i) {
            placeOf[order.at(i)] = int(i);
            moved.append(m_rows.at(order.at(i)), m_rows.balanceAt(order.at(i)));
        }
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before)
            after.append(index.isValid() ? createIndex(placeOf.at(index.row()), index.column()) : index);
        m_rows = moved.take();
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // Inserted rows, as runs from the top down: each lands at its new index.
    for (qsizetype k = 0; k < plan.inserted.size();) {
        const qsizetype first = plan.inserted.at(k);
        qsizetype last = first;
        while (k + 1 < plan.inserted.size() && plan.inserted.at(k + 1) == last + 1)
            last = plan.inserted.at(++k);
        ++k;
        beginInsertRows({}, int(first), int(last));
        for (qsizetype i = first; i <= last; ++i)
            m_rows.insert(i, next.at(i), next.balanceAt(i));
        endInsertRows();
    }
    emitChanged(next);
    return Sync::patched;
}

// The rows from the first change to the last go in one removal and come
// back in one insertion: the rows before and after stay the same rows.
void RegisterTableModel::replaceBetween(const reg::RowSyncPlan &plan, reg::ShownRows next)
{
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = next.size();
    const qsizetype before = std::min(plan.removed.isEmpty() ? oldCount : plan.removed.first(),
        plan.inserted.isEmpty() ? newCount : plan.inserted.first());
    const qsizetype after = std::min(oldCount - 1 - (plan.removed.isEmpty() ? -1 : plan.removed.last()),
        newCount - 1 - (plan.inserted.isEmpty() ? -1 : plan.inserted.last()));
    if (before < oldCount - after) {
        beginRemoveRows({}, int(before), int(oldCount - after - 1));
        m_rows.remove(before, oldCount - after - before);
        endRemoveRows();
    }
    if (before < newCount - after) {
        beginInsertRows({}, int(before), int(newCount - after - 1));
        m_rows = std::move(next);
        endInsertRows();
    } else {
        m_rows = std::move(next);
    }
    // The rows kept around the change may read otherwise, as balances below it do.
    if (before > 0)
        Q_EMIT dataChanged(index(0, 0), index(int(before) - 1, columnCount_ - 1));
    if (after > 0)
        Q_EMIT dataChanged(index(int(newCount - after), 0), index(int(newCount) - 1, columnCount_ - 1));
}

bool RegisterTableModel::isReorderOf(const reg::ShownRows &next) const
{
    // Both show every row of one shared list, so they differ at most in order.
    return !m_rows.isEmpty() && next.base().isSharedWith(m_rows.base()) && m_rows.size() == m_rows.base().size()
        && next.size() == next.base().size() && next.order() != m_rows.order();
}

void RegisterTableModel::reorder(reg::ShownRows next)
{
    // Where each row of the list lands: found by index, no row copied or compared.
    QList<int> newAt(next.size());
    for (qsizetype i = 0; i < next.size(); ++i)
        newAt[next.baseIndex(i)] = int(i);
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before)
        after.append(
            index.isValid() ? createIndex(newAt.at(m_rows.baseIndex(index.row())), index.column()) : index);
    m_rows = std::move(next);
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Rows whose shown texts differ are announced in runs, once the caller's
// list is taken as it stands: no row is copied in.
void RegisterTableModel::emitChanged(const reg::ShownRows &next)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    qsizetype runStart = -1;
    qsizetype i = 0;
    const KeptPlaces same(m_rows, next);
    auto held = m_rows.begin();
    for (auto it = next.begin();; ++it, ++held, ++i) {
        const bool atEnd = it == next.end();
        const bool changed = !atEnd && !same.kept(i) && !sameShown(held, it);
        if (changed && runStart < 0)
            runStart = i;
        if (!changed && runStart >= 0) {
            runs.append({runStart, i - 1});
            runStart = -1;
        }
        if (atEnd)
            break;
    }
    m_rows = next;
    for (const auto &[first, last] : runs)
        Q_EMIT dataChanged(index(int(first), 0), index(int(last), columnCount_ - 1));
}

int RegisterTableModel::rowOfId(std::int64_t id) const
{
    if (!m_rows.order().isEmpty()) {
        // Sorted, the row is sought in its list's own order, read straight
        // through, and then in the order: reading the rows in shown order
        // would search the chunks for each. A row taken out stays in the
        // list, so the id may be there more than once.
        const reg::RowPlaces &order = m_rows.order();
        qsizetype at = 0;
        for (const reg::RegisterRow &row : m_rows.base()) {
            if (row.id == id)
                if (const auto shown = std::find(order.cbegin(), order.cend(), at); shown != order.cend())
                    return int(shown - order.cbegin());
            ++at;
        }
        return -1;
    }
    int i = 0;
    for (const reg::RegisterRow &row : m_rows) {
        if (row.id == id)
            return i;
        ++i;
    }
    return -1;
}

int RegisterTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RegisterTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QString RegisterTableModel::text(int at, const reg::RegisterRow &row, int column) const
{
    switch (column) {
    case num:
        return row.number();
    case date:
        return m_format.date(row.date);
    case payee:
        return row.payee;
    case category:
        return row.category;
    case clip:
        return {};
    case state:
        return m_format.stateMarks[int(row.state)];
    case withdrawal:
        return row.amountUnknown ? QStringLiteral("—") : money(row.withdrawal, m_format.money);
    case deposit:
        return money(row.deposit, m_format.money);
    case balance:
        return formatAmount(m_rows.balanceAt(at), m_format.money);
    case comment:
        return row.comment.value_or(QString());
    case tags:
        return row.tagsText();
    default:
        return {};
    }
}

QVariant RegisterTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const reg::RegisterRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), row, index.column());
    case Qt::EditRole:
        return index.column() == comment ? row.comment.value_or(QString()) : text(index.row(), row, index.column());
    case Qt::ToolTipRole:
        if (index.column() == category && row.splitTooltip())
            return *row.splitTooltip();
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == withdrawal || index.column() == deposit || index.column() == balance)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (index.column() == state || index.column() == clip)
            return QVariant::fromValue(Qt::AlignCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case RowIdRole:
        return QVariant::fromValue<qint64>(row.id);
    case IsBillRole:
        return row.isBill;
    case TagColorRole:
        if (const auto color = row.tagColor())
            return QVariant::fromValue<uint>(*color);
        return {};
    case NegativeRole:
        return m_rows.balanceAt(index.row()) < Decimal();
    case TagListRole: {
        QVariantList list;
        for (const reg::RegisterTag &tag : row.tags())
            // One entry per tag: appending a list as such would splice its items in.
            list.append(QVariant(
                QVariantList {QVariant::fromValue<qint64>(tag.id), tag.name, QVariant::fromValue<uint>(tag.color)}));
        return list;
    }
    case IsSplitRole:
        return row.splitTooltip().has_value();
    default:
        return {};
    }
}

bool RegisterTableModel::hasInlineEditor(int column)
{
    return reg::inlineEditableFields().contains(idOf(column));
}

Qt::ItemFlags RegisterTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.row() < m_rows.size() && hasInlineEditor(index.column())
        && reg::isInlineEditable(m_rows.at(index.row()), idOf(index.column())))
        f |= Qt::ItemIsEditable;
    return f;
}

void RegisterTableModel::setHeaderMark(int column, QIcon icon, QString name)
{
    m_markColumn = column;
    m_markIcon = std::move(icon);
    m_markName = std::move(name);
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

QVariant RegisterTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == m_markColumn) {
        if (role == Qt::DecorationRole)
            return m_markIcon;
        if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
            return m_markName;
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_titles.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_titles.at(section);
}

} // namespace tl::ui
