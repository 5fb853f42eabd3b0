#pragma once

#include "tl_ui_shell/session_chores.h"

#include <QObject>

class QWidget;

namespace tl {
class AppState;
class Clock;
namespace document {
class DocumentManager;
}
} // namespace tl

namespace tl::ui {

// The shell's catch-up over the document the manager has open: builds one
// catch-up per run for the active portfolio and words what it reports.
// A child of the shell, whose visibility it checks after every wait.
class DocumentScheduleCatchUp final : public QObject, public ScheduleCatchUp {
public:
    DocumentScheduleCatchUp(
        QWidget &shell, AppState &state, document::DocumentManager &documents, Clock &clock);
    [[nodiscard]] QCoro::Task<CatchUpReport> run() override;

private:
    QWidget &m_shell;
    AppState &m_state;
    document::DocumentManager &m_documents;
    Clock &m_clock;
};

} // namespace tl::ui
