#pragma once

// The grouped accounts list. Owned by the accounts page or the home card, on
// the UI thread; it reports through the callbacks of its options and has no
// signals beyond a list view's.

#include "tl_ui_accounts/grouped_accounts_model.h"
#include "tl_ui_accounts/grouped_rows.h"

#include <QHash>
#include <QListView>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>

namespace tl::ui {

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
