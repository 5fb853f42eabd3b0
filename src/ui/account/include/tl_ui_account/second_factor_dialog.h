#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/identity/second_factor.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tl::ui {

// Asks for the 6-digit code of an authenticator during a sign-in. It knows
// nothing of the service: each code goes through `submit`, and the answer
// decides. It closes itself once signed in; a wrong code keeps it open (Start
// over after two, the clock hint after three); the other answers end it with
// their line and Close alone. It cannot be closed while a code is checked.
class SecondFactorDialog : public QDialog {
    Q_OBJECT
public:
    SecondFactorDialog(QList<SecondFactorHint> hints, SecondFactorSubmit submit, QWidget *parent = nullptr);

    [[nodiscard]] bool isBusy() const noexcept { return m_busy; }
    [[nodiscard]] bool hasEnded() const noexcept { return m_ended; }
    void done(int result) override;

private:
    [[nodiscard]] QCoro::Task<void> send();
    void endWith(const QString &line);
    void setLine(const std::optional<QString> &line);
    void refresh();

    QList<SecondFactorHint> m_hints;
    SecondFactorSubmit m_submit;
    int m_chosen = 0;
    int m_wrong = 0;
    bool m_busy = false;
    bool m_ended = false;
    bool m_startOver = false;
    QLabel *m_body = nullptr;
    QLineEdit *m_code = nullptr;
    QLabel *m_line = nullptr;
    QLabel *m_clockHint = nullptr;
    QPushButton *m_different = nullptr;
    QWidget *m_choices = nullptr;
    QList<QRadioButton *> m_choiceButtons;
    QLabel *m_lostText = nullptr;
    QPushButton *m_startOverButton = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_submitButton = nullptr;
    LifeGuard m_life;
};

// The prompt the identity service calls during a sign-in: the dialog over
// the window `window` gives, awaited; without a window it returns at once,
// which the service takes as cancelled.
[[nodiscard]] SecondFactorPrompt secondFactorPrompt(std::function<QWidget *()> window);

} // namespace tl::ui
