/*
 * Builds the dialogs around an archive run and words its result. ArchiveDialog holds a day and a
 * removal checkbox, which choice() hands to the caller; archiveProgressDialog follows the running
 * job, and the replace and removal prompts share question(). The factory functions return dialogs
 * that are not yet shown and that delete themselves on close, so showing them is up to the caller.
 * archiveResultMessage turns the final result into text, or into nothing when there is nothing to
 * tell.
 */
#include "tl_ui_shell/archive_dialogs.h"

#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

// An empty title leaves out both the window title and the heading. okKey becomes the object name
// of the accept button, not its label, so code that looks the button up depends on it.
QDialog *question(const QString &title, const QString &body, const char *okKey, bool danger, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    auto *dialog = new QDialog(parent);
    // The dialog frees itself once closed, so callers must not use the raw pointer after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title, dialog);
        heading->setProperty("textStyle", QStringLiteral("titleMedium"));
        column->addWidget(heading);
    }
    auto *text = new QLabel(body, dialog);
    // A wrapping label can shrink to a narrow column; the minimum width below keeps the lines at a
    // readable length.
    text->setWordWrap(true);
    text->setMinimumWidth(380);
    column->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(texts.widgetsOk(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QString::fromLatin1(okKey));
    ok->setDefault(!danger);
    if (danger)
        ok->setProperty("tone", QStringLiteral("error"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    return dialog;
}

} // namespace

ArchiveDialog::ArchiveDialog(
    AtelioDateFormat dates, design::DatePickerSettings picker, QDate today, QWidget *parent)
    : QDialog(parent)
    , m_dates(dates)
    , m_picker(std::move(picker))
    , m_day(today)
    , m_dateButton(new QPushButton(this))
    , m_remove(new QCheckBox(this))
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("archive-dialog"));
    setWindowTitle(texts.archiveTitle());
    auto *column = new QVBoxLayout(this);
    auto *heading = new QLabel(texts.archiveTitle(), this);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading);
    auto *lead = new QLabel(texts.archiveUpTo(), this);
    column->addWidget(lead);
    m_dateButton->setObjectName(QStringLiteral("archive-date"));
    m_dateButton->setIcon(
        design::icon(design::IconName::calendar, QColor::fromRgba(design::schemeOf(this).primary)));
    // Maximum keeps the button at its hint width instead of stretching across the column.
    m_dateButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // A click handler cannot await, so the task from pickDate() is handed to design::run.
    connect(m_dateButton, &QPushButton::clicked, this, [this] { design::run(this, pickDate()); });
    column->addWidget(m_dateButton);
    m_remove->setObjectName(QStringLiteral("archive-delete"));
    m_remove->setText(texts.archiveDeleteArchived());
    column->addWidget(m_remove);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(texts.widgetsOk(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("archive-ok"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // The margins are added so that the content itself gets 420; margins of 11 on both sides would
    // give 442.
    setMinimumWidth(420 + column->contentsMargins().left() + column->contentsMargins().right());
    // The date button has no text until this call.
    setDay(today);
}

// Reads the current state without checking how the dialog was closed, so the caller must look at
// the dialog result first.
document::ArchiveChoice ArchiveDialog::choice() const
{
    return {.day = m_day, .removeArchived = m_remove->isChecked()};
}

// Keeps the stored day and the button text in step; later changes to the day should go through
// here.
void ArchiveDialog::setDay(QDate day)
{
    m_day = day;
    m_dateButton->setText(m_dates.shortText(day));
}

QCoro::Task<void> ArchiveDialog::pickDate()
{
    // Taken before the coroutine suspends, because the dialog may be destroyed while the picker is
    // open. After the await, members may be touched only if the guard still holds; an empty pick
    // leaves the day as it was.
    const auto self = m_life.guard(this);
    auto picking = design::pickDate(this, m_picker, m_day, QDate(1900, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> picked = co_await picking;
    if (self && picked)
        setDay(*picked);
}

// Takes over the job. The dialog is accepted when the job ends, without looking at the outcome, so
// acceptance does not mean success.
QDialog *archiveProgressDialog(Job<document::ArchiveOutcome> job, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = l10n(parent).archiveTitle();
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(heading);
    auto *line = new design::JobProgressLine(dialog);
    line->setObjectName(QStringLiteral("archive-progress"));
    line->setMinimumWidth(380);
    column->addWidget(line);
    // The run goes on to its end whatever Escape does; Cancel asks it to stop.
    QObject::connect(line, &design::JobProgressLine::ended, dialog, &QDialog::accept);
    // Started after the connection above, so that an end signalled during this call still closes
    // the dialog.
    line->follow(std::move(job), {.cancellable = true, .reportFailure = false});
    return dialog;
}

// Passes an empty title, so only the body text and the buttons appear.
QDialog *archiveReplaceDialog(const QString &path, QWidget *parent)
{
    return question({}, l10n(parent).archiveReplaceBody(path), "archive-replace", false, parent);
}

QDialog *archiveRemovalDialog(qint64 count, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    return question(
        texts.archiveRemoveTitle(), texts.archiveConfirmBody(count), "archive-confirm", true, parent);
}

// An empty return means no message is to be shown. The second field is set to true for a failed
// run and for each kind where removal did not happen as asked.
std::optional<ArchiveResultMessage> archiveResultMessage(
    const AppLocalizations &texts, const document::ArchiveFlowResult &result)
{
    using K = document::ArchiveFlowKind;
    // The outcome is optional, so without one the path stays empty and the counts below fall back
    // to 0.
    const QString path = result.outcome ? result.outcome->written.path : QString();
    switch (result.kind) {
    case K::cancelled:
        return std::nullopt;
    case K::archived:
        return ArchiveResultMessage {
            texts.archiveResultArchived(result.outcome ? result.outcome->written.transactionCount : 0, path)};
    case K::archivedAndRemoved:
        // Both the outcome and its removal part may be absent; the && checks them in that order
        // before the count is read.
        return ArchiveResultMessage {texts.archiveResultRemoved(
            result.outcome && result.outcome->removal ? result.outcome->removal->removedCount : 0, path)};
    case K::failed:
        return ArchiveResultMessage {texts.archiveResultFailed(), true};
    case K::notRemovedNoBackup:
        return ArchiveResultMessage {texts.archiveResultNoBackup(), true};
    case K::notRemovedDocumentChanged:
        return ArchiveResultMessage {texts.archiveResultDocumentChanged(), true};
    case K::notRemovedBalance:
        return ArchiveResultMessage {texts.archiveResultBalance(), true};
    case K::notRemovedFailed:
        return ArchiveResultMessage {texts.archiveResultRemoveFailed(), true};
    }
    // Reached only by a value outside the cases above. Leaving out a default lets compilers warn
    // when a new kind is not handled.
    return std::nullopt;
}

} // namespace tl::ui
