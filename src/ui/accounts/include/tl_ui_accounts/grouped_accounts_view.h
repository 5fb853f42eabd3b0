#pragma once

#include "tl_design/keyed_rows.h"
#include "tl_state/accounts_ledger.h"

#include <QHash>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// A figure under an account's balance: the whole line and the amount in it.
struct GroupedFigure {
    QString text = {};
    QString amount = {};
    friend bool operator==(const GroupedFigure &, const GroupedFigure &) = default;
};

// One line of a grouped accounts list, keyed by its stop key: "h:" and the
// section key for a header, "r:" and the id for an account, "t:" and the
// section key for a section total, "f:" for the footer lines.
struct GroupedRow {
    enum class Kind { header, account, total, noMatch, footer, spacer };
    Kind kind = Kind::account;
    QString key = {};
    QString sectionKey = {};
    QString title = {};
    QString bankName = {};
    QString number = {}; // the account number as stored; shown masked until revealed
    QString amount = {}; // written; "Mixed currencies" for a mixed total
    bool negative = false;
    bool bold = false;
    int count = 0; // a header's visible accounts
    bool collapsed = false;
    QString unrated = {}; // the missing-rate mark, empty without one
    std::optional<LedgerAccount> account = {};
    std::optional<LedgerGroup> group = {};
    QList<GroupedFigure> figures = {}; // cash, available and equivalent lines
    bool hasAvailable = false;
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
class GroupedAccountsModel final : public design::KeyedRows<GroupedRow, QString> {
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
        // Scrolls by itself, with room at the end for the page's floating button.
        bool scrollable = false;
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
    // Where a row's button is drawn, in viewport coordinates; "reveal" is
    // the account number's eye.
    [[nodiscard]] QRect buttonRect(int row, const QString &action) const;
    // The row's figures trail its tile (false) or share one measured row
    // with its name (true), by the room the row has now.
    [[nodiscard]] bool isStacked(int row) const;
    [[nodiscard]] bool isRevealed(std::int64_t accountId) const { return m_revealed.contains(accountId); }
    // The zone an accepted drag hovers, -1 without one.
    [[nodiscard]] int dropZoneRow() const { return m_dropRow; }
    // The row being dragged, -1 without a drag.
    [[nodiscard]] int draggedRow() const { return m_dragRow; }
    [[nodiscard]] QRect unratedRect(int row) const;
    [[nodiscard]] QSize sizeHint() const override;
    // Every row's height: the card lays it out whole.
    [[nodiscard]] int contentHeight() const;
    [[nodiscard]] int rowHeight(const GroupedRow &row, const QFont &font) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QList<int> stops() const;
    void moveTo(int row);
    void toggle(const GroupedRow &header);

    Options m_options;
    GroupedAccountsModel *m_model;
    QString m_pressedAction;
    int m_pressedRow = -1;
    QSet<std::int64_t> m_revealed;
    struct Measured {
        int width = 0;
        GroupedRow row;
        int height = 0;
    };
    mutable QHash<QString, Measured> m_heights;
    int m_dropRow = -1;
    int m_dragRow = -1;
};

} // namespace tl::ui
