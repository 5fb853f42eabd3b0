#pragma once

// The rows of a grouped accounts list. Owned by its list, on the UI thread;
// the signals are the item model's; a drop calls the drop handlers and
// moves nothing itself (the rows follow the next read).

#include "tl_design/keyed_rows.h"
#include "tl_ui_accounts/grouped_rows.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::ui {

// The rows, patched by key; what may be dragged where.
class GroupedAccountsModel final : public design::KeyedRows<GroupedRow, QString> {
public:
    explicit GroupedAccountsModel(QObject *parent = nullptr);

    // The role that hands out a row as `const GroupedRow *`.
    static constexpr int rowRole = Qt::UserRole + 1;
    // What a dragged row or group carries.
    [[nodiscard]] static QString mimeType();

    std::function<void(const LedgerAccount &, const QString &sectionKey, std::optional<std::int64_t> before)>
        onAccountDrop;
    std::function<void(const LedgerGroup &, std::optional<std::int64_t> beforeGroup)> onGroupDrop;

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;
    [[nodiscard]] Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    [[nodiscard]] Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData *mimeData(const QModelIndexList &indexes) const override;
    [[nodiscard]] bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
        const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
        const QModelIndex &parent) override;
    [[nodiscard]] const GroupedRow *rowAt(int row) const;

private:
    [[nodiscard]] const GroupedRow *target(int row, const QModelIndex &parent) const;
};

} // namespace tl::ui
