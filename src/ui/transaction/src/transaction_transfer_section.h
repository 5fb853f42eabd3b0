#pragma once

#include "transaction_section_host.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace tl::design {
class AmountLineEdit;
} // namespace tl::design

namespace tl::ui {

// The dialog's transfer section, shown while the type is Transfer: the
// destination account, the amount it receives (read-only while both share a
// currency), the hint on that amount, and the exchange rate the two amounts
// make. It keeps no state: it edits the dialog's state and says which field
// it changed. Owned by the dialog's form. Signals: edited. UI thread.
class TransactionTransferSection final : public QWidget {
    Q_OBJECT
public:
    TransactionTransferSection(TransactionSectionHost host, QWidget *parent = nullptr);

    // Draws the host's state.
    void present();
    // The problems under the destination and the amount; none hides them.
    void showProblems(const std::optional<QString> &destination, const std::optional<QString> &amount);

    [[nodiscard]] QComboBox *destinationBox() const noexcept { return m_destination; }
    [[nodiscard]] design::AmountLineEdit *amountField() const noexcept { return m_amount; }
    [[nodiscard]] QLabel *exchangeRateLabel() const noexcept { return m_rateText; }

Q_SIGNALS:
    // The user changed a field of the state ("dest" or "tamount"); the
    // dialog forgets its problems and draws itself again.
    void edited(const QString &field);

private:
    TransactionSectionHost m_host;
    QComboBox *m_destination = nullptr;
    QLabel *m_destinationProblem = nullptr;
    design::AmountLineEdit *m_amount = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_amountProblem = nullptr;
    QWidget *m_rateRow = nullptr;
    QLabel *m_rateText = nullptr;
};

} // namespace tl::ui
