/*
 * Presents headers, accounts and totals as one flat list and turns drags within it into requests.
 * A dragged row is packed as a short text, a kind letter and an id, which the drop methods decode
 * and match against the row under the pointer. The two drop callbacks do the actual moving; while
 * one is unset, its kind of row can be neither dragged nor dropped.
 */
#include "tl_ui_accounts/grouped_accounts_model.h"

#include <QMimeData>

namespace tl::ui {

QString GroupedAccountsModel::mimeType()
{
    return QStringLiteral("application/x-tillora-account-list");
}

GroupedAccountsModel::GroupedAccountsModel(QObject *parent)
    : KeyedRows([](const GroupedRow &r) { return r.key; }, parent)
{
}

const GroupedRow *GroupedAccountsModel::rowAt(int row) const
{
    // Qt may ask with an invalid index, whose row is -1; that gives null instead of reading
    // outside the rows.
    return row >= 0 && row < rowCount() ? &rows()[std::size_t(row)] : nullptr;
}

QVariant GroupedAccountsModel::data(const QModelIndex &index, int role) const
{
    const GroupedRow *row = rowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->title;
    // The title alone for an account; other kinds add their amount, so a header is read out as
    // "Savings 120.00".
    case Qt::AccessibleTextRole:
        return row->kind == GroupedRow::Kind::account ? row->title
                                                      : row->title + QLatin1Char(' ') + row->amount;
    case rowRole:
        // Points into the model's own rows, so it must not be kept beyond their next change.
        return QVariant::fromValue(row);
    default:
        return {};
    }
}

Qt::ItemFlags GroupedAccountsModel::flags(const QModelIndex &index) const
{
    const GroupedRow *row = rowAt(index.row());
    // The invalid root index must accept drops, because Qt asks it about a drop between two rows.
    if (!row)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    // Rows of the section "all" can be neither dragged nor dropped on, though its headers and
    // accounts stay selectable.
    const bool all = row->sectionKey == QLatin1String("all");
    if (row->kind == GroupedRow::Kind::header || row->kind == GroupedRow::Kind::account)
        f |= Qt::ItemIsSelectable;
    if (row->kind == GroupedRow::Kind::account && onAccountDrop && !all)
        f |= Qt::ItemIsDragEnabled;
    if (row->kind == GroupedRow::Kind::header && row->group && onGroupDrop)
        f |= Qt::ItemIsDragEnabled;
    if ((onAccountDrop || onGroupDrop) && !all
        && (row->kind == GroupedRow::Kind::header || row->kind == GroupedRow::Kind::account
            || row->kind == GroupedRow::Kind::total))
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList GroupedAccountsModel::mimeTypes() const
{
    return {mimeType()};
}

QMimeData *GroupedAccountsModel::mimeData(const QModelIndexList &indexes) const
{
    // Only the first row that can be dragged is packed: account 42 becomes "a:42" and group 7
    // becomes "g:7". Null means there is nothing to drag.
    for (const QModelIndex &index : indexes) {
        const GroupedRow *row = rowAt(index.row());
        if (!row)
            continue;
        auto *data = new QMimeData;
        if (row->kind == GroupedRow::Kind::account && row->account)
            data->setData(mimeType(), QStringLiteral("a:%1").arg(row->account->id).toUtf8());
        else if (row->kind == GroupedRow::Kind::header && row->group)
            data->setData(mimeType(), QStringLiteral("g:%1").arg(row->group->id).toUtf8());
        else {
            // Not yet handed to Qt, so it has to be freed here before the next row is tried.
            delete data;
            continue;
        }
        data->setText(row->title);
        return data;
    }
    return nullptr;
}

const GroupedRow *GroupedAccountsModel::target(int row, const QModelIndex &parent) const
{
    // A valid parent means the drop is on that row. Otherwise it falls between rows, and row names
    // the one below; past the last row there is none, and the drop is refused.
    if (parent.isValid())
        return rowAt(parent.row());
    return rowAt(row);
}

bool GroupedAccountsModel::canDropMimeData(
    const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) const
{
    const GroupedRow *zone = target(row, parent);
    if (!data || !zone || zone->sectionKey == QLatin1String("all"))
        return false;
    const QString payload = QString::fromUtf8(data->data(mimeType()));
    // Skips the two-character prefix, so "a:42" gives 42. The prefix itself is tested next.
    const std::int64_t id = payload.mid(2).toLongLong();
    if (payload.startsWith(QLatin1String("a:"))) {
        if (!onAccountDrop)
            return false;
        if (zone->kind == GroupedRow::Kind::account)
            return zone->account && zone->account->id != id; // a row never takes itself
        return zone->kind == GroupedRow::Kind::header || zone->kind == GroupedRow::Kind::total;
    }
    if (payload.startsWith(QLatin1String("g:"))) {
        if (!onGroupDrop || zone->kind != GroupedRow::Kind::header)
            return false;
        // A header without a group also takes a dragged group; dropMimeData then passes no
        // neighbour.
        return !zone->group || zone->group->id != id;
    }
    return false;
}

bool GroupedAccountsModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // Copied, since the callbacks may lead to the rows being replaced while the target is still in
    // use.
    const GroupedRow zone = *target(row, parent);
    const QString payload = QString::fromUtf8(data->data(mimeType()));
    const std::int64_t id = payload.mid(2).toLongLong();
    if (payload.startsWith(QLatin1String("a:"))) {
        // The account is looked up by id among the present rows; if it has gone since the drag
        // began, nothing happens.
        for (const GroupedRow &r : rows())
            if (r.account && r.account->id == id) {
                // Dropped on an account, it goes in front of that one; dropped on a header or
                // total, it has no neighbour to stand before.
                const std::optional<std::int64_t> before
                    = zone.kind == GroupedRow::Kind::account && zone.account
                    ? std::optional<std::int64_t>(zone.account->id)
                    : std::nullopt;
                onAccountDrop(*r.account, zone.sectionKey, before);
                break;
            }
    } else {
        for (const GroupedRow &r : rows())
            if (r.kind == GroupedRow::Kind::header && r.group && r.group->id == id) {
                onGroupDrop(
                    *r.group, zone.group ? std::optional<std::int64_t>(zone.group->id) : std::nullopt);
                break;
            }
    }
    // Nothing moves here: the rows follow the next read.
    return false;
}

} // namespace tl::ui
