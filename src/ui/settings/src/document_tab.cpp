/*
 * Builds the settings tab for the open document: its encryption state, a notice about stale key
 * containers, its backups, a few register settings, and buttons for the document check and the
 * calculators. A change made by the user is written to a settings cell, and bindings on the same
 * cells bring the value back into the widgets. Backing up and restoring are coroutines that wait
 * for a job; each takes a life token first and tests it after waiting, because the section may be
 * destroyed meanwhile. The free functions near the top word the age, date and size of a backup for
 * the section and its restore dialog.
 */
#include "tl_ui_settings/document_tab.h"

#include "settings_parts.h"
#include "tl_ui_settings/doctor_dialog.h"

#include "tl_core/async/resilience.h"
#include "tl_core/failure.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_manager.h"
#include "tl_document/stale_key_containers.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/settings_cells.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace tl::ui {

using namespace settings_parts;

namespace {

// The colour is read once, when an icon is drawn. A pixmap already set on a label keeps the colour
// it was drawn with until new code sets another, as showSecurity() does for the lock.
QColor iconColor(const QWidget *widget)
{
    return QColor::fromRgba(design::schemeOf(widget).onSurfaceVariant);
}

QLabel *iconLabel(design::IconName name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, iconColor(parent)).pixmap(20, 20));
    label->setFixedSize(24, 24);
    return label;
}

// A row that opens something: an icon, a title and a subtitle on one button.
QPushButton *actionRow(design::IconName icon, const QString &title, const QString &subtitle, QWidget *parent)
{
    auto *row = new QPushButton(parent);
    row->setProperty("buttonStyle", QStringLiteral("text"));
    row->setIcon(design::icon(icon, iconColor(parent)));
    row->setIconSize({20, 20});
    // With no subtitle the line break is left out too, otherwise the button would be two lines
    // high with the second one blank. The calculator rows rely on this, passing an empty subtitle.
    row->setText(subtitle.isEmpty() ? title : title + QStringLiteral("\n") + subtitle);
    // Assistive tools get the title alone, without the line break and subtitle that the visible
    // text may carry.
    row->setAccessibleName(title);
    design::alignTextLeading(row);
    return row;
}

// February has 28 days here whatever the year, so 29 February cannot be picked as the start of a
// fiscal year. The month is expected to be 1 to 12; other numbers would fall through to 31.
int daysIn(int month)
{
    return month == 2 ? 28 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
}

} // namespace

// ---- the texts of a backup ------------------------------------------------------------

QString formatBackupRelative(const AppLocalizations &texts, const AtelioDateFormat &format,
    const QDateTime &time, const QDateTime &now)
{
    // Each unit is a whole number with the rest cut off: 7,199 seconds are 119 minutes and 1 hour.
    // The tests below go from the smallest unit to the largest, so each may assume that the
    // earlier ones failed. A time that lies after now gives a negative count and reads as "just
    // now".
    const qint64 seconds = time.secsTo(now);
    const qint64 minutes = seconds / 60;
    const qint64 hours = seconds / 3600;
    const qint64 days = seconds / 86400;
    if (minutes < 1)
        return texts.commonJustNow();
    if (minutes < 60)
        return texts.commonAgoMinutes(minutes);
    if (hours < 24)
        return texts.commonAgoHours(hours);
    // This counts elapsed time, not calendar dates: 24 hours up to just under 48 read as
    // yesterday. A backup from 23:00 looked at two hours later, past midnight, still reads as 2
    // hours ago.
    if (days == 1)
        return texts.commonYesterday();
    if (days < 7)
        return texts.commonAgoDays(days);
    // From seven full days on, a count says less than the date itself, so the user's date format
    // takes over.
    return format.named(time.date());
}

QString formatBackupAbsolute(const AtelioDateFormat &format, const QDateTime &time)
{
    const int hour = time.time().hour();
    // Midnight and noon both give 0 in the remainder and have to be written as 12: hour 0 becomes
    // 12 AM, 12 becomes 12 PM, and 13 becomes 1 PM. AM or PM is decided from the 24-hour value,
    // not from this one.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1  %2:%3 %4")
        .arg(format.named(time.date()))
        .arg(twelve)
        .arg(time.time().minute(), 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString formatBackupSize(qint64 bytes, const NumberMarks &marks)
{
    if (bytes < 1024)
        return QStringLiteral("%1B").arg(bytes);
    // Rounds to the nearest kilobyte in whole numbers, halves going up. 1,536 bytes give (3,072 +
    // 1,024) / 2,048 = 2 KB, while 1,535 bytes give 1 KB.
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg((bytes * 2 + 1024) / 2048);
    // Tenths of a megabyte, halves going up.
    const qint64 tenths = (bytes * 20 + 1024 * 1024) / (2 * 1024 * 1024);
    // The tenths are split by hand so that the decimal mark can be the user's own: 1,572,864 bytes
    // give 15 tenths, written as 1, the mark, and 5. No floating point is involved, so the
    // rounding is exact.
    return QStringLiteral("%1%2%3 MB").arg(tenths / 10).arg(marks.decimal).arg(tenths % 10);
}

QString futureBillsLabel(const AppLocalizations &texts, int months)
{
    if (months == 0)
        return texts.settingsFutureBillsNone();
    // Only whole years are named as years: 24 months become 2 years, while 18 stay 18 months. Zero
    // has already been handled above.
    if (months >= 12 && months % 12 == 0)
        return texts.settingsFutureBillsYears(months / 12);
    return texts.settingsFutureBillsMonths(months);
}

// ---- restore dialog -----------------------------------------------------------------------

RestoreDialog::RestoreDialog(QList<document::BackupEntry> backups, const AtelioDateFormat &format,
    const NumberMarks &marks, QWidget *parent)
    : QDialog(parent)
    , m_backups(std::move(backups))
    , m_list(new QListWidget(this))
{
    const AppLocalizations &texts = l10n(parent);
    setWindowTitle(texts.settingsRestoreDialogTitle());
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(texts.settingsRestoreDialogTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    m_list->setObjectName(QStringLiteral("restore-backups"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setIconSize({20, 20});
    m_list->setSpacing(2);
    // Rows are added in the order of m_backups, so a row number is also an index into that list.
    // The two handlers below look the chosen backup up that way; sorting or filtering the widget
    // alone would make them return the wrong one.
    for (const document::BackupEntry &entry : m_backups) {
        auto *item = new QListWidgetItem(design::icon(design::IconName::restorePage, iconColor(parent)),
            formatBackupAbsolute(format, entry.takenAt) + QStringLiteral("\n")
                + texts.settingsRatesInUseLine(document::displayBackupReason(texts, entry.reason),
                    formatBackupSize(entry.sizeBytes, marks)),
            m_list);
        // The line break between the date and the reason becomes a comma, so that the row is read
        // out as one sentence.
        item->setData(Qt::AccessibleTextRole, item->text().replace(QLatin1Char('\n'), QStringLiteral(", ")));
    }
    // With a current row from the start, the keyboard can pick the first backup without moving
    // first. An empty list has no row to select.
    if (!m_backups.isEmpty())
        m_list->setCurrentRow(0);
    // Every row's date, reason and size read whole, the focused row's too:
    // its 2 px ring comes out of its own box, so each row has room for it.
    m_list->setTextElideMode(Qt::ElideNone);
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setSizeHint(m_list->sizeHintForIndex(m_list->model()->index(i, 0)) + QSize(4, 4));
    // Wide enough for the widest row, the frame on both sides, the scroll bar that is always
    // shown, the spacing on both sides and 8 pixels to spare. It has to follow the loop above,
    // because the column's hint is taken from the enlarged row hints.
    m_list->setMinimumWidth(m_list->sizeHintForColumn(0) + 2 * m_list->frameWidth()
        + m_list->verticalScrollBar()->sizeHint().width() + 2 * m_list->spacing() + 8);
    column->addWidget(m_list);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(texts.widgetsCancel(), this);
    cancel->setObjectName(QStringLiteral("restore-cancel"));
    // Return on a row picks that row, never Cancel.
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Activation covers Return and, depending on the platform, a double click; the handler further
    // down covers a single click. In both, m_chosen is set before accept(), because accept() ends
    // the wait in BackupSection::restore(), which then reads the choice. Cancel leaves m_chosen
    // untouched.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        m_chosen = m_backups.value(m_list->row(item));
        accept();
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        m_chosen = m_backups.value(m_list->row(item));
        accept();
    });
    // The dialog may take up to seven tenths of the height of the window it belongs to: over a
    // window 800 pixels high it stops at 561, and a longer list scrolls.
    if (parent && parent->window())
        setMaximumHeight(int(parent->window()->height() * 0.7) + 1);
}

// ---- backups ------------------------------------------------------------------------------

BackupSection::BackupSection(
    SettingsCells &settings, const Clock &clock, document::DocumentManager *documents, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_documents(documents)
{
    const AppLocalizations &texts = l10n(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *lastRow = new QHBoxLayout;
    lastRow->addWidget(iconLabel(design::IconName::history, this));
    m_last = new QLabel(this);
    m_last->setObjectName(QStringLiteral("settings-backup-last"));
    lastRow->addWidget(m_last, 1);
    column->addLayout(lastRow);

    auto *buttons = new QHBoxLayout;
    m_backUp = new QPushButton(
        design::icon(design::IconName::backup, iconColor(parent)), texts.settingsBackUpNow(), this);
    m_backUp->setObjectName(QStringLiteral("settings-back-up-now"));
    m_restore = new QPushButton(
        design::icon(design::IconName::history, iconColor(parent)), texts.settingsRestoreButton(), this);
    m_restore->setObjectName(QStringLiteral("settings-restore"));
    buttons->addWidget(m_backUp);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_progress = new design::JobProgressLine(this);
    m_progress->bar()->setMaximumHeight(4);
    column->addWidget(m_progress);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("settings-backup-result"));
    m_result->setProperty("tone", QStringLiteral("primary"));
    m_result->setWordWrap(true);
    m_result->hide();
    column->addWidget(m_result);
    m_folder = new QLabel(this);
    m_folder->setObjectName(QStringLiteral("settings-backup-folder"));
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    design::setMonospace(m_folder);
    m_folder->setWordWrap(true);
    m_folder->hide();
    column->addWidget(m_folder);
    m_failure = new design::InlineFailure(this);
    m_failure->setObjectName(QStringLiteral("settings-backup-failure"));
    column->addWidget(m_failure);

    connect(m_backUp, &QPushButton::clicked, this, [this] { design::run(this, backUpNow()); });
    connect(m_restore, &QPushButton::clicked, this, [this] { design::run(this, restore()); });
    // Without a document manager there is nothing to listen to: the list of backups stays empty
    // and setBusy() keeps both buttons disabled.
    if (m_documents) {
        connect(m_documents, &document::DocumentManager::backupEpochChanged, this, &BackupSection::reload);
        connect(m_documents, &document::DocumentManager::sessionChanged, this, &BackupSection::reload);
    }
    // The line about the last backup shows a date once that backup is a week old, so a new date
    // format means writing the line again.
    design::bind(this, settings.atelioDateFormat(), [this](const AtelioDateFormat &) { reload(); });
}

// Reads the backups anew and rewrites the line about the last one. It runs on signals from the
// manager, on a change of date format, and before and after the section's own work, so it must be
// harmless to call at any time, even while a job is running.
void BackupSection::reload()
{
    m_backups = m_documents ? m_documents->currentBackups() : QList<document::BackupEntry>();
    const AppLocalizations &texts = l10n(this);
    if (m_backups.isEmpty()) {
        m_last->setText(texts.settingsBackupNone());
    } else {
        // Takes the first entry as the newest, which relies on the manager listing backups from
        // newest to oldest.
        const document::BackupEntry &newest = m_backups.front();
        m_last->setText(texts.settingsBackupLast(
            formatBackupRelative(texts, m_settings.atelioDateFormat().value(), newest.takenAt, m_clock.now()),
            document::displayBackupReason(texts, newest.reason)));
    }
    // Passing the current state back in does not end a running job. It only recomputes the
    // buttons, since Restore depends on the list that has just been replaced.
    setBusy(m_busy);
}

// The one place that decides whether the buttons can be used. Backing up needs a manager,
// restoring needs at least one backup, and neither may start while the other is at work.
void BackupSection::setBusy(bool busy)
{
    m_busy = busy;
    m_backUp->setEnabled(!busy && m_documents);
    m_restore->setEnabled(!busy && !m_backups.isEmpty());
}

QCoro::Task<void> BackupSection::backUpNow()
{
    if (!m_documents || m_busy)
        co_return;
    // Taken before the first wait, while the section certainly exists. The token lives in the
    // coroutine's own frame, so it can still be asked after the section is gone.
    const LifeGuard::Token self = m_life.token();
    setBusy(true);
    m_result->hide();
    m_folder->hide();
    m_failure->setMessage(std::nullopt);
    // What it says of its end, this section says itself.
    const auto backingUp = Job<std::optional<QString>>::start(
        [documents = m_documents](JobControl &) { return documents->manualSnapshot(); });
    // Progress is shown in the section's own line while the coroutine waits for the same job
    // below. The job was given a copy of the manager pointer rather than the section, so it does
    // not reach into this widget from its own work.
    m_progress->follow(backingUp, {.reportFailure = false});
    std::optional<QString> made;
    {
        auto snapshot = valueOf(backingUp);
        made = co_await snapshot;
    }
    // If the section was destroyed during the wait, its labels went with it, and everything from
    // here on uses them.
    if (!self)
        co_return;
    const AppLocalizations &texts = l10n(this);
    // Unlike a silent list, the user is told what became of the backup asked for.
    if (made) {
        m_result->setText(texts.settingsBackupMade());
        // The job returns the path of the backup file; absolutePath() drops the file name, so the
        // label shows the folder it lies in.
        m_folder->setText(QDir::toNativeSeparators(QFileInfo(*made).absolutePath()));
        m_result->show();
        m_folder->show();
    } else {
        m_failure->setMessage(texts.settingsBackupNotMade());
    }
    // The list is refreshed while the section still counts as busy, so the buttons stay off until
    // setBusy(false). That call then sees the new list, and Restore becomes available even if this
    // was the very first backup.
    reload();
    setBusy(false);
}

QCoro::Task<void> BackupSection::restore()
{
    // Refreshed first, so that the dialog offers the backups that exist now, and so that the test
    // for an empty list below is made on current data.
    reload();
    if (!m_documents || m_busy || m_backups.isEmpty())
        co_return;
    const LifeGuard::Token self = m_life.token();
    const AppLocalizations &texts = l10n(this);
    // A copy, so that the list and the question that follows it write the date in the same way
    // even if the setting changes while a dialog is open.
    const AtelioDateFormat format = m_settings.atelioDateFormat().value();
    // The dialog is a child of this section and is deleted with it if the section goes away during
    // the wait. The guarded pointer then turns null, which is why it is tested before each use
    // after that wait.
    QPointer<RestoreDialog> list
        = new RestoreDialog(m_backups, format, m_settings.numberMarks().value(), this);
    list->open();
    Q_EMIT restoreDialogShown(list);
    // Deleted once read: a dialog deleted on close would take the wake-up with it.
    (void)co_await design::dialogEnd(list.data());
    // The choice has to be copied out before the dialog is handed over for deletion. A vanished
    // dialog counts as no choice.
    const std::optional<document::BackupEntry> chosen = list ? list->chosen() : std::nullopt;
    if (list)
        list->deleteLater();
    if (!self || !chosen)
        co_return;

    // What is put back is named before anything is replaced.
    auto asking = design::confirm(this,
        {.text = texts.settingsRestoreBody(formatBackupAbsolute(format, chosen->takenAt),
             document::displayBackupReason(texts, chosen->reason)),
            .title = texts.settingsRestoreConfirmTitle(),
            .confirmLabel = texts.settingsRestoreAction(),
            .dangerous = true});
    // The question is up now (a task runs until it first waits); an earlier
    // one may not have gone yet, so the newest.
    const QList<QDialog *> asked
        = findChildren<QDialog *>(QStringLiteral("confirm"), Qt::FindDirectChildrenOnly);
    if (!asked.isEmpty())
        Q_EMIT confirmationShown(asked.last());
    // Answering no ends here with the document, the list and the messages of the last run
    // untouched. The section becomes busy only after a yes.
    const bool confirmed = co_await asking;
    if (!self || !confirmed)
        co_return;

    setBusy(true);
    m_result->hide();
    m_folder->hide();
    m_failure->setMessage(std::nullopt);
    // The exception is kept and dealt with after the try block, because reporting it uses this
    // section, and whether the section still exists has to be tested first.
    std::exception_ptr failed;
    try {
        const auto restoring = Job<void>::start([documents = m_documents, path = chosen->path](JobControl &) {
            return documents->restoreFromBackup(path);
        });
        m_progress->follow(restoring, {.reportFailure = false});
        // The job got its own copy of the path and of the manager pointer, so it needs neither
        // this section nor the locals of this coroutine. If the restore throws, the exception
        // comes out of the wait here and is caught just below.
        auto waiting = valueOf(restoring);
        co_await waiting;
    } catch (...) {
        failed = std::current_exception();
    }
    if (!self)
        co_return;
    if (failed) {
        // A snack bar is preferred where the surrounding window offers them. Elsewhere the failure
        // is written into the section itself, so the user hears of it either way.
        if (design::snackBarsOf(this))
            design::reportFailure(this, failed, &AppLocalizations::settingsRestoreFailed);
        else
            m_failure->setMessage(texts.settingsRestoreFailed(design::failureSentence(this, failed)));
    }
    reload();
    setBusy(false);
}

// ---- the tab ------------------------------------------------------------------------------

DocumentTab::DocumentTab(Context context, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    const AppLocalizations &texts = l10n(parent);
    const TabColumn tab = fillWithScrollingTab(this);
    QWidget *body = tab.body;
    QVBoxLayout *column = tab.column;

    column->addWidget(sectionTitle(texts.settingsSecurityHeading(), body));
    column->addWidget(mutedLine(texts.settingsSecurityLine(), body));
    auto *security = new QHBoxLayout;
    m_lock = new QLabel(body);
    m_lock->setFixedSize(24, 24);
    m_securityText = new QLabel(body);
    m_securityText->setObjectName(QStringLiteral("settings-security-line"));
    m_securityText->setWordWrap(true);
    m_encryption = new QPushButton(body);
    m_encryption->setObjectName(QStringLiteral("settings-encryption"));
    security->addWidget(m_lock);
    security->addWidget(m_securityText, 1);
    security->addWidget(m_encryption);
    column->addLayout(security);
    // Acts on the two flags showSecurity() last stored, so the click does what the button's text
    // says. The tab only emits a request; the work belongs to whoever is connected. A document
    // without a file of its own triggers neither signal.
    connect(m_encryption, &QPushButton::clicked, this, [this] {
        if (m_encrypted)
            Q_EMIT changePasswordRequested();
        else if (m_ownFile)
            Q_EMIT enableEncryptionRequested();
    });

    m_stale = new QFrame(body);
    m_stale->setObjectName(QStringLiteral("settings-stale-containers"));
    const design::ColorScheme scheme = design::schemeOf(parent);
    design::fillBox(m_stale, scheme.errorContainer, 8);
    auto *staleRow = new QHBoxLayout(m_stale);
    auto *staleIcon = new QLabel(m_stale);
    staleIcon->setPixmap(
        design::icon(design::IconName::errorOutline, QColor::fromRgba(scheme.onErrorContainer))
            .pixmap(20, 20));
    staleRow->addWidget(staleIcon, 0, Qt::AlignTop);
    auto *staleColumn = new QVBoxLayout;
    m_staleText = new QLabel(m_stale);
    m_staleText->setWordWrap(true);
    m_stalePaths = new QLabel(m_stale);
    design::setMonospace(m_stalePaths);
    m_stalePaths->setTextInteractionFlags(Qt::TextSelectableByMouse);
    staleColumn->addWidget(m_staleText);
    staleColumn->addWidget(m_stalePaths);
    staleRow->addLayout(staleColumn, 1);
    // Hidden until showStale() finds something to report.
    m_stale->hide();
    column->addWidget(m_stale);

    column->addWidget(sectionTitle(texts.settingsBackupsHeading(), body));
    column->addWidget(mutedLine(texts.settingsBackupsLine(), body));
    m_backups = new BackupSection(m_context.settings, m_context.clock, m_context.documents, body);
    m_backups->setObjectName(QStringLiteral("backups"));
    column->addWidget(m_backups);
    column->addWidget(divider(body));

    RegisterCells &view = m_context.registerView;
    m_duplicate = new QCheckBox(texts.settingsDuplicateCheck(), body);
    m_duplicate->setObjectName(QStringLiteral("duplicate-check-warning-switch"));
    // toggled also fires when code sets the box, unlike the activated signal used for the combo
    // boxes below, which reports the user's choices alone. That is why the binding for this box
    // blocks signals and the bindings for the others need not.
    connect(m_duplicate, &QCheckBox::toggled, this,
        [this](bool on) { design::run(this, m_context.registerView.duplicateCheckWarning().set(on)); });
    column->addWidget(m_duplicate);

    column->addWidget(new QLabel(texts.settingsFutureBillsLabel(), body));
    m_futureBills = new QComboBox(body);
    m_futureBills->setObjectName(QStringLiteral("settings-future-bills"));
    m_futureBills->setAccessibleName(texts.settingsFutureBillsLabel());
    // The number of months travels as item data, so the handler and the binding work with the
    // value itself and not with its position or its translated text.
    for (const int months : allowedFutureBillHorizons())
        m_futureBills->addItem(futureBillsLabel(texts, months), months);
    connect(m_futureBills, &QComboBox::activated, this, [this](int index) {
        design::run(
            this, m_context.registerView.futureBillsMonths().set(m_futureBills->itemData(index).toInt()));
    });
    column->addWidget(m_futureBills, 0, Qt::AlignLeft);

    column->addWidget(new QLabel(texts.settingsFiscalYearLabel(), body));
    auto *fiscal = new QHBoxLayout;
    m_fiscalMonth = new QComboBox(body);
    m_fiscalMonth->setObjectName(QStringLiteral("settings-fiscal-month"));
    m_fiscalMonth->setAccessibleName(texts.settingsFiscalYearLabel());
    const QLocale locale;
    for (int month = 1; month <= 12; ++month)
        m_fiscalMonth->addItem(locale.standaloneMonthName(month, QLocale::LongFormat), month);
    m_fiscalDay = new QComboBox(body);
    m_fiscalDay->setObjectName(QStringLiteral("settings-fiscal-day"));
    m_fiscalDay->setAccessibleName(texts.settingsFiscalYearLabel());
    fiscal->addWidget(m_fiscalMonth);
    fiscal->addWidget(m_fiscalDay);
    fiscal->addStretch(1);
    column->addLayout(fiscal);
    // Month and day are stored as one value, so a change in either box sends both. The day box
    // still holds the days of the old month at that moment: moving from 31 January to April would
    // send 31 April, which is why the pair goes through clamped() first.
    const auto setFiscal = [this](int month, int day) {
        const FiscalYearStart next = FiscalYearStart::clamped(month, day);
        design::run(this, m_context.registerView.fiscalYearStart().set(next));
    };
    connect(m_fiscalMonth, &QComboBox::activated, this, [this, setFiscal](int index) {
        setFiscal(m_fiscalMonth->itemData(index).toInt(), m_fiscalDay->currentData().toInt());
    });
    connect(m_fiscalDay, &QComboBox::activated, this, [this, setFiscal](int index) {
        setFiscal(m_fiscalMonth->currentData().toInt(), m_fiscalDay->itemData(index).toInt());
    });
    column->addWidget(divider(body));

    m_check = actionRow(
        design::IconName::health, texts.settingsCheckDocument(), texts.settingsCheckDocumentSubtitle(), body);
    m_check->setObjectName(QStringLiteral("settings-check-document"));
    // The check needs both the manager and the document's cells, as both are dereferenced when the
    // dialog is opened.
    m_check->setEnabled(m_context.documents && m_context.documentCells);
    connect(m_check, &QPushButton::clicked, this, [this] {
        if (!m_context.documents || !m_context.documentCells)
            return;
        QDialog *dialog
            = showDoctorDialog(this, doctorServicesOf(*m_context.documents, *m_context.documentCells));
        Q_EMIT doctorShown(dialog);
    });
    column->addWidget(m_check, 0, Qt::AlignLeft);
    const std::pair<QString, DialogRequest> calculators[]
        = {{texts.settingsLoanCalculator(), LoanCalculator {}},
            {texts.settingsSavingsCalculator(), SavingsCalculator {}},
            {texts.settingsMortgageCalculator(), MortgageCalculator {}}};
    for (const auto &[title, request] : calculators) {
        QPushButton *calculator = actionRow(design::IconName::calculate, title, QString(), body);
        // The request is copied into the handler, because the array it comes from ends with the
        // constructor while the click comes much later.
        connect(calculator, &QPushButton::clicked, this,
            [this, request = request] { openThrough(m_context.door, this, request); });
        column->addWidget(calculator, 0, Qt::AlignLeft);
    }
    column->addStretch(1);

    // Without the blocker, showing the stored value would fire toggled and write the same value
    // straight back to the cell.
    design::bind(m_duplicate, view.duplicateCheckWarning(), [this](bool on) {
        const QSignalBlocker quiet(m_duplicate);
        m_duplicate->setChecked(on);
    });
    // findData gives -1 for a number of months that is not on offer; the box then shows its first
    // entry instead of going blank.
    design::bind(m_futureBills, view.futureBillsMonths(),
        [this](int months) { m_futureBills->setCurrentIndex(std::max(0, m_futureBills->findData(months))); });
    design::bind(m_fiscalMonth, view.fiscalYearStart(),
        [this](const FiscalYearStart &start) { showFiscal(start.month(), start.day()); });
    if (m_context.documents)
        connect(m_context.documents, &document::DocumentManager::sessionChanged, this, [this] {
            showSecurity();
            showStale();
        });
    // The first fill comes last, when each widget these calls touch has been created.
    showSecurity();
    showStale();
    m_backups->reload();
}

// showSecurity() asks whether anybody is connected to the tab's signals. During construction
// nobody outside can be, so the button would stay disabled if the question were not asked again
// when the tab is shown.
void DocumentTab::showEvent(QShowEvent *event)
{
    showSecurity();
    QWidget::showEvent(event);
}

void DocumentTab::showSecurity()
{
    const AppLocalizations &texts = l10n(this);
    document::DocumentManager *documents = m_context.documents;
    m_encrypted = documents && documents->currentDocumentIsEncrypted();
    // True when the document has a path and that path is not the manager's home path. Only such a
    // document can be offered encryption; otherwise the text says that a file is needed first.
    m_ownFile = documents && documents->current().path && *documents->current().path != documents->homePath();
    m_lock->setPixmap(
        design::icon(m_encrypted ? design::IconName::lock : design::IconName::lockOpen, iconColor(this))
            .pixmap(20, 20));
    // The button is enabled only when its request would be heard. A connection made while the tab
    // is visible is noticed at the next show or session change, not at once.
    const bool changeAnswered
        = isSignalConnected(QMetaMethod::fromSignal(&DocumentTab::changePasswordRequested));
    const bool enableAnswered
        = isSignalConnected(QMetaMethod::fromSignal(&DocumentTab::enableEncryptionRequested));
    if (m_encrypted) {
        m_securityText->setText(texts.settingsEncrypted());
        m_encryption->setText(texts.settingsChangePassword());
        // An invalid QVariant removes the property, which brings back the ordinary look in place
        // of the filled one used when encryption can still be turned on.
        m_encryption->setProperty("buttonStyle", QVariant());
        m_encryption->setEnabled(changeAnswered);
    } else {
        m_securityText->setText(m_ownFile ? texts.settingsNotEncrypted() : texts.settingsEncryptNeedsFile());
        m_encryption->setText(texts.settingsEnableEncryption());
        m_encryption->setProperty("buttonStyle", QStringLiteral("filled"));
        m_encryption->setEnabled(m_ownFile && enableAnswered);
    }
    // A style sheet does not look at a changed property by itself; taking the style off and
    // putting it on again makes the new button style appear.
    m_encryption->style()->unpolish(m_encryption);
    m_encryption->style()->polish(m_encryption);
}

void DocumentTab::showStale()
{
    // The source of the list is optional. When none was given, the result is the same as for an
    // empty list, and the box stays hidden.
    const QList<document::StaleTlKeysContainer> stale
        = m_context.staleContainers ? m_context.staleContainers() : QList<document::StaleTlKeysContainer>();
    m_stale->setVisible(!stale.isEmpty());
    if (stale.isEmpty())
        return;
    m_staleText->setText(l10n(this).settingsStaleContainers(stale.size()));
    QStringList paths;
    for (const auto &container : stale)
        paths << QDir::toNativeSeparators(container.path);
    m_stalePaths->setText(paths.join(QLatin1Char('\n')));
}

void DocumentTab::showFiscal(int month, int day)
{
    m_fiscalMonth->setCurrentIndex(month - 1);
    const QSignalBlocker quiet(m_fiscalDay);
    // The day box is rebuilt because its length depends on the month. A day the month lacks falls
    // back to the last one: month 4 with day 31 fills 30 entries and selects index 29, which reads
    // 30.
    m_fiscalDay->clear();
    for (int d = 1; d <= daysIn(month); ++d)
        m_fiscalDay->addItem(QString::number(d), d);
    m_fiscalDay->setCurrentIndex(std::clamp(day, 1, daysIn(month)) - 1);
}

} // namespace tl::ui
