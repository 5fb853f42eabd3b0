#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_state/entity_lists.h"
#include "tl_ui_lists/list_page.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

#include <memory>
#include <set>

class QGridLayout;
class QLineEdit;
class QPlainTextEdit;

namespace tl::design {
class ManagedEntityList;
} // namespace tl::design

namespace tl::ui {

// The default-category question: the field starts at the current name; Save
// answers the trimmed text, Clear (offered only when there is a current
// name) an empty one, Cancel none.
class DefaultCategoryDialog : public QDialog {
    Q_OBJECT
public:
    DefaultCategoryDialog(const QString &payeeName, const QStringList &categoryNames,
        const std::optional<QString> &current, QWidget *parent = nullptr);
    [[nodiscard]] std::optional<QString> answer() const { return m_answer; }

private:
    QLineEdit *m_field;
    QPushButton *m_clear = nullptr;
    std::optional<QString> m_answer;
};

// The address, phones, e-mail, web site and notes of one payee, written in
// one update; a failed write stays open with its sentence.
class PayeeDetailsDialog : public ListDialog {
    Q_OBJECT
public:
    PayeeDetailsDialog(EntityLists &lists, PayeeItem payee, QWidget *parent = nullptr);
    ~PayeeDetailsDialog() override;

    // The fields in their order: street, city, state, zip, country, the three
    // phones, e-mail, web site; the notes apart.
    [[nodiscard]] const QList<QLineEdit *> &fields() const { return m_fields; }

    QCoro::Task<void> save() override;

private:
    EntityLists &m_lists;
    PayeeItem m_payee;
    QPlainTextEdit *m_street;
    QList<QLineEdit *> m_fields;
    QPlainTextEdit *m_notes;
};

// The page of the shell's Payees destination over the managed entity list:
// details, default category, activity, availability, merge, delete with
// undo, delete unused and the trash.
class PayeesPage : public ListPage {
    Q_OBJECT
public:
    using Options = ListPageOptions;
    explicit PayeesPage(Options options, QWidget *parent = nullptr);
    ~PayeesPage() override;

    [[nodiscard]] const std::set<std::int64_t> &selection() const { return m_selected; }
    [[nodiscard]] const PayeeListing &listing() const { return m_listing; }
    // Name, default category and whether active, of each payee shown.
    [[nodiscard]] ListGrids grids() const override;

    // The subtitle the page adds to a row: the inactive note and the default
    // category line, joined by "  ·  "; none without either.
    [[nodiscard]] std::optional<QString> subtitleOf(const PayeeItem &payee) const;

    QCoro::Task<void> merge();
    QCoro::Task<void> deleteUnused();
    QCoro::Task<void> showTrash();
    QCoro::Task<void> setDefaultCategory(PayeeItem payee);
    QCoro::Task<void> showDetails(PayeeItem payee);
    // Opens the payee tidy; completes when it closes.
    QCoro::Task<void> tidy();
    QCoro::Task<void> remove(std::int64_t id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeToolbar();
    void showListing(const PayeeListing &listing);
    void refreshEntities();
    [[nodiscard]] std::optional<PayeeItem> payee(std::int64_t id) const;
    [[nodiscard]] std::optional<QString> defaultCategoryName(const PayeeItem &payee) const;

    PayeeListing m_listing;
    std::set<std::int64_t> m_selected;
    QString m_activeName;
    design::ManagedEntityList *m_list = nullptr;
    QWidget *m_listHost;
    QGridLayout *m_toolbar = nullptr;
    QPushButton *m_showInactive;
    QPushButton *m_merge;
    QPushButton *m_deleteUnused;
    QPushButton *m_tidy;
    QPushButton *m_trash;
    design::ListActions *m_actions = nullptr;
};

} // namespace tl::ui
