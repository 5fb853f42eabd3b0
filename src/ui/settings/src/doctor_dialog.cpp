/*
 * Audits the open document, lists the findings in a dialog by severity, and offers repairs and an
 * undo for an applied formula. runAudit gets the doctor, waits for its report and stores the
 * outcome in the loading, error and report fields, from which showBody rebuilds the body. Repairs
 * go through guardedRepair, which disables the buttons, runs the action and then audits again, so
 * the list reflects the document after the repair. Correction notices are marked seen once shown,
 * and m_kept holds them so that they stay listed in this dialog. The notice count goes out through
 * the services.
 */
#include "tl_ui_settings/doctor_dialog.h"

#include "settings_parts.h"

#include "tl_core/async/async.h"
#include "tl_core/async/resilience.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/friendly_error_view.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_document/document_cells.h"
#include "tl_document/document_manager.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tl::ui {

using document::AuditFinding;
using document::AuditReport;
using document::DoctorService;
using document::FindingSeverity;

namespace {

Q_LOGGING_CATEGORY(lcDoctorDialog, "DoctorDialog")

constexpr int kContentWidth = 520;

// The open document's doctor once its cell has built it.
QCoro::Task<std::shared_ptr<DoctorService>> firstDoctor(document::DocumentCells *cells)
{
    auto &cell = cells->doctorService();
    // Held until the coroutine ends, across all the waits of the loop.
    const Lease hold = cell.lease();
    for (;;) {
        // Read afresh on each round, as a change may bring data, an error or neither. Data is
        // tested first, so a value that carries both yields the doctor. Nothing suspends between
        // this read and the subscription below.
        const AsyncValue<std::shared_ptr<DoctorService>> value = cell.value();
        if (const auto *doctor = value.dataOrNull())
            co_return *doctor;
        if (value.hasError())
            std::rethrow_exception(value.errorOrNull());
        // Woken after the change, never inside the cell's own notification.
        auto changed = std::make_shared<OneShot<void>>();
        // The watch lasts for one round only. The timer shares ownership of the OneShot, so a shot
        // that fires late still finds it alive.
        const CellWatch watch
            = cell.subscribe([changed] { QTimer::singleShot(0, [changed] { changed->set(); }); });
        co_await changed->wait();
    }
}

} // namespace

// Codes of notices that need no repair but should be seen once. runAudit keeps these findings,
// marks them seen and takes them off the notice count, so a code added here also needs a matching
// mark call there.
bool isCorrectionReport(const QString &code)
{
    return code == QLatin1String("split.signs_corrected")
        || code == QLatin1String("securities.sources_corrected") || code == QLatin1String("dates.not_told")
        || code == QLatin1String("dates.corrected") || code == QLatin1String("dates.now_kept");
}

DoctorDialog::Services doctorServicesOf(document::DocumentManager &documents, document::DocumentCells &cells)
{
    // The cells are held by plain pointer and must outlive any use of this function. The manager
    // is held by QPointer, so a count that arrives after its deletion is dropped.
    return {.doctor = [cells = &cells] { return firstDoctor(cells); },
        .setNoticeCount =
            [manager = QPointer<document::DocumentManager>(&documents)](int count) {
                if (manager)
                    manager->setDoctorNoticeCount(count);
            }};
}

QDialog *showDoctorDialog(QWidget *parent, DoctorDialog::Services services)
{
    auto *dialog = new DoctorDialog(std::move(services), parent);
    // The dialog deletes itself on closing, so the returned pointer is valid only until then.
    // open() returns at once and does not wait for the user.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

DoctorDialog::DoctorDialog(Services services, QWidget *parent)
    : QDialog(parent)
    , m_services(std::move(services))
{
    const AppLocalizations &texts = l10n(parent);
    setWindowTitle(texts.doctorDialogTitle());
    setObjectName(QStringLiteral("doctor-dialog"));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(texts.doctorDialogTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);

    m_body = new QWidget;
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 8, 0);
    auto *reveal = new design::ScrollableReveal(m_body, this);
    reveal->setFixedWidth(kContentWidth);
    // The findings scroll once they pass 70 percent of the available screen height, for example
    // 700 of 1000 pixels. Without a parent the primary screen sets the limit.
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        reveal->setMaximumHeight(int(screen->availableGeometry().height() * 0.7));
    column->addWidget(reveal, 1);

    m_repairError = new design::InlineFailure(this);
    m_repairError->setObjectName(QStringLiteral("doctor-repair-error"));
    column->addWidget(m_repairError);
    m_undoRow = new QWidget(this);
    m_undoRow->setObjectName(QStringLiteral("undoRow"));
    auto *undoLine = new QHBoxLayout(m_undoRow);
    undoLine->setContentsMargins(0, 8, 0, 0);
    undoLine->addWidget(new QLabel(texts.doctorFormulaApplied(), m_undoRow), 1);
    m_undoButton = new QPushButton(texts.doctorUndo(), m_undoRow);
    m_undoButton->setObjectName(QStringLiteral("doctor-undo"));
    m_undoButton->setProperty("buttonStyle", QStringLiteral("text"));
    undoLine->addWidget(m_undoButton);
    m_undoRow->hide();
    column->addWidget(m_undoRow);
    connect(m_undoButton, &QPushButton::clicked, this, [this] { start(undoFormula()); });

    auto *buttons = new QHBoxLayout;
    m_repairAll = new QPushButton(texts.doctorRepairAllSafe(), this);
    m_repairAll->setObjectName(QStringLiteral("doctor-repair-all"));
    m_repairAll->setProperty("buttonStyle", QStringLiteral("text"));
    m_repairAll->hide();
    m_close = new QPushButton(texts.widgetsClose(), this);
    m_close->setObjectName(QStringLiteral("doctor-close"));
    m_close->setProperty("buttonStyle", QStringLiteral("filled"));
    m_close->setDefault(true);
    buttons->addWidget(m_repairAll);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    column->addLayout(buttons);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_repairAll, &QPushButton::clicked, this, [this] {
        if (!m_report)
            return;
        // The report is copied at the click, because the audit that follows the repair replaces
        // m_report while this lambda may still be in use.
        start(guardedRepair([report = *m_report](DoctorService &doctor) -> QCoro::Task<void> {
            (void)co_await doctor.repairAllSafe(report);
        }));
    });

    showBody();
    // Started only after all the widgets exist, since showBody uses the body column and the repair
    // button. A QCoro task runs up to its first real wait when called, so the loading state is set
    // before the dialog is sized below.
    start(runAudit());
    design::openAtContentSize(this);
}

void DoctorDialog::start(QCoro::Task<void> task)
{
    design::run(this, std::move(task));
}

QCoro::Task<std::shared_ptr<DoctorService>> DoctorDialog::service()
{
    std::shared_ptr<DoctorService> doctor;
    if (m_services.doctor) {
        auto waiting = m_services.doctor();
        doctor = co_await waiting;
    }
    // A missing service function and a null doctor end in the same failure. It is thrown into the
    // awaiting coroutine, where runAudit or guardedRepair catches it and turns it into a sentence.
    if (!doctor)
        throw ClassifiedFailure(FailureReason::internal, QStringLiteral("no document is open"));
    co_return doctor;
}

QCoro::Task<void> DoctorDialog::runAudit()
{
    const LifeGuard::Token self = m_life.token();
    m_loading = true;
    m_loadError.reset();
    showBody();
    // Copied into the coroutine so that the notice count can still be set when the dialog has gone
    // during a wait; m_services would be gone with it.
    const Services services = m_services;
    try {
        auto waiting = service();
        const std::shared_ptr<DoctorService> doctor = co_await waiting;
        const Job<AuditReport> audit = doctor->startAudit();
        if (self) {
            m_audit = audit;
            // Drawn a second time because the job exists only now, and the progress line can
            // follow it from here.
            showBody();
        }
        auto auditing = valueOf(audit);
        const AuditReport report = co_await auditing;
        // The full count is sent before the check on the dialog, so the audit's result counts even
        // if nobody is left to see the list.
        if (services.setNoticeCount)
            services.setNoticeCount(int(report.findings.size()));
        if (!self)
            co_return;
        QList<AuditFinding> picked;
        QSet<QString> pickedCodes;
        for (const AuditFinding &finding : report.findings) {
            if (isCorrectionReport(finding.code)) {
                picked << finding;
                pickedCodes.insert(finding.code);
            }
        }
        // Notices marked seen no longer come back from the doctor, so the kept ones are added
        // again. If the first audit gave dates.corrected and the one after a repair does not, the
        // kept finding is still listed; if the new report has that code, only the new finding is
        // used.
        AuditReport shown = report;
        for (const AuditFinding &kept : std::as_const(m_kept))
            if (!pickedCodes.contains(kept.code))
                shown.findings << kept;
        m_report = shown;
        m_loading = false;
        showBody();
        // Runs after showBody, so the notices are on screen before they are marked seen.
        if (!picked.isEmpty()) {
            for (const AuditFinding &finding : picked) {
                // m_kept holds one finding per code: a newer one replaces the older in place. This
                // is done before the waits below, after which the normal path touches only locals
                // and the copied services.
                const auto same = std::find_if(m_kept.begin(), m_kept.end(),
                    [&](const AuditFinding &kept) { return kept.code == finding.code; });
                if (same != m_kept.end())
                    *same = finding;
                else
                    m_kept << finding;
            }
            // Marked seen: later audits stop raising them, and the badge stops counting them.
            if (pickedCodes.contains(QStringLiteral("split.signs_corrected")))
                co_await doctor->markSplitSignsSeen();
            if (pickedCodes.contains(QStringLiteral("securities.sources_corrected")))
                co_await doctor->markSourcesSeen();
            // One call covers the three dates codes, so a single match is enough.
            if (std::any_of(pickedCodes.cbegin(), pickedCodes.cend(),
                    [](const QString &code) { return code.startsWith(QLatin1String("dates.")); }))
                co_await doctor->markDatesSeen();
            // Lowers the count sent earlier by the notices just marked: 5 findings with 2 notices
            // were sent as 5 and are now sent as 3.
            if (services.setNoticeCount)
                services.setNoticeCount(int(report.findings.size() - picked.size()));
        }
    } catch (...) {
        // The exception may arrive after the dialog has gone, and the lines below use its widgets
        // and fields.
        if (!self)
            co_return;
        m_loadError = design::failureSentence(this, std::current_exception());
        m_loading = false;
        showBody();
    }
}

// The action is taken by value on purpose: a coroutine lambda keeps its captures in the lambda
// object, not in its own frame. The copy here keeps them alive until the action has finished.
QCoro::Task<void> DoctorDialog::guardedRepair(std::function<QCoro::Task<void>(DoctorService &)> action)
{
    const LifeGuard::Token self = m_life.token();
    setBusy(true);
    m_repairError->setMessage(std::nullopt);
    // A new repair ends the offer to undo the last formula, whether or not it succeeds.
    m_undo.reset();
    m_undoRow->hide();
    std::optional<QString> failed;
    try {
        auto waiting = service();
        const std::shared_ptr<DoctorService> doctor = co_await waiting;
        auto acting = action(*doctor);
        co_await acting;
        if (!self)
            co_return;
        // Runs while the buttons are still disabled. runAudit catches its own failures and shows
        // them in the body, so the message under the body is left for failures of the repair.
        auto again = runAudit();
        co_await again;
    } catch (...) {
        failed = design::failureSentence(this, std::current_exception());
        qCDebug(lcDoctorDialog).noquote()
            << QStringLiteral("a repair failed: ") + classifyFault(std::current_exception()).detail();
    }
    if (!self)
        co_return;
    if (failed)
        m_repairError->setMessage(failed);
    setBusy(false);
}

QCoro::Task<void> DoctorDialog::useFormula(AuditFinding finding)
{
    const LifeGuard::Token self = m_life.token();
    // Shared with the lambda, since guardedRepair returns no value. It stays empty if the repair
    // failed.
    auto undo = std::make_shared<std::optional<document::FormulaUndo>>();
    auto repairing = guardedRepair([finding, undo](DoctorService &doctor) -> QCoro::Task<void> {
        *undo = co_await doctor.useFormula(finding);
    });
    co_await repairing;
    if (!self)
        co_return;
    // Set only now because guardedRepair clears m_undo at its start. An empty result leaves the
    // undo row hidden.
    m_undo = *undo;
    m_undoRow->setVisible(m_undo.has_value());
}

QCoro::Task<void> DoctorDialog::undoFormula()
{
    if (!m_undo)
        co_return;
    // Copied first, as guardedRepair resets m_undo before it runs the action.
    const document::FormulaUndo undo = *m_undo;
    auto repairing = guardedRepair(
        [undo](DoctorService &doctor) -> QCoro::Task<void> { (void)co_await doctor.undoFormula(undo); });
    co_await repairing;
}

void DoctorDialog::setBusy(bool busy)
{
    // Remembered as well as applied: the audit inside a repair rebuilds the rows while busy, and
    // showBody reads this flag to create their buttons disabled. The later setBusy(false) enables
    // those new buttons.
    m_busy = busy;
    m_repairAll->setEnabled(!busy);
    m_close->setEnabled(!busy);
    m_undoButton->setEnabled(!busy);
    for (QPushButton *button : m_rowButtons)
        button->setEnabled(!busy);
}

void DoctorDialog::showBody()
{
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    const design::FinanceColors money = design::FinanceColors::palette(scheme.brightness, false);
    design::retireLayoutItems(m_bodyColumn);
    // Cleared together with the widgets, or setBusy would reach buttons of a body that has been
    // taken down.
    m_rowButtons.clear();
    // A report from an earlier audit can still be stored during loading or after a failure, so
    // both states hide the button for repairing all.
    const bool safe = m_report && !m_loading && !m_loadError
        && std::any_of(m_report->findings.cbegin(), m_report->findings.cend(),
            [](const AuditFinding &f) { return DoctorService::isSafelyRepairable(f); });
    m_repairAll->setVisible(safe);

    // The states are tested in this order: loading hides an error, and an error hides the report
    // from an earlier audit.
    if (m_loading) {
        auto *box = new QWidget(m_body);
        box->setFixedHeight(120);
        auto *centre = new QVBoxLayout(box);
        auto *line = new design::JobProgressLine(box);
        line->setFixedWidth(160);
        // Its failure is shown in the body, in place of the findings.
        if (m_audit)
            line->follow(*m_audit, {.reportFailure = false});
        centre->addWidget(line, 0, Qt::AlignCenter);
        m_bodyColumn->addWidget(box);
        return;
    }
    if (m_loadError) {
        m_bodyColumn->addWidget(
            new design::FriendlyErrorView({.message = *m_loadError, .compact = true}, m_body));
        return;
    }
    // No report at all shows the same text as a report without findings.
    if (!m_report || m_report->isClean()) {
        auto *icon = new QLabel(m_body);
        icon->setPixmap(
            design::icon(design::IconName::checkCircle, QColor::fromRgba(money.positive)).pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        auto *line = new QLabel(texts.doctorClean(), m_body);
        line->setObjectName(QStringLiteral("doctor-clean"));
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        m_bodyColumn->addSpacing(24);
        m_bodyColumn->addWidget(icon);
        m_bodyColumn->addSpacing(12);
        m_bodyColumn->addWidget(line);
        m_bodyColumn->addSpacing(24);
        return;
    }
    // The order of this table is the order on screen. Within a group the findings keep the order
    // of the report, and a severity without an entry here would not be listed.
    const std::tuple<FindingSeverity, QString, design::IconName, QRgb, const char *> groups[] = {
        {FindingSeverity::corrupt, texts.doctorGroupCorrupt(), design::IconName::errorOutline, scheme.error,
            "doctor-group-corrupt"},
        {FindingSeverity::inconsistent, texts.doctorGroupInconsistent(), design::IconName::warning,
            money.warning, "doctor-group-inconsistent"},
        {FindingSeverity::hygiene, texts.doctorGroupHygiene(), design::IconName::cleaning,
            scheme.onSurfaceVariant, "doctor-group-hygiene"},
    };
    for (const auto &[severity, heading, iconName, color, id] : groups) {
        QList<AuditFinding> findings;
        for (const AuditFinding &finding : m_report->findings)
            if (finding.severity == severity)
                findings << finding;
        if (findings.isEmpty())
            continue;
        auto *title = new QLabel(heading, m_body);
        title->setObjectName(QLatin1String(id));
        title->setProperty("textStyle", QStringLiteral("titleMedium"));
        m_bodyColumn->addSpacing(12);
        m_bodyColumn->addWidget(title);
        m_bodyColumn->addSpacing(4);
        for (const AuditFinding &finding : findings) {
            auto *tile = new QWidget(m_body);
            tile->setObjectName(QStringLiteral("doctor-finding"));
            tile->setProperty("code", finding.code);
            auto *row = new QHBoxLayout(tile);
            row->setContentsMargins(0, 4, 0, 4);
            auto *icon = new QLabel(tile);
            icon->setPixmap(design::icon(iconName, QColor::fromRgba(color)).pixmap(22, 22));
            row->addWidget(icon, 0, Qt::AlignTop);
            auto *texts_ = new QVBoxLayout;
            auto *text = new QLabel(finding.text, tile);
            text->setWordWrap(true);
            // The finding's code is for the log and the tests; the person reads its sentence.
            texts_->addWidget(text);
            row->addLayout(texts_, 1);
            QPushButton *action = nullptr;
            // An offered formula takes precedence over the plain repair, so a finding that allows
            // both gets only the formula button. One that allows neither is shown as text alone.
            if (finding.offer) {
                action = new QPushButton(texts.doctorUseFormula(), tile);
                action->setObjectName(QStringLiteral("doctor-use-formula"));
                // The finding is captured by value, because the list it comes from ends with this
                // pass of the loop.
                connect(action, &QPushButton::clicked, this, [this, finding] { start(useFormula(finding)); });
            } else if (DoctorService::isSafelyRepairable(finding)) {
                action = new QPushButton(texts.doctorRepair(), tile);
                action->setObjectName(QStringLiteral("doctor-repair"));
                connect(action, &QPushButton::clicked, this, [this, finding] {
                    start(guardedRepair([finding](DoctorService &doctor) -> QCoro::Task<void> {
                        (void)co_await doctor.repairOne(finding);
                    }));
                });
            }
            if (action) {
                action->setProperty("buttonStyle", QStringLiteral("text"));
                // The sentence is added so that a screen reader can tell apart the buttons of
                // different rows, which share the same label.
                action->setAccessibleName(action->text() + QStringLiteral(": ") + finding.text);
                action->setEnabled(!m_busy);
                m_rowButtons << action;
                row->addWidget(action, 0, Qt::AlignTop);
            }
            m_bodyColumn->addWidget(tile);
        }
    }
    // Only a body with findings gets this far; the loading, error and clean bodies return earlier
    // and leave the dialog's size alone.
    m_bodyColumn->addStretch(1);
    // The report came after the dialog opened: it grows to show it.
    if (isVisible())
        design::fitToContent(this);
}

} // namespace tl::ui
