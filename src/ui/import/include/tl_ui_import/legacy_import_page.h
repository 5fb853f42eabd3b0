#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/payee_tidy.h"
#include "tl_models/legacy_import/payee_tidy_results.h"
#include "tl_state/legacy_imports.h"
#include "tl_ui_destination/area_module.h"
#include "tl_ui_import/file_open_dialog.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl::design {
class JobProgressLine;
}

namespace tl::ui {

class ImportErrorCard;

// What the legacy import page works with; built by the composition root.
struct LegacyImportServices {
    std::shared_ptr<LegacyImports> imports;
    // Plans the tidy afresh over the open document and applies it.
    std::function<QCoro::Task<PayeeTidyOutcome>()> tidyPayees = nullptr;
    Cell<NumberMarks> *marks = nullptr;
    FileOpenDialog *files = nullptr;
    // The pre-import backup; the import goes on whatever became of it.
    std::function<QCoro::Task<void>()> snapshotBeforeImport = nullptr;
    // Reruns the doctor's audit for the shell's badge; failures are its own.
    std::function<QCoro::Task<void>()> refreshDoctorNotice = nullptr;
    // The document's base currency is read afresh after an import.
    std::function<void()> refreshBaseCurrency = nullptr;
    // Shows the register; the page then closes itself through closePage.
    std::function<void()> goToRegister = nullptr;
    std::function<void(QWidget *page)> closePage = nullptr;
    // Where the tidy's planned changes are shown; none: nowhere.
    ShellDoor *door = nullptr;
};

struct LegacyImportPageState {
    bool busy = false;
    std::optional<QString> fileName;
    std::optional<QString> error;
    std::optional<ImportPlan> plan;
    bool documentEmpty = true;
    std::optional<LegacyImportOutcome> result;
    bool tidyPayees = true;
    std::optional<PayeeTidyPlan> tidyPreview;
    QHash<std::int64_t, QString> payeeNames;
    std::optional<PayeeTidyOutcome> tidyOutcome;
    std::optional<QString> tidyNote;
};

// A whole document of the older product into the empty open document: what
// comes across and what is kept aside, the payee tidy, the import after a
// backup, and the result that leads to the register.
class LegacyImportPage : public QWidget {
    Q_OBJECT
public:
    LegacyImportPage(
        LegacyImportServices services, ImportPlan plan, QString fileName, QWidget *parent = nullptr);

    [[nodiscard]] const LegacyImportPageState &state() const { return m_state; }
    // The controls of the view shown; null when the view has none.
    // Whether the tidy preview would change anything.
    [[nodiscard]] bool tidyChangesAnything() const;

private:
    void sync();
    void buildPick(QVBoxLayout *column);
    void buildPreview(QVBoxLayout *column);
    void buildResult(QVBoxLayout *column);
    void addBusyAndError(QVBoxLayout *column);
    QWidget *tidyCard(QWidget *parent);
    void computeTidy(const ImportPlan &plan);
    void showTidyChanges();
    // Keeps the plan with its tidy preview and whether the document is empty;
    // false once the page has gone.
    QCoro::Task<bool> keepPlan(ImportPlan plan, std::optional<QString> fileName);
    QCoro::Task<void> loadPlan(ImportPlan plan);
    QCoro::Task<void> pickFile();
    QCoro::Task<void> runImport();
    void goToRegister();

    LegacyImportServices m_services;
    LegacyImportPageState m_state;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
    QPushButton *m_choose = nullptr;
    QPushButton *m_import = nullptr;
    QCheckBox *m_tidyCheck = nullptr;
    QPushButton *m_tidyPreview = nullptr;
    QPushButton *m_register = nullptr;
    QPushButton *m_back = nullptr;
    design::JobProgressLine *m_progress = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
