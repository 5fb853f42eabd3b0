#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/bind.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QStandardItemModel;

namespace tl {
class AppLocalizations;
}

namespace tl::design {

class ActionListView;

// One deleted item of the trash.
struct TrashItem {
    std::int64_t id = 0;
    QString label;
    bool operator==(const TrashItem &) const = default;
};

// How the dialog follows the host's live list of deleted items: binds `rows`
// to it, show(items) after every change (see trashItemsOf).
using TrashItemsBind = std::function<void(QWidget *rows, std::function<void(const QList<TrashItem> &)> show)>;

// The binding to a cell of the host's deleted items, each made a TrashItem
// by toItem; the cell outlives the dialog.
template<WatchableCell C, class ToItem> TrashItemsBind trashItemsOf(C &cell, ToItem toItem)
{
    return [&cell, toItem](QWidget *rows, std::function<void(const QList<TrashItem> &)> show) {
        bind(rows, cell, [toItem, show](const auto &items) {
            QList<TrashItem> shown;
            shown.reserve(items.size());
            for (const auto &item : items)
                shown.push_back(toItem(item));
            show(shown);
        });
    };
}
// The same over a family member, kept while the dialog lives.
template<CellHandle H, class ToItem> TrashItemsBind trashItemsOf(H handle, ToItem toItem)
{
    auto held = std::make_shared<H>(std::move(handle));
    return [held, bindRows = trashItemsOf(**held, std::move(toItem))](QWidget *rows,
               std::function<void(const QList<TrashItem> &)> show) { bindRows(rows, std::move(show)); };
}

// Lists the deleted items of one kind as the host's cell holds them, and
// restores an item or, after a confirmation, deletes it for good. It reads
// and writes nothing itself; a row leaves when the host sends the new list.
class TrashDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString title;
        TrashItemsBind items;
        std::function<QCoro::Task<void>(std::int64_t)> onRestore;
        std::function<QCoro::Task<void>(std::int64_t)> onPurge;
        std::optional<QString> purgeWarning = std::nullopt;
    };
    explicit TrashDialog(Options options, QWidget *parent = nullptr);
    ~TrashDialog() override;

    [[nodiscard]] ActionListView &view() const { return *m_view; }
    [[nodiscard]] QStackedWidget &body() const { return *m_body; }
    // The items on screen.
    [[nodiscard]] const QList<TrashItem> &shown() const { return m_items; }

    QCoro::Task<void> confirmPurge(TrashItem item);

private:
    void showItems(const QList<TrashItem> &items);
    [[nodiscard]] bool isShown(std::int64_t id) const;

    Options m_options;
    QStackedWidget *m_body;
    QStandardItemModel *m_model;
    ActionListView *m_view;
    QList<TrashItem> m_items;
    LifeGuard m_life; // last: ends before the members above go
};

// The purge confirmation's body: the label in quotes, "will be deleted
// forever…", and the host's warning after a blank line when it has one.
[[nodiscard]] QString trashConfirmText(
    const AppLocalizations &texts, const QString &label, const std::optional<QString> &purgeWarning);

QCoro::Task<void> showTrashDialog(QWidget *parent, TrashDialog::Options options);

} // namespace tl::design
