#pragma once

// The parts every calculator dialog is built from: the frame, the grid of
// fields and results, the number and date fields, a labelled result and the
// month-by-month table. They hold nothing but what the dialog gives them,
// except the table's scroll positions. UI thread.

#include "tl_design/amount_entry.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QScrollArea;
class QTableView;
class QVBoxLayout;

namespace tl::ui {

// ---- layout rules ------------------------------------------------------------

// The dialog's width and greatest height over a window of this size; none
// below 600 wide, where the dialog fills the window.
struct CalcDialogBox {
    int width = 0;
    int maxHeight = 0;
};
[[nodiscard]] std::optional<CalcDialogBox> calcDialogBox(QSize window);
// Columns of a grid this wide, and the width of each child.
[[nodiscard]] int calcGridColumns(double width);
[[nodiscard]] double calcGridChildWidth(double width);
// The height a dialog gives its table: one header row and the rows at the
// text scale, plus the border, held to 200..420 (360 when compact).
[[nodiscard]] double calcTableHeight(int rowCount, double textScale, bool compact);
// The height of one table row at the text scale.
[[nodiscard]] double calcRowHeight(double textScale);

// ---- the key filter ------------------------------------------------------------

// What is typed gets in, except what leaves the same number when dropped (a
// currency sign) and control characters: a letter or a slash stays for the
// field's reading to refuse, so "1e5" is never read as 15. An edit that adds
// only such characters is refused whole.
struct CalcKeysFormatter {
    [[nodiscard]] static QString clean(const QString &text);
    [[nodiscard]] static design::EditValue formatEditUpdate(
        const design::EditValue &before, const design::EditValue &after);
};

class CalcKeysValidator final : public QValidator {
    Q_OBJECT
public:
    explicit CalcKeysValidator(QLineEdit *field);
    State validate(QString &input, int &pos) const override;

private:
    mutable design::EditValue m_accepted;
};

// ---- fields and results ------------------------------------------------------------

// A labelled number field, aligned right; `changed` gets every edit's text.
class CalcInputField final : public QWidget {
    Q_OBJECT
public:
    CalcInputField(const QString &label, const QString &text, std::function<void(const QString &)> changed,
        QWidget *parent = nullptr);
    // Says under the field why its text is not taken; empty: nothing.
    void setError(const QString &sentence);

private:
    QLineEdit *m_edit;
    QLabel *m_error;
};

// A labelled date that opens the date picker when pressed; it cannot be typed into.
// Drawn as the other fields, read-only; a click, Space or Return opens the picker.
class CalcDateField final : public QWidget {
    Q_OBJECT
public:
    CalcDateField(const QString &label, std::function<void()> tapped, QWidget *parent = nullptr);
    void setDateText(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_tapped;
    QLineEdit *m_entry;
};

// A label over a value on one line, the value's type shrunk until it fits.
class CalcResult final : public QWidget {
    Q_OBJECT
public:
    explicit CalcResult(const QString &label, QWidget *parent = nullptr);
    void setValue(const QString &value);
    [[nodiscard]] QString value() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
    QLabel *m_value;
    double m_basePoints = 0;
};

// Children in 1, 2 or 3 columns by the grid's width, 16 apart, lines 12 apart.
class CalcGrid final : public QWidget {
    Q_OBJECT
public:
    explicit CalcGrid(QWidget *parent = nullptr);
    void add(QWidget *child);
    [[nodiscard]] int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void reflow();
    // The width the columns are chosen by: the grid's own, plus the body's
    // vertical scroll bar while it stands.
    [[nodiscard]] int steadyWidth() const;
    QGridLayout *m_layout;
    std::vector<QWidget *> m_children;
    int m_columns = 0;
};

// ---- the schedule table ------------------------------------------------------------

struct CalcColumn {
    QString header;
    std::function<QString(int row)> cell;
};

// The table's rows as a model: changed in place when the rows are recomputed.
class CalcTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setRows(std::vector<CalcColumn> columns, int rowCount);
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    [[nodiscard]] const std::vector<CalcColumn> &columns() const { return m_columns; }

private:
    std::vector<CalcColumn> m_columns;
    int m_rows = 0;
};

// The month-by-month table, right-aligned one-line cells. When the columns
// do not fit, the first stands frozen at the left and the rest scroll
// sideways; both parts scroll up and down together.
class CalcTable final : public QWidget {
    Q_OBJECT
public:
    explicit CalcTable(QWidget *parent = nullptr);
    void setRows(std::vector<CalcColumn> columns, int rowCount);
    [[nodiscard]] CalcTableModel &model() const { return *m_model; }
    [[nodiscard]] bool isFrozen() const { return m_isFrozen; }
    // Each column's measured width, before any widening.
    [[nodiscard]] std::vector<int> measuredWidths() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();
    void follow(QTableView *source, QTableView *target);
    CalcTableModel *m_model;
    QTableView *m_frozen;
    QTableView *m_body;
    bool m_isFrozen = false;
    bool m_syncing = false;
};

// ---- the frame ------------------------------------------------------------

// A calculator's dialog: the title, the scrolling body and "OK" at the
// right; below 600 wide it fills the window with the title on a top bar.
class CalcDialogFrame : public QDialog {
    Q_OBJECT
public:
    CalcDialogFrame(const QString &title, QWidget *parent);
    // The column the dialog's grids and table go into.
    [[nodiscard]] QVBoxLayout *body() const { return m_bodyColumn; }
    [[nodiscard]] bool isFullWindow() const { return m_fullWindow; }
    // Fits the dialog to the window it stands over.
    void place();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_title;
    QScrollArea *m_scroll;
    QVBoxLayout *m_bodyColumn;
    QPushButton *m_ok;
    QWidget *m_titleBar;
    bool m_fullWindow = false;
};

} // namespace tl::ui
