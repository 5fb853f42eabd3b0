#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_document/doctor_audit.h"
#include "tl_document/doctor_service.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl::design {
class InlineFailure;
}

namespace tl::document {
class DocumentCells;
class DocumentManager;
} // namespace tl::document

namespace tl::ui {

// The codes of the reports of corrections the application made by itself.
[[nodiscard]] bool isCorrectionReport(const QString &code);

// The "Check Document" window: the doctor's audit of the open document by
// severity, its safe repairs, a schedule's formula with its undo, and the
// correction reports, which it marks seen once shown and keeps listed while
// it is open. It keeps the doctor's notice count in step with what the user
// has seen. UI thread; a repair or audit still running when it closes ends
// without touching it.
class DoctorDialog final : public QDialog {
    Q_OBJECT
public:
    struct Services {
        // The doctor of the open document; none: no document is open.
        std::function<QCoro::Task<std::shared_ptr<document::DoctorService>>()> doctor;
        // Sets the doctor's notice count that the badges show.
        std::function<void(int)> setNoticeCount;
    };

    explicit DoctorDialog(Services services, QWidget *parent = nullptr);

    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<document::AuditReport> &shownReport() const { return m_report; }

    QCoro::Task<void> runAudit();

private:
    QCoro::Task<void> guardedRepair(std::function<QCoro::Task<void>(document::DoctorService &)> action);
    QCoro::Task<void> useFormula(document::AuditFinding finding);
    QCoro::Task<void> undoFormula();
    QCoro::Task<std::shared_ptr<document::DoctorService>> service();
    void setBusy(bool busy);
    void showBody();
    void start(QCoro::Task<void> task);

    Services m_services;
    std::optional<document::AuditReport> m_report;
    // The audit under way, which the loading body's progress line follows.
    std::optional<Job<document::AuditReport>> m_audit;
    bool m_loading = true;
    bool m_busy = false;
    std::optional<QString> m_loadError;
    std::optional<document::FormulaUndo> m_undo;
    // Each correction report shown, one per code, in the order first shown.
    QList<document::AuditFinding> m_kept;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyColumn = nullptr;
    design::InlineFailure *m_repairError = nullptr;
    QWidget *m_undoRow = nullptr;
    QPushButton *m_undoButton = nullptr;
    QPushButton *m_repairAll = nullptr;
    QPushButton *m_close = nullptr;
    QList<QPushButton *> m_rowButtons;
    LifeGuard m_life; // last: ends before the members above go
};

// The dialog's services over this attempt's manager and its document cells;
// both must outlive what they give.
[[nodiscard]] DoctorDialog::Services doctorServicesOf(
    document::DocumentManager &documents, document::DocumentCells &cells);

// Opens the dialog (modal to the window, deleted when closed) and hands it back.
QDialog *showDoctorDialog(QWidget *parent, DoctorDialog::Services services);

} // namespace tl::ui
