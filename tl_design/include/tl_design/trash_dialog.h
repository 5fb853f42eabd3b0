#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/async/stream.h"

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

// How the dialog follows the host's live list of deleted items.
using TrashItemsListen = std::function<std::unique_ptr<Subscription>(StreamHandlers<QList<TrashItem>>)>;

// Lists the deleted items of one kind as the host's stream sends them, and
// restores an item or, after a confirmation, deletes it for good. It reads
// and writes nothing itself; a row leaves when the host sends the new list.
class TrashDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString title;
        TrashItemsListen items;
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
    std::unique_ptr<Subscription> m_listening;
    LifeGuard m_life; // last: ends before the members above go
};

// The purge confirmation's body: the label in quotes, "will be deleted
// forever…", and the host's warning after a blank line when it has one.
[[nodiscard]] QString trashConfirmText(
    const AppLocalizations &texts, const QString &label, const std::optional<QString> &purgeWarning);

QCoro::Task<void> showTrashDialog(QWidget *parent, TrashDialog::Options options);

} // namespace tl::design
