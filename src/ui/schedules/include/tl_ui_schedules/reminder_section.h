#pragma once

#include "tl_core/async/cells.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tl::design {
class InfoNotice;
}
namespace tl::schedule {
class ReminderCapability;
}

namespace tl::ui {

// Whether schedule reminders can reach the person as system notifications:
// the status, "Enable reminders" while no one has said yes (the disclosure
// question first), why a reminder would not fire, and when reminders fire.
// It follows the capability, which outlives it.
class ReminderSection : public QWidget {
    Q_OBJECT
public:
    explicit ReminderSection(schedule::ReminderCapability &reminders, QWidget *parent = nullptr);

private:
    void showCapability();

    schedule::ReminderCapability &m_reminders;
    QLabel *m_status = nullptr;
    QPushButton *m_enable = nullptr;
    design::InfoNotice *m_notice = nullptr;
    CellWatch m_watch;
};

} // namespace tl::ui
