#pragma once

#include "tl_state/accounts_ledger.h"
#include "tl_ui_lists/keyed_rows.h"

#include <QListView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// One line of a grouped accounts list, keyed by its stop key: "h:" and the
// section key for a header, "r:" and the id for an account, "t:" and the
// section key for a section total, "f:" for the footer lines.
struct GroupedRow {
    enum class Kind { header, account, total, noMatch, footer };
    Kind kind = Kind::account;
    QString key = {};
    QString sectionKey = {};
    QString title = {};
    QString subtitle = {}; // bank · masked number
    QString amount = {}; // written; "Mixed currencies" for a mixed total
    bool negative = false;
    bool bold = false;
    int count = 0; // a header's visible accounts
    bool collapsed = false;
    QString unrated = {}; // the missing-rate mark, empty without one
    std::optional<LedgerAccount> account = {};
    std::optional<LedgerGroup> group = {};
    QStringList figures = {}; // cash, available and equivalent lines
    int imported = 0;
    bool hasLogin = false;
    bool hasMenu = false; // a header with the group menu
    friend bool operator==(const GroupedRow &, const GroupedRow &) = default;
};

struct GroupedRowsOptions {
    bool compact = false;
    bool showAvailable = false;
    bool headerMenus = false;
    std::optional<QString> noMatchText = {};
};

// "••••" and the last four characters, or "••••" alone for four or fewer.
[[nodiscard]] QString maskAccountNumber(const QString &number);
// The account's own login address, else its bank's web site, trimmed; none when both are blank.
[[nodiscard]] std::optional<QString> resolveLoginUrl(const LedgerAccount &account, const LedgerBank *bank);

// The lines of the list for these sections: a header, the visible rows and
// a total per section (the "all" section has neither header nor total),
// then the footer; only the no-match line and the footer when no section
// shows an account and a no-match text is given.
[[nodiscard]] std::vector<GroupedRow> groupedRows(const AccountsLedger &ledger,
    const QList<AccountSection> &sections, const std::set<QString> &collapsed, const AppLocalizations &texts,
    const GroupedRowsOptions &options);

// The rows, patched by key; what may be dragged where.
class GroupedAccountsModel final : public KeyedRows<GroupedRow, QString> {
public:
    explicit GroupedAccountsModel(QObject *parent = nullptr);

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

// The grouped accounts list: headers that collapse, account rows, totals
// and the footer; the keyboard cursor moves over headers and rows.
class GroupedAccountsList final : public QListView {
    Q_OBJECT
public:
    struct Options {
        bool compact = false;
        std::function<void(const LedgerAccount &)> openRegister = {};
        // A click on a row's body; none: the click opens the register.
        std::function<void(const LedgerAccount &)> onRowClicked = {};
        // "login", "edit", "delete", "menu" on an account row.
        std::function<void(const LedgerAccount &, const QString &action, QPoint at)> onRowButton = {};
        std::function<void(const QString &sectionKey, QPoint at)> onHeaderMenu = {};
        std::function<void(const QString &sectionKey, bool collapsed)> setCollapsed = {};
        std::function<void()> openCurrencySettings = {};
    };
    explicit GroupedAccountsList(Options options, QWidget *parent = nullptr);

    [[nodiscard]] GroupedAccountsModel &rows() const { return *m_model; }
    void showRows(std::vector<GroupedRow> rows);
    // The stop key under the keyboard cursor, empty without one.
    [[nodiscard]] QString cursorKey() const;
    // Where a row's button is drawn, in viewport coordinates.
    [[nodiscard]] QRect buttonRect(int row, const QString &action) const;
    [[nodiscard]] QRect unratedRect(int row) const;
    [[nodiscard]] QSize sizeHint() const override;
    // Every row's height: the card lays it out whole.
    [[nodiscard]] int contentHeight() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    [[nodiscard]] QList<int> stops() const;
    void moveTo(int row);
    void toggle(const GroupedRow &header);

    Options m_options;
    GroupedAccountsModel *m_model;
    QString m_pressedAction;
    int m_pressedRow = -1;
};

} // namespace tl::ui
