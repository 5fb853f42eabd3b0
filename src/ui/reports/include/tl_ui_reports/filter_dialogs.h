#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_ui_reports/report_filters.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QSet>

#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tl {
class ReportCells;
class Clock;
} // namespace tl

namespace tl::ui {

// Ticks entries of a list that may be a tree: a row ticks or clears its
// whole subtree, and shows ticked, empty or mixed by how many of its ids are
// chosen. Gives the chosen ids on Done; changes nothing by itself.
class FilterListDialog final : public QDialog {
    Q_OBJECT
public:
    FilterListDialog(const QString &title, QList<FilterChoice> choices, QSet<std::int64_t> chosen,
        QWidget *parent = nullptr);

    [[nodiscard]] const QSet<std::int64_t> &chosen() const { return m_chosen; }
    // Ticks or clears the row as a tap does.
    void toggle(int row);

private:
    void showTicks();

    QList<FilterChoice> m_choices;
    QSet<std::int64_t> m_chosen;
    QListWidget *m_list = nullptr;
    QPushButton *m_all = nullptr;
    QPushButton *m_none = nullptr;
    QPushButton *m_done = nullptr;
    bool m_showing = false;
    // A click the style also reports as an activation, already toggled.
    bool m_clicked = false;
    // The press that is being clicked toggled its box.
    bool m_boxToggled = false;
};

// The text transactions must contain; given as typed on Done or Enter.
class TextFilterDialog final : public QDialog {
    Q_OBJECT
public:
    explicit TextFilterDialog(const QString &text, QWidget *parent = nullptr);
    [[nodiscard]] QString text() const;

private:
    QLineEdit *m_field = nullptr;
};

// "Filters": the filter buttons over the report state's criteria and the
// closed-accounts switch. Every change is written at once; Done closes.
class ReportFiltersPanel final : public QDialog {
    Q_OBJECT
public:
    struct Lists {
        QList<std::pair<std::int64_t, QString>> accounts = {};
        QList<std::pair<std::int64_t, QString>> categories = {};
        QList<std::pair<std::int64_t, QString>> payees = {}; // active ones
        QList<std::pair<std::int64_t, QString>> tags = {}; // out of the trash
    };
    ReportFiltersPanel(ReportCells &reportCells, const Clock &clock, Lists lists, QWidget *parent = nullptr);

private:
    enum class ListFilter { accounts, categories, payees, tags };
    void showCriteria(const reports::ReportFilterCriteria &criteria);
    void askList(ListFilter which);
    void askText();
    QCoro::Task<void> setDates();
    [[nodiscard]] QList<FilterChoice> choicesOf(ListFilter which) const;

    ReportCells &m_reports;
    const Clock &m_clock;
    Lists m_lists;
    QPushButton *m_dates = nullptr;
    QPushButton *m_accounts = nullptr;
    QPushButton *m_categories = nullptr;
    QPushButton *m_payees = nullptr;
    QPushButton *m_tags = nullptr;
    QPushButton *m_text = nullptr;
    QCheckBox *m_closed = nullptr;
    bool m_filling = false;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
