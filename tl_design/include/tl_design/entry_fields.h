#pragma once

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QCompleter;
class QLabel;
class QStringListModel;

namespace tl::design {

// A password entry with a show/hide control at its end. Its text never
// leaves the field: no copy, cut, drag or context menu, no undo history,
// nothing of it in the accessible description, in either mode.
class PasswordField : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(QWidget *parent = nullptr);
    [[nodiscard]] bool isObscured() const { return echoMode() == QLineEdit::Password; }
    void setObscured(bool obscured);
    // The labels of the control, "Show password" / "Hide password" by default.
    void setToggleLabels(const QString &show, const QString &hide);
    [[nodiscard]] QAction *toggleAction() const noexcept { return m_toggle; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void updateToggle();
    void forgetHistory();

    QAction *m_toggle;
    QString m_showLabel;
    QString m_hideLabel;
};

// A bank for an account: one of the document's (bankId set), one of the
// catalogue's (catalogId set), or a typed new name (neither).
struct BankPick {
    std::optional<std::int64_t> bankId;
    QString catalogId;
    QString name;
    QString country;

    friend bool operator==(const BankPick &, const BankPick &) = default;
};

inline constexpr int kBankPickerLimit = 50;
inline constexpr int kBankCatalogueLimit = 20;

// The offers for a query: the document's banks whose name starts with it,
// then those that hold it, each group by name; then the catalogue's matches
// in their order, less those the document already has by name. At most 50.
[[nodiscard]] QList<BankPick> bankPickerOptions(
    const QList<BankPick> &documentBanks, const QList<BankPick> &catalogueMatches, const QString &query);

// The bank field of account forms: offers as the user types; reports the
// chosen offer, a typed name, or nothing for a blank field.
class BankPicker : public QWidget {
    Q_OBJECT
public:
    using Search = std::function<QList<BankPick>(const QString &query, int limit)>;
    BankPicker(Search catalogue, QList<BankPick> documentBanks, const QString &initialName = {},
        QWidget *parent = nullptr);
    void setDocumentBanks(QList<BankPick> banks);
    [[nodiscard]] QLineEdit *field() const noexcept { return m_field; }
    [[nodiscard]] const QList<BankPick> &offers() const noexcept { return m_offers; }

Q_SIGNALS:
    void changed(const std::optional<BankPick> &pick);

private:
    void refreshOffers(const QString &text);

    Search m_catalogue;
    QList<BankPick> m_banks;
    QList<BankPick> m_offers;
    QLineEdit *m_field;
    QStringListModel *m_model;
    QCompleter *m_completer;
};

// The existing names offered for a typed text: all of them for a blank text,
// else those holding it, ignoring case; in their given order.
[[nodiscard]] QStringList nameOptions(const QStringList &names, const QString &text);

// A payee or category name: offers the existing names and takes a new one.
// Enter on the open list takes the highlighted offer, else the first.
class NameAutocompleteField : public QWidget {
    Q_OBJECT
public:
    NameAutocompleteField(
        const QString &label, QStringList names, const QString &initialText = {}, QWidget *parent = nullptr);
    [[nodiscard]] QLineEdit *field() const noexcept { return m_field; }
    [[nodiscard]] QStringList offers() const;
    // The names offered from now on, as the document's list changes.
    void setNames(QStringList names);
    // Shows a validation problem under the field; none clears it.
    void setProblem(const std::optional<QString> &problem);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void selected(const QString &name);

private:
    QStringList m_names;
    QLineEdit *m_field;
    QLabel *m_helper;
    QStringListModel *m_model;
    QCompleter *m_completer;
};

} // namespace tl::design
