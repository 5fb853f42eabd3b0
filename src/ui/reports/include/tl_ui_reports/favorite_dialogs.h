#pragma once

#include "tl_core/async/life_guard.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tl {
class ReportCells;
}
namespace tl::design {
class InlineFailure;
}

namespace tl::ui {

// "Add report to favorites": the shown kind and criteria kept under a name.
// A name in use is replaced only after a yes; a failed write shows once in
// the dialog's failure line and leaves the dialog open.
class AddFavoriteDialog final : public QDialog {
    Q_OBJECT
public:
    AddFavoriteDialog(ReportCells &cells, QWidget *parent = nullptr);

    QCoro::Task<void> submit();

private:
    ReportCells &m_cells;
    QComboBox *m_name = nullptr;
    QLabel *m_error = nullptr;
    design::InlineFailure *m_failure = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_busy = false;
    LifeGuard m_life; // last: ends before the members above go
};

// "Report Name": the new name of a favourite, given on OK.
class RenameFavoriteDialog final : public QDialog {
    Q_OBJECT
public:
    RenameFavoriteDialog(ReportCells &cells, QString current, QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<QString> &given() const { return m_given; }
    QCoro::Task<void> submit();

private:
    ReportCells &m_cells;
    QString m_current;
    QLineEdit *m_name = nullptr;
    QLabel *m_error = nullptr;
    design::InlineFailure *m_failure = nullptr;
    std::optional<QString> m_given;
    bool m_busy = false;
    LifeGuard m_life; // last: ends before the members above go
};

// "Organize reports": view, rename and delete the document's favourites.
class OrganizeFavoritesDialog final : public QDialog {
    Q_OBJECT
public:
    OrganizeFavoritesDialog(ReportCells &cells, QWidget *parent = nullptr);

    [[nodiscard]] std::optional<QString> selected() const { return m_selected; }

    QCoro::Task<void> deleteSelected();
    QCoro::Task<void> renameSelected();

private:
    void showNames(const QStringList &names);
    void select(std::optional<QString> name);

    ReportCells &m_cells;
    QStringList m_names;
    std::optional<QString> m_selected;
    QListWidget *m_list = nullptr;
    QPushButton *m_view = nullptr;
    QPushButton *m_rename = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_close = nullptr;
    design::InlineFailure *m_failure = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

// Asks whether a favourite of the same name is replaced; dismissing is no.
[[nodiscard]] QCoro::Task<bool> askOverwrite(QWidget *parent);

} // namespace tl::ui
