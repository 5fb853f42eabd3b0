#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_state/account_lists.h"

#include <QComboBox>
#include <QDialog>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace tl {
class AppState;
class DocumentDatabase;
namespace db {
class CatalogSource;
}
} // namespace tl

namespace tl::design {
class BankPicker;
class CurrencyPickerField;
} // namespace tl::design

namespace tl::ui {

// The document's groups: pick one, add, rename and delete without leaving the form.
class ManageGroupsDialog final : public QDialog {
    Q_OBJECT
public:
    ManageGroupsDialog(
        AccountLists &lists, std::function<void(std::int64_t)> onPicked, QWidget *parent = nullptr);
    ~ManageGroupsDialog() override;

    QCoro::Task<void> add();
    QCoro::Task<void> rename(LedgerGroup group);
    QCoro::Task<void> remove(std::int64_t id);

private:
    void showGroups(const QList<LedgerGroup> &groups);

    AccountLists &m_lists;
    std::function<void(std::int64_t)> m_onPicked;
    QListWidget *m_list;
    QLineEdit *m_newName;
    QPushButton *m_add;
    LifeGuard m_life;
};

// Adds or edits one account; the save writes bank, currency and account in
// one store transaction and closes the dialog when it succeeds.
class AccountFormDialog final : public QDialog {
    Q_OBJECT
public:
    struct Options {
        AccountLists &accounts;
        const db::CatalogSource *catalogue = nullptr;
        NumberMarks marks = {};
        std::optional<LedgerAccount> account = {};
        std::optional<QString> defaultCurrencyCode = {};
    };
    explicit AccountFormDialog(Options options, QWidget *parent = nullptr);
    ~AccountFormDialog() override;

    [[nodiscard]] design::CurrencyPickerField *currencyField() const { return m_currency; }
    // The message under a field after the last save, empty when it passed.
    [[nodiscard]] QString fieldMessage(const QString &field) const;
    [[nodiscard]] std::optional<std::int64_t> chosenGroup() const { return m_groupId; }
    [[nodiscard]] std::optional<QString> chosenCurrency() const { return m_currencyCode; }

    // Asks before an existing account changes currency; tests answer it.
    std::function<QCoro::Task<bool>(QString title, QString body)> askCurrencyChange;

    QCoro::Task<void> save();
    void chooseGroup(std::int64_t id);
    void chooseCurrency(const QString &code);

private:
    void showData(const AccountFormData &data);
    [[nodiscard]] int currencyDigits() const;
    [[nodiscard]] bool validate();
    [[nodiscard]] QString currencyLabel(const QString &code) const;
    void setSaving(bool saving);
    void fail(const QString &message);

    Options m_options;
    AccountLists &m_lists;
    QWidget *m_fields; // what the form data's loading and failure stand over
    AccountFormData m_data;
    bool m_groupsSettled = false;
    bool m_currencySettled = false;
    std::optional<std::int64_t> m_groupId;
    std::optional<QString> m_currencyCode;
    std::optional<QString> m_openedCurrencyCode;
    std::optional<AccountBankChoice> m_bankPick;
    bool m_saving = false;
    QLineEdit *m_name;
    QComboBox *m_group;
    QPushButton *m_manage;
    design::BankPicker *m_bank;
    QLineEdit *m_number;
    QComboBox *m_type;
    QLineEdit *m_balance;
    QWidget *m_currencySlot;
    design::CurrencyPickerField *m_currency = nullptr;
    QLineEdit *m_limit;
    QLineEdit *m_apr;
    QPlainTextEdit *m_comment;
    QLineEdit *m_login;
    QCheckBox *m_closed;
    QLabel *m_error;
    QPushButton *m_confirm;
    QPushButton *m_cancel;
    QHash<QString, QLabel *> m_messages;
    LifeGuard m_life; // last
};

} // namespace tl::ui
