#pragma once

#include "tl_core/money/money.h"
#include "tl_register/register_rows.h"
#include "tl_register/register_sync.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace tl::ui {

// How the grid writes a row's cells.
struct RegisterCellFormat {
    FormatAmountOptions money;
    std::function<QString(QDate)> date = [](QDate d) { return d.toString(Qt::ISODate); };
    // The short marks of the four states, in enumeration order.
    QString stateMarks[4] = {};
};

// The rows of one register as a table. New rows are brought in place
// (removed, moved, inserted and changed rows as such) so that the view's
// current row, selection and scroll position stay; only a change of more
// than three tenths of the rows resets it.
class RegisterTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { num, date, payee, category, clip, state, withdrawal, deposit, balance, comment, tags, columnCount_ };
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        IsBillRole,
        // The row's text colour from its first coloured tag (ARGB as uint), or nothing.
        TagColorRole,
        // The running balance is below zero.
        NegativeRole,
        // QVariantList of {id, name, colour} for the tags column.
        TagListRole,
        IsSplitRole,
    };
    // The column of a user column id ("payee"), -1 for none.
    [[nodiscard]] static int columnOf(const QString &id);
    // "payee"; empty for the attachment column.
    [[nodiscard]] static QString idOf(int column);

    explicit RegisterTableModel(QObject *parent = nullptr);

    // A new format rewrites every cell (a fresh list).
    void setFormat(RegisterCellFormat format);
    // replaced: the rows from the first change to the last went out and came
    // back in one piece, so a current row among them is the view's no more.
    enum class Sync { unchanged, patched, replaced, reset };
    static constexpr qsizetype kMaxPatchRuns = 48;
    Sync setRows(reg::ShownRows rows);

    [[nodiscard]] const reg::ShownRows &rows() const { return m_rows; }
    [[nodiscard]] int rowOfId(std::int64_t id) const;
    [[nodiscard]] int resetCount() const { return m_resets; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The cells that have an editor are editable where the row allows it.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    [[nodiscard]] static bool hasInlineEditor(int column);
    // Titles, set from the message table by the screen.
    void setTitles(QStringList titles);
    // A column whose title is a mark: its icon and its name for the tooltip.
    void setHeaderMark(int column, QIcon icon, QString name);

private:
    [[nodiscard]] QString text(int at, const reg::RegisterRow &row, int column) const;
    void emitChanged(const reg::ShownRows &next);
    [[nodiscard]] bool isReorderOf(const reg::ShownRows &next) const;
    void reorder(reg::ShownRows next);
    void replaceBetween(const reg::RowSyncPlan &plan, reg::ShownRows next);

    reg::ShownRows m_rows;
    RegisterCellFormat m_format;
    QStringList m_titles;
    int m_markColumn = -1;
    QIcon m_markIcon;
    QString m_markName;
    int m_resets = 0;
};

} // namespace tl::ui
