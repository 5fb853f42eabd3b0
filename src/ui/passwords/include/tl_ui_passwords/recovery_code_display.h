#pragma once

#include "tl_core/async/life_guard.h"
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tl {
class DocumentPasswords;
}

namespace tl::ui {

// A newly drawn document recovery code: shown once, copied through the
// secret clipboard, and confirmed by typing its last group back. Reports on
// every change of that field whether it matches now. The shown code is
// wiped when the display goes.
class RecoveryCodeDisplay : public QWidget {
    Q_OBJECT
public:
    using Confirmation = std::function<void(bool confirmed)>;
    RecoveryCodeDisplay(DocumentPasswords &passwords, Confirmation onConfirmation, QWidget *parent = nullptr);
    ~RecoveryCodeDisplay() override;

    // Shows a new code (groups of five joined by "-"); empties the field.
    void setCode(const QString &code);
    // The part after the last "-", the whole code when there is none.
    [[nodiscard]] static QString lastGroupOf(const QString &code);

    [[nodiscard]] QLineEdit *lastGroupField() const noexcept { return m_lastGroup; }
    [[nodiscard]] bool copied() const noexcept { return m_copied; }
    // Wipes the shown code and the typed group.
    void wipe();

private:
    void check();
    QCoro::Task<void> copy();
    void showCopied();

    DocumentPasswords &m_passwords;
    Confirmation m_onConfirmation;
    QString m_lastGroupText;
    QLabel *m_code;
    QLabel *m_prompt;
    QPushButton *m_copy;
    QLineEdit *m_lastGroup;
    bool m_copied = false;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
