/*
 * Takes an exported file through three screens: choosing it, previewing what it would bring, and
 * the result. The screen follows from m_state: handlers change the state and call sync(), which
 * throws the old body away and builds the fitting one. Choosing and running are coroutines that
 * set busy, so a second start is refused while one is under way. They hold a guard on the page,
 * and an outcome that arrives after the page has gone is not written to it.
 */
#include "tl_ui_import/legacy_import_page.h"

#include "import_page_parts.h"

#include "tl_core/async/job.h"
#include "tl_core/async/resilience.h"
#include "tl_core/swallowed.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/import_summary_label.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/legacy.h"
#include "tl_models/legacy_import/legacy_text.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcLegacyImport, "LegacyImportPage")

constexpr int kWarningsShown = 8;

// The fault's sentence, worded by the table, for the end of a failure message.
QString faultSentence(const QWidget *over, const std::exception_ptr &error)
{
    return l10n(over).render(classifyFault(error).message());
}

// The returned layout has no parent yet and must be added to one by the caller. Its labels belong
// to parent, which therefore has to be the widget that layout is set on. The icon is aligned to
// the top so that it stays beside the first line when the words wrap.
QHBoxLayout *headingRow(
    design::IconName name, QRgb colour, const QString &words, const char *style, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    auto *icon = new QLabel(parent);
    icon->setPixmap(design::icon(name, QColor::fromRgba(colour)).pixmap(22, 22));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(importCaption(words, style, parent), 1);
    return row;
}

// A heading over one row per count above zero: its label, and its count in semi-bold.
QFrame *countCard(const QString &heading, design::IconName name, const ImportCounts &counts, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->addLayout(headingRow(name, design::schemeOf(parent).primary, heading, "titleMedium", card));
    for (const auto &[key, count] : counts.entries()) {
        // Counts of zero or less get no row. If none is above zero the card still appears with its
        // heading alone, which is why the callers ask anyAboveZero() before adding the card of
        // stashed items.
        if (count <= 0)
            continue;
        auto *row = new QHBoxLayout;
        row->addWidget(importCaption(importSummaryLabel(key), "bodyMedium", card), 1);
        QLabel *number = importCaption(QString::number(count), "bodyMedium", card);
        number->setProperty("weight", QStringLiteral("semibold"));
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(number);
        column->addLayout(row);
    }
    return card;
}

// Uses the same limit as countCard(): true means that such a card would have at least one row.
bool anyAboveZero(const ImportCounts &counts)
{
    return std::any_of(
        counts.entries().begin(), counts.entries().end(), [](const auto &e) { return e.second > 0; });
}

// The heading gives the full number while the list stops at kWarningsShown: 11 warnings give 8
// bullets and a line for the other 3.
QFrame *warningsCard(const QStringList &warnings, QWidget *parent)
{
    const LegacyTexts texts(l10n(parent));
    auto *card = new QFrame(parent);
    card->setProperty("card", true);
    card->setProperty("surface", QStringLiteral("muted"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->addLayout(headingRow(design::IconName::warning, design::schemeOf(parent).onSurfaceVariant,
        texts.legacyWarnings(warnings.size()), "titleSmall", card));
    for (qsizetype i = 0; i < std::min<qsizetype>(warnings.size(), kWarningsShown); ++i)
        column->addWidget(importCaption(l10n(parent).importBullet(warnings[i]), "bodySmall", card));
    if (warnings.size() > kWarningsShown)
        column->addWidget(
            importCaption(texts.legacyMoreWarnings(warnings.size() - kWarningsShown), "bodySmall", card));
    return card;
}

} // namespace

// Sets up the parts that outlast a change of screen, the progress line and the error card, and
// leaves the changing body to sync(). The plan is not in m_state yet when the first body is built.
LegacyImportPage::LegacyImportPage(
    LegacyImportServices services, ImportPlan plan, QString fileName, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    const LegacyTexts texts(l10n(parent));
    setWindowTitle(texts.legacyTitle());
    m_state.fileName = std::move(fileName);
    m_column = importColumn(this);
    QWidget *content = m_column->parentWidget();
    m_progress = new design::JobProgressLine(content);
    m_progress->setObjectName(QStringLiteral("progressLine"));
    auto *error = new ImportErrorCard(content, true);
    // sync() finds the card by this name, so the two must stay the same.
    error->setObjectName(QStringLiteral("import-error"));
    m_column->addWidget(m_progress);
    m_column->addWidget(error);
    m_column->addStretch(1);
    // Needs m_column and the error card to be in place, since it inserts the body above them and
    // sets the card's text.
    sync();
    // The plan handed in is loaded once the page stands.
    QTimer::singleShot(
        0, this, [this, plan = std::move(plan)]() mutable { design::run(this, loadPlan(std::move(plan))); });
}

// True if tidying would leave fewer payees or has changes listed, for example renames that keep
// the number the same. Without a preview it is false, so a true answer also means that
// m_state.tidyPreview may be read.
bool LegacyImportPage::tidyChangesAnything() const
{
    const auto &p = m_state.tidyPreview;
    return p && (p->stats.payeesAfter < p->stats.payeesBefore || !p->changes.isEmpty());
}

// Rebuilds the body from m_state. It must be called after a change of state that should be seen,
// as nothing else refreshes the labels or the enabled buttons.
void LegacyImportPage::sync()
{
    // The focused widget is about to be replaced, so its object name is remembered and looked up
    // again in the new body. This is why the choose button has the same name on the pick and the
    // preview screen.
    const QString focused
        = focusWidget() && isAncestorOf(focusWidget()) ? focusWidget()->objectName() : QString();
    if (m_body) {
        m_body->hide();
        // sync() can run inside the click of a button in this very body, as the back button does,
        // so the body must not be deleted on the spot.
        m_body->deleteLater();
    }
    // These point into the old body. The builders set the ones they create, and callers take null
    // to mean that the button is not on the current screen.
    m_choose = m_import = m_tidyPreview = m_register = m_back = nullptr;
    m_tidyCheck = nullptr;
    QWidget *content = m_column->parentWidget();
    m_body = new QWidget(content);
    m_body->setObjectName(QStringLiteral("legacyImportBody"));
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // A result wins over a plan, and a plan over the pick screen. The plan stays in m_state after
    // a run, so clearing the result alone would lead back to the preview.
    if (m_state.result)
        buildResult(column);
    else if (!m_state.plan)
        buildPick(column);
    else
        buildPreview(column);
    m_column->insertWidget(0, m_body);
    m_body->show();
    // On the result screen the card is cleared, because buildResult() shows a refusal in a card of
    // its own.
    if (auto *error = content->findChild<ImportErrorCard *>(QStringLiteral("import-error")))
        error->setError(m_state.result ? std::nullopt : m_state.error);
    if (!focused.isEmpty())
        if (auto *again = m_body->findChild<QWidget *>(focused); again && again->isEnabled())
            again->setFocus(Qt::OtherFocusReason);
}

// The screen without a plan. It also stands while a file is being chosen and read, with its button
// disabled by busy, since pickFile() clears the plan first.
void LegacyImportPage::buildPick(QVBoxLayout *column)
{
    const LegacyTexts texts(l10n(this));
    column->addWidget(importCaption(texts.legacyPickHeading(), "headlineSmall", m_body));
    column->addWidget(importCaption(texts.legacyPickIntro(), "bodyMedium", m_body, "variant"));
    m_choose = new QPushButton(l10n(this).importChooseFile(), m_body);
    m_choose->setObjectName(QStringLiteral("import-choose"));
    m_choose->setProperty("buttonStyle", QStringLiteral("filled"));
    m_choose->setIcon(
        design::icon(design::IconName::folder, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    m_choose->setAutoDefault(false);
    m_choose->setEnabled(!m_state.busy);
    connect(m_choose, &QPushButton::clicked, this, [this] { design::run(this, pickFile()); });
    column->addWidget(m_choose, 0, Qt::AlignLeft);
}

// Expects m_state.plan to be set, which sync() has checked.
void LegacyImportPage::buildPreview(QVBoxLayout *column)
{
    const LegacyTexts texts(l10n(this));
    const ImportReport &report = m_state.plan->report;
    column->addWidget(importCaption(texts.legacyPreviewHeading(), "headlineSmall", m_body));
    column->addWidget(importCaption(m_state.fileName.value_or(QString()), "bodySmall", m_body, "variant"));
    // The import goes into an empty document. If it holds something, this card gives the reason
    // and the import button below stays disabled, while another file can still be chosen.
    if (!m_state.documentEmpty) {
        auto *notEmpty = new ImportErrorCard(m_body, true);
        notEmpty->setError(l10n(this).importLegacyNotEmpty());
        column->addWidget(notEmpty);
    }
    column->addWidget(
        countCard(texts.legacyWillImport(), design::IconName::arrowIn, report.imported, m_body));
    // The card reads m_state.tidyPreview without a check of its own, so it may be built only
    // behind this condition.
    if (tidyChangesAnything())
        column->addWidget(tidyCard(m_body));
    if (anyAboveZero(report.stashed))
        column->addWidget(countCard(texts.legacyStashed(), design::IconName::backup, report.stashed, m_body));
    if (report.hasWarnings())
        column->addWidget(warningsCard(report.warnings, m_body));
    auto *buttons = new QHBoxLayout;
    m_import = new QPushButton(l10n(this).importImport(), m_body);
    m_import->setObjectName(QStringLiteral("import-run"));
    m_import->setProperty("buttonStyle", QStringLiteral("filled"));
    m_import->setIcon(
        design::icon(design::IconName::check, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    m_import->setAutoDefault(false);
    m_import->setEnabled(!m_state.busy && m_state.documentEmpty);
    connect(m_import, &QPushButton::clicked, this, [this] { design::run(this, runImport()); });
    buttons->addWidget(m_import);
    m_choose = new QPushButton(texts.legacyChooseDifferent(), m_body);
    m_choose->setObjectName(QStringLiteral("import-choose"));
    m_choose->setAutoDefault(false);
    m_choose->setEnabled(!m_state.busy);
    connect(m_choose, &QPushButton::clicked, this, [this] { design::run(this, pickFile()); });
    buttons->addWidget(m_choose);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

QWidget *LegacyImportPage::tidyCard(QWidget *parent)
{
    const LegacyTexts texts(l10n(this));
    const NumberMarks marks = m_services.marks ? m_services.marks->value() : NumberMarks {};
    auto *card = new QFrame(parent);
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    m_tidyCheck = new QCheckBox(texts.legacyTidyTitle(), card);
    m_tidyCheck->setObjectName(QStringLiteral("import-tidy-check"));
    m_tidyCheck->setChecked(m_state.tidyPayees);
    m_tidyCheck->setEnabled(!m_state.busy);
    // Only the state is changed, without a sync(). The next body takes the tick from m_state, so
    // the choice survives a rebuild.
    connect(m_tidyCheck, &QCheckBox::toggled, this, [this](bool on) { m_state.tidyPayees = on; });
    column->addWidget(m_tidyCheck);
    const PayeeTidyStats &stats = m_state.tidyPreview->stats;
    QLabel *summary = importCaption(
        texts.legacyTidySummary(groupedInt(stats.payeesBefore, marks), groupedInt(stats.payeesAfter, marks)),
        "bodySmall", card, "variant");
    summary->setObjectName(QStringLiteral("import-tidy-summary"));
    column->addWidget(summary);
    m_tidyPreview = new QPushButton(texts.legacyTidySeeChanges(), card);
    m_tidyPreview->setObjectName(QStringLiteral("import-tidy-preview"));
    m_tidyPreview->setProperty("buttonStyle", QStringLiteral("text"));
    m_tidyPreview->setAutoDefault(false);
    connect(m_tidyPreview, &QPushButton::clicked, this, [this] { showTidyChanges(); });
    column->addWidget(m_tidyPreview, 0, Qt::AlignLeft);
    return card;
}

// Gives the view its own copies of the plan and the names, so a file chosen later does not change
// what it shows. Without a door among the services, closedDoor() takes its place.
void LegacyImportPage::showTidyChanges()
{
    if (!m_state.tidyPreview)
        return;
    openThrough(m_services.door ? *m_services.door : closedDoor(), this,
        PayeeTidyPreview {.plan = std::make_shared<const PayeeTidyPlan>(*m_state.tidyPreview),
            .payeeNames = m_state.payeeNames,
            .limit = 100,
            .marks = m_services.marks ? m_services.marks->value() : NumberMarks {}});
}

void LegacyImportPage::buildResult(QVBoxLayout *column)
{
    const LegacyTexts texts(l10n(this));
    const design::ColorScheme scheme = design::schemeOf(this);
    const LegacyImportOutcome &result = *m_state.result;
    // A success without a report counts as a refusal too, as there would be no figures to show.
    // Without a message the general sentence is used.
    if (!result.success || !result.report) {
        auto *refused = new ImportErrorCard(m_body, true);
        refused->setObjectName(QStringLiteral("import-refused"));
        refused->setError(result.message ? l10n(this).render(*result.message) : texts.legacyDidNotRun());
        column->addWidget(refused);
        m_back = new QPushButton(texts.legacyBack(), m_body);
        m_back->setObjectName(QStringLiteral("import-back"));
        m_back->setProperty("buttonStyle", QStringLiteral("text"));
        m_back->setAutoDefault(false);
        // Result and plan are both cleared, so sync() returns to the pick screen and the file has
        // to be chosen again.
        connect(m_back, &QPushButton::clicked, this, [this] {
            m_state.result.reset();
            m_state.plan.reset();
            sync();
        });
        column->addWidget(m_back, 0, Qt::AlignLeft);
        return;
    }
    const ImportReport &report = *result.report;
    const NumberMarks marks = m_services.marks ? m_services.marks->value() : NumberMarks {};
    column->addLayout(headingRow(
        design::IconName::checkCircle, scheme.primary, l10n(this).importComplete(), "headlineSmall", m_body));
    QLabel *sentence = importCaption(texts.legacyResult(report.accounts(), report.transactions(),
                                         report.totalStashed(), report.warnings.size()),
        "bodyMedium", m_body);
    sentence->setObjectName(QStringLiteral("import-result-sentence"));
    column->addWidget(sentence);
    // The figures of a finished tidy come before the note of a failed one. When tidying was not
    // asked for, neither is set and no line appears.
    if (m_state.tidyOutcome || m_state.tidyNote) {
        QLabel *tidy = importCaption(m_state.tidyOutcome
                ? texts.legacyTidied(groupedInt(m_state.tidyOutcome->payeesBefore, marks),
                    groupedInt(m_state.tidyOutcome->payeesAfter, marks))
                : *m_state.tidyNote,
            "bodySmall", m_body, "variant");
        tidy->setObjectName(QStringLiteral("import-tidy-result"));
        column->addWidget(tidy);
    }
    column->addWidget(countCard(texts.legacyImported(), design::IconName::arrowIn, report.imported, m_body));
    if (anyAboveZero(report.stashed))
        column->addWidget(countCard(texts.legacyStashed(), design::IconName::backup, report.stashed, m_body));
    m_register = new QPushButton(texts.legacyGoToRegister(), m_body);
    m_register->setObjectName(QStringLiteral("import-register"));
    m_register->setProperty("buttonStyle", QStringLiteral("filled"));
    m_register->setIcon(design::icon(design::IconName::receipt, QColor::fromRgba(scheme.onPrimary)));
    m_register->setAutoDefault(false);
    connect(m_register, &QPushButton::clicked, this, [this] { goToRegister(); });
    column->addWidget(m_register, 0, Qt::AlignLeft);
}

// Works out which payees tidying would merge or rename, along with how many transactions use each.
// With three transactions for payee 7 and none for payee 8, they are passed on with 3 and 0.
void LegacyImportPage::computeTidy(const ImportPlan &plan)
{
    QHash<std::int64_t, int> counts;
    for (const PlanTransaction &t : plan.transactions)
        if (t.payeeId)
            ++counts[*t.payeeId];
    // Names from a file looked at earlier would otherwise remain in the map.
    m_state.payeeNames.clear();
    QList<TidyPayee> payees;
    for (const PlanPayee &p : plan.payees) {
        m_state.payeeNames.insert(p.id, p.name);
        payees.push_back({p.id, p.name, counts.value(p.id)});
    }
    m_state.tidyPreview = planPayeeTidy(payees, tidyRulesFromPayload(plan.rawPayload));
}

// Waits for the question whether the document is empty and only then writes to m_state, so the
// plan and the answer arrive together. It returns false if the page has gone, and does not call
// sync(), which is left to the caller.
QCoro::Task<bool> LegacyImportPage::keepPlan(ImportPlan plan, std::optional<QString> fileName)
{
    const auto self = m_life.guard(this);
    auto asking = m_services.imports->isEmptyDocument();
    const bool empty = co_await asking;
    if (!self)
        co_return false;
    // Has to come before the move on the next line, which empties plan.
    computeTidy(plan);
    m_state.plan = std::move(plan);
    // Without a name the one given to the constructor stays.
    if (fileName)
        m_state.fileName = std::move(fileName);
    m_state.documentEmpty = empty;
    co_return true;
}

QCoro::Task<void> LegacyImportPage::loadPlan(ImportPlan plan)
{
    auto keeping = keepPlan(std::move(plan), std::nullopt);
    if (!co_await keeping)
        co_return;
    m_state.busy = false;
    sync();
    // The button is enabled only if the document is empty, so otherwise the focus is left where it
    // was.
    if (m_import && m_import->isEnabled())
        m_import->setFocus(Qt::OtherFocusReason);
}

// Chooses, reads and parses a file, each failure ending in a sentence on the error card. The
// former plan and result are dropped before the dialog opens, so cancelling leads to the pick
// screen and not back to the last preview.
QCoro::Task<void> LegacyImportPage::pickFile()
{
    if (m_state.busy)
        co_return;
    const auto self = m_life.guard(this);
    const LegacyTexts texts(l10n(this));
    m_state.busy = true;
    m_state.error.reset();
    m_state.plan.reset();
    m_state.result.reset();
    sync();
    // Declared in the coroutine's own scope, so the progress line ends with whichever co_return is
    // taken.
    ImportBusy busy(m_progress);
    // The common end of the paths out of here: it lifts busy, sets or clears the error and
    // rebuilds. If the page has gone it does nothing.
    const auto stop = [self](std::optional<QString> error) {
        if (!self)
            return;
        self->m_state.busy = false;
        self->m_state.error = std::move(error);
        self->sync();
    };
    QString path;
    QByteArray bytes;
    try {
        // Thrown so that a missing file service takes the same way as a file that cannot be opened
        // and reaches the user as a sentence.
        if (!m_services.files)
            throw std::runtime_error("no file dialog");
        auto choosing = m_services.files->chooseFile(this,
            pickerTypeGroup({.label = texts.legacyPickerGroup(),
                .extensions = {QStringLiteral("json"), QStringLiteral("xml")},
                .uniformTypes = {QStringLiteral("public.json"), QStringLiteral("public.xml")}}));
        const std::optional<QString> chosen = co_await choosing;
        if (!self)
            co_return;
        // Cancelling the dialog is no fault, so no error is shown.
        if (!chosen)
            co_return stop(std::nullopt);
        path = *chosen;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the chosen file cannot be read");
        bytes = file.readAll();
    } catch (...) {
        logSwallowed(lcLegacyImport(), "choosing an export to import");
        co_return stop(texts.legacyCouldNotOpen(faultSentence(this, std::current_exception())));
    }
    ImportPlan plan;
    try {
        // A failure in decoding or parsing is told as "not an export", without the fault's own
        // words; those go to the log.
        plan = LegacyImports::parseExport(decodeLegacyText(bytes));
    } catch (...) {
        logSwallowed(lcLegacyImport(), "reading an export");
        co_return stop(texts.legacyNotExport());
    }
    auto keeping = keepPlan(std::move(plan), lastPathSegment(path));
    // A false answer means that the page has gone, and there is nothing left to update.
    if (co_await keeping)
        stop(std::nullopt);
}

// Runs in a fixed order: snapshot, import, tidy, result, notice. An exception from the first two
// returns to the preview with an error, while an import that reports no success goes to the result
// screen as a refusal.
QCoro::Task<void> LegacyImportPage::runImport()
{
    if (!m_state.plan || m_state.busy)
        co_return;
    const auto self = m_life.guard(this);
    m_state.busy = true;
    m_state.error.reset();
    sync();
    ImportBusy busy(m_progress);
    // The run works on its own copy, which lives in the coroutine and not in the page's state.
    const ImportPlan plan = *m_state.plan;
    // Settled before the first wait: a tick counts only if tidying would change something.
    const bool tidy = m_state.tidyPayees && tidyChangesAnything();
    LegacyImportOutcome result;
    try {
        // The snapshot has to be finished before anything is imported. If it throws, the catch
        // below takes over and the import is not started.
        if (m_services.snapshotBeforeImport) {
            auto backup = m_services.snapshotBeforeImport();
            co_await backup;
        }
        auto running = m_services.imports->run(plan);
        result = co_await running;
        if (result.success && m_services.refreshBaseCurrency)
            m_services.refreshBaseCurrency();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logSwallowed(lcLegacyImport(), "running the import");
        if (!self)
            co_return;
        m_state.busy = false;
        // The plan is kept, so the preview stays in place with the error under it and the import
        // can be tried again.
        m_state.error = LegacyTexts(l10n(this)).legacyRunFailed(faultSentence(this, error));
        sync();
        co_return;
    }
    std::optional<PayeeTidyOutcome> tidied;
    std::optional<QString> tidyNote;
    // The import is already done at this point, so a failed tidy does not turn it into a failure.
    // It only leaves a note for the result screen.
    if (result.success && tidy) {
        try {
            if (!m_services.tidyPayees)
                throw std::runtime_error("no payee tidy");
            auto tidying = m_services.tidyPayees();
            tidied = co_await tidying;
        } catch (...) {
            logSwallowed(lcLegacyImport(), "tidying the imported payees");
            if (self)
                tidyNote = LegacyTexts(l10n(this)).legacyTidyFailed();
        }
    }
    if (!self)
        co_return;
    m_state.result = result;
    m_state.tidyOutcome = tidied;
    m_state.tidyNote = tidyNote;
    m_state.busy = false;
    // The line is ended by hand, because the coroutine still waits for the notice below and busy
    // would otherwise keep it running under a finished result.
    busy.end();
    sync();
    // Whichever button sync() has just made gets the focus: the register after a success, back
    // after a refusal.
    if (m_register)
        m_register->setFocus(Qt::OtherFocusReason);
    else if (m_back)
        m_back->setFocus(Qt::OtherFocusReason);
    // Comes after the result is on screen, so the user does not wait for it. A failure is logged
    // and changes nothing on the page.
    if (!result.success || !m_services.refreshDoctorNotice)
        co_return;
    try {
        auto refreshing = m_services.refreshDoctorNotice();
        co_await refreshing;
    } catch (...) {
        logSwallowed(lcLegacyImport(), "refreshing the doctor's notice");
    }
}

// Closing comes last, since it is handed the page itself and nothing of the page is used
// afterwards. Either service may be absent, and its step is then skipped.
void LegacyImportPage::goToRegister()
{
    if (m_services.goToRegister)
        m_services.goToRegister();
    if (m_services.closePage)
        m_services.closePage(this);
}

} // namespace tl::ui
