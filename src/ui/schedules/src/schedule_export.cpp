/*
 * Turns the listed schedules into a grid of text and sends that grid to a file or a printer. One
 * builder serves both outputs and takes the date and amount formatting as functions, so the file
 * can hold neutral text while the shown copy follows the user's settings. The actions bar and the
 * print shortcut lead to the two coroutines, which do nothing until the page has loaded.
 */
#include "tl_ui_schedules/schedules_page.h"

#include "tl_design/bind.h"
#include "tl_design/compact.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/list_actions.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/schedules/schedule_cells.h"

namespace tl::ui {

// Builds one row per schedule in the order given. Cells are placed by position, so columns,
// numeric and the row initialiser must keep the same eight places; Amount, the seventh, is the one
// marked numeric.
reports::ReportGrid scheduleGrid(const QList<schedule::ScheduleItem> &schedules,
    const std::function<QString(QDate)> &date,
    const std::function<QString(const Decimal &, int places)> &amount)
{
    reports::ReportGrid grid {
        .columns = {QStringLiteral("Next Date"), QStringLiteral("Frequency"), QStringLiteral("Transaction"),
            QStringLiteral("Payee"), QStringLiteral("Category"), QStringLiteral("Auto"),
            QStringLiteral("Amount"), QStringLiteral("Comment")},
        .numeric = {false, false, false, false, false, false, true, false}};
    grid.rows.reserve(schedules.size());
    const QString unknown = QStringLiteral("?");
    for (const schedule::ScheduleItem &s : schedules) {
        const QString account = s.accountName.isEmpty() ? unknown : s.accountName;
        QString transaction;
        switch (s.type) {
        case TransactionType::deposit:
            transaction = QStringLiteral("Deposit to ") + account;
            break;
        case TransactionType::transfer:
            transaction = QStringLiteral("Transfer from ") + account + QStringLiteral(" to ")
                + s.transferAccountName.value_or(unknown);
            break;
        default:
            transaction = QStringLiteral("Withdrawal from ") + account;
            break;
        }
        // The stored sign is dropped and set again from the type: 12.50 stored with either sign
        // becomes -12.50 for a withdrawal and 12.50 for a deposit or transfer.
        const Decimal magnitude = s.storedAmount.abs();
        grid.rows.push_back({date(s.nextDate), schedule::frequencyLabel(s.frequency), transaction,
            s.payeeName.value_or(QString()),
            s.split ? QStringLiteral("Split") : s.categoryName.value_or(QString()),
            s.automatic ? QStringLiteral("Yes") : QStringLiteral("No"),
            amount(s.type == TransactionType::withdrawal ? -magnitude : magnitude, s.places), s.comment});
    }
    return grid;
}

void SchedulesPage::buildListActions()
{
    const AppLocalizations &texts = l10n(this);
    m_actions = new design::ListActions(
        texts.scheduleExport(), texts.schedulePrint(),
        [this](QString format) { return exportAs(std::move(format)); }, [this] { return print(); }, this);
    m_actions->setObjectName(QStringLiteral("schedule-list-actions"));
    // Without a printer the pill is greyed out, but the shortcut below can still call print(),
    // which therefore checks for the printer itself.
    m_actions->printPill().setEnabled(bool(m_options.printer));
    // The shell's print shortcut while this page shows.
    if (m_options.printKey)
        m_options.printKey(this, [this] { print(); });
}

// In list view the actions are shown at any width; in another view they need a window that is not
// compact.
void SchedulesPage::placeListActions()
{
    // The calendar gives way to them in a narrow window.
    m_actions->setVisible(m_shown == schedule::ScheduleView::list || !design::isCompact(this));
}

QCoro::Task<void> SchedulesPage::exportAs(QString format)
{
    if (!m_loaded)
        co_return;
    // A copy of the list, so both grids below are built from the same rows.
    const QList<schedule::ScheduleItem> shown = m_listing.schedules;
    const AtelioDateFormat dates = m_options.schedules.atelioDateFormat().value();
    const NumberMarks marks = m_options.schedules.numberMarks().value();
    // The saved grid has ISO dates and plain fixed-place amounts, independent of the user's date
    // format and number marks.
    reports::ReportGrid file = scheduleGrid(
        shown, &AtelioDateFormat::iso, [](const Decimal &a, int places) { return a.toFixed(places); });
    // The second grid has the same rows in the user's own formats. The symbol is left blank, so
    // amounts carry no currency sign.
    reports::ReportGrid display = scheduleGrid(
        shown, [dates](QDate d) { return dates.shortText(d); },
        [marks](const Decimal &a, int places) {
            return formatAmount(a, {.symbol = QString(), .decimalPlaces = places, .marks = marks});
        });
    reports::SaveFileChooser chooser
        = m_options.saveFile ? m_options.saveFile : reports::systemSaveFileChooser(this);
    auto saving = design::saveGridExport(this, l10n(this).scheduleExportTitle(), std::move(file),
        std::move(format), std::move(display), std::move(chooser));
    // The page is not touched after this wait, which is why there is no life guard here as there
    // is in print().
    co_await saving;
}

QCoro::Task<void> SchedulesPage::print()
{
    if (!m_loaded || !m_options.printer)
        co_return;
    // Taken before the wait, because the catch block needs to know whether the page still exists
    // before it reports on it.
    auto self = LifeGuard::Ptr<SchedulesPage>(this, m_life.token());
    const AtelioDateFormat dates = m_options.schedules.atelioDateFormat().value();
    const NumberMarks marks = m_options.schedules.numberMarks().value();
    reports::ReportGrid display = scheduleGrid(
        m_listing.schedules, [dates](QDate d) { return dates.shortText(d); },
        [marks](const Decimal &a, int places) {
            return formatAmount(a, {.symbol = QString(), .decimalPlaces = places, .marks = marks});
        });
    // Owned by this coroutine's frame, so the hand-off outlives the print job that uses it by
    // reference.
    const std::unique_ptr<reports::PrintHandOff> handOff = m_options.printer(this);
    try {
        auto printing = reports::printGrid(
            std::move(display), l10n(this).scheduleExportTitle(), m_options.clock, *handOff);
        co_await printing;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

} // namespace tl::ui
