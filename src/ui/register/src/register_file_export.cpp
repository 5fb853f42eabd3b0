/*
 * Turns the rows shown in the register into CSV, TXT, HTML or QIF text, or into a printout.
 * Printing and the first three formats share one grid of finished strings; QIF is written record
 * by record. RegisterExport listens to the body's export and print signals, prepares the whole
 * content from the shown view, and only then suspends to save or print. After that it touches the
 * body only if it is itself still alive.
 */
#include "tl_ui_register/register_file_export.h"

#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_register/register_export.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/prefs/formats.h"
#include "tl_ui_register/register_body.h"

#include <QStringList>

namespace tl::ui {
namespace {

// Plain fixed-point: a full stop, no grouping, a minus for a negative amount.
QString plainAmount(const Decimal &amount, int places)
{
    return amount.toFixed(places);
}

// One QIF field stays on its line whatever an import put in it.
QString qifText(const QString &text)
{
    QString out = text;
    // The pair goes first so that one line break becomes one space: "a\r\nb" gives "a b", where
    // replacing the characters singly would leave two spaces.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
        out.replace(c, QLatin1Char(' '));
    return out;
}

// exportAs refuses a format that is not listed here, and its last branch writes QIF for whatever
// is left, so a new entry also needs its own branch there.
const QString kExportFormats[]
    = {QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("html"), QStringLiteral("qif")};

} // namespace

// For a transfer, the other account's name comes from the row itself, then from the names by
// account id; if neither has it, the row's payee stands. An incoming transfer from Savings reads
// "Transfer from Savings".
QString registerExportPayee(const reg::RegisterRow &row, const AccountNames *names)
{
    if (!row.isTransfer)
        return row.payee;
    std::optional<QString> other = row.transferAccountName();
    if (!other && names && row.transferAccountId()) {
        const auto found = names->constFind(*row.transferAccountId());
        if (found != names->cend())
            other = *found;
    }
    if (!other)
        return row.payee;
    const QString word
        = row.isIncomingTransfer ? QStringLiteral("Transfer from") : QStringLiteral("Transfer to");
    // Trimming removes the space left at the end when the account's name is empty.
    return (word + QLatin1Char(' ') + *other).trimmed();
}

// With marks, amounts follow the user's number format without a currency symbol; without marks
// they are plain fixed-point text.
reports::ReportGrid registerGrid(const reg::RegisterRows &rows, int decimalPlaces,
    const std::function<QString(QDate)> &date, const std::optional<NumberMarks> &marks)
{
    const auto money = [&](const Decimal &amount) {
        return marks
            ? formatAmount(amount, {.symbol = QString(), .decimalPlaces = decimalPlaces, .marks = *marks})
            : plainAmount(amount, decimalPlaces);
    };
    // Headings, numeric flags and the cells pushed for each row match by position, so a column
    // must be added or moved in all three.
    reports::ReportGrid grid {
        .columns = {QStringLiteral("Number"), QStringLiteral("Date"), QStringLiteral("Payee"),
            QStringLiteral("Category"), QStringLiteral("Status"), QStringLiteral("Withdrawal"),
            QStringLiteral("Deposit"), QStringLiteral("Balance"), QStringLiteral("Comment")},
        .numeric = {false, false, false, false, false, true, true, true, false}};
    grid.rows.reserve(rows.size());
    // The loop needs the iterator itself because the running balance is read from it and not from
    // the row.
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const reg::RegisterRow &row = *it;
        // A split row shows "Split" in place of its category. A zero withdrawal or deposit is left
        // blank, while the balance is written even when it is zero.
        grid.rows.push_back({row.number(), date(row.date), registerExportPayee(row),
            row.splitTooltip() ? QStringLiteral("Split") : row.category, reg::stateLetter(row.state),
            row.withdrawal.isZero() ? QString() : money(row.withdrawal),
            row.deposit.isZero() ? QString() : money(row.deposit), money(it.balance()),
            row.comment.value_or(QString())});
    }
    return grid;
}

// ISO dates and plain amounts keep the CSV the same whatever the user's date and number settings
// are.
QString registerToCsv(const reg::RegisterRows &rows, int decimalPlaces)
{
    return reports::gridToCsv(registerGrid(rows, decimalPlaces, &AtelioDateFormat::iso, std::nullopt));
}

QString registerToTxt(const reg::RegisterRows &rows, const AtelioDateFormat &dates, int decimalPlaces,
    const NumberMarks &marks)
{
    return reports::gridToTxt(registerGrid(
        rows, decimalPlaces, [&dates](QDate d) { return dates.shortText(d); }, marks));
}

QString registerToHtml(const reg::RegisterRows &rows, const QString &accountName,
    const AtelioDateFormat &dates, int decimalPlaces, const NumberMarks &marks)
{
    return reports::gridToHtml(
        registerGrid(
            rows, decimalPlaces, [&dates](QDate d) { return dates.shortText(d); }, marks),
        QStringLiteral("Register — ") + accountName);
}

QString registerPrintTitle(const QString &accountName)
{
    return QStringLiteral("Register - ") + accountName;
}

// Writes one record per row, closed by a line with "^". With two decimal places, a withdrawal of
// 12.50 on 3 April 2024 gives "D4/3/2024" and "T-12.50", because the amount is deposit minus
// withdrawal.
QString registerToQif(const reg::RegisterRows &rows, const AccountNames &names, int decimalPlaces)
{
    QString out = QStringLiteral("!Type:Bank\n");
    const auto line = [&out](QChar tag, const QString &text) {
        out += tag;
        out += qifText(text);
        out += QLatin1Char('\n');
    };
    // An empty value leaves out the whole line, tag included.
    const auto optional = [&line](QChar tag, const QString &text) {
        if (!text.isEmpty())
            line(tag, text);
    };
    for (const reg::RegisterRow &row : rows) {
        line(u'D', QStringLiteral("%1/%2/%3").arg(row.date.month()).arg(row.date.day()).arg(row.date.year()));
        line(u'T', plainAmount(row.deposit - row.withdrawal, decimalPlaces));
        optional(u'C', reg::stateLetter(row.state));
        optional(u'N', row.number());
        optional(u'P', registerExportPayee(row, &names));
        // The end iterator stands for "no name found", also for rows that are not transfers or
        // have no account id.
        const auto transfer = row.isTransfer && row.transferAccountId()
            ? names.constFind(*row.transferAccountId())
            : names.cend();
        // A transfer with an account id names that account in brackets. If the name is unknown or
        // empty, the line is left out and the category is not used instead; a split row gets no
        // category line either.
        if (row.isTransfer && row.transferAccountId()) {
            if (transfer != names.cend() && !transfer->isEmpty())
                line(u'L', QLatin1Char('[') + *transfer + QLatin1Char(']'));
        } else if (!row.splitTooltip()) {
            optional(u'L', row.category);
        }
        optional(u'M', row.comment.value_or(QString()));
        out += QStringLiteral("^\n");
    }
    return out;
}

// The body is the QObject parent and so deletes this object; the cells and settings are held by
// reference and must outlive it.
RegisterExport::RegisterExport(
    RegisterBody &body, RegisterCells &cells, SettingsCells &settings, RegisterExportServices services)
    : QObject(&body)
    , m_body(body)
    , m_cells(cells)
    , m_settings(settings)
    , m_services(std::move(services))
{
    // Nothing waits for the tasks started here, so exportAs and print report failures of saving
    // and printing themselves.
    connect(&body, &RegisterBody::exportRequested, this, [this](const QString &format) { exportAs(format); });
    connect(&body, &RegisterBody::printRequested, this, [this] { print(); });
}

AccountNames RegisterExport::accountNames() const
{
    AccountNames names;
    // While the account list has no value the map is empty, and QIF transfers then go without
    // their bracketed account.
    for (const RegisterAccount &account : m_cells.accounts().item().value_or(QList<RegisterAccount> {}))
        names.insert(account.id, account.name);
    return names;
}

// The format is taken by value because the coroutine may outlive the signal's argument.
QCoro::Task<void> RegisterExport::exportAs(QString format)
{
    const std::optional<RegisterView> &view = m_body.shownView();
    if (!view
        || std::find(std::begin(kExportFormats), std::end(kExportFormats), format)
            == std::end(kExportFormats))
        co_return;
    // The export object can be destroyed while the save is pending. The view is a reference into
    // the body, so the text and the suggested name are completed before the first suspension.
    auto self = LifeGuard::Ptr<RegisterExport>(this, m_life.token());
    const reg::RegisterRows &rows = view->data.rows;
    const int places = view->account.decimalPlaces;
    const AtelioDateFormat dates = m_settings.atelioDateFormat().value();
    const NumberMarks marks = m_settings.numberMarks().value();
    QString text;
    if (format == QLatin1String("csv"))
        text = registerToCsv(rows, places);
    else if (format == QLatin1String("txt"))
        text = registerToTxt(rows, dates, places, marks);
    else if (format == QLatin1String("html"))
        text = registerToHtml(rows, view->account.name, dates, places, marks);
    else
        text = registerToQif(rows, accountNames(), places);
    const QString suggested = view->account.name + QLatin1Char('.') + format;
    // A chooser passed in with the services takes precedence over the system's dialog.
    reports::SaveFileChooser chooser
        = m_services.saveFile ? m_services.saveFile : reports::systemSaveFileChooser(&m_body);
    try {
        auto saving = reports::saveTextFile(std::move(text), format, suggested, std::move(chooser));
        const std::optional<QString> path = co_await saving;
        // The body may be gone along with this object, so it is reached only after this check. An
        // empty path shows no notice.
        design::SnackBarHost *snacks = self ? design::snackBarsOf(&m_body) : nullptr;
        if (path && snacks)
            snacks->show(design::SnackBar::notice(reports::describeSaveResult(l10n(&m_body), *path)));
    } catch (...) {
        if (self)
            design::reportFailure(&m_body, std::current_exception(), &AppLocalizations::accountsExportFailed);
    }
}

// Does nothing without a shown view, a printer and a clock. Dates and amounts look as they do in
// the TXT export.
QCoro::Task<void> RegisterExport::print()
{
    const std::optional<RegisterView> &view = m_body.shownView();
    if (!view || !m_services.printer || !m_services.clock)
        co_return;
    auto self = LifeGuard::Ptr<RegisterExport>(this, m_life.token());
    const AtelioDateFormat dates = m_settings.atelioDateFormat().value();
    reports::ReportGrid grid = registerGrid(
        view->data.rows, view->account.decimalPlaces, [dates](QDate d) { return dates.shortText(d); },
        m_settings.numberMarks().value());
    const QString title = registerPrintTitle(view->account.name);
    // Kept in the coroutine's frame so that the hand-off lives until the awaited printing has
    // finished.
    const std::unique_ptr<reports::PrintHandOff> handOff = m_services.printer(&m_body);
    try {
        auto printing = reports::printGrid(std::move(grid), title, *m_services.clock, *handOff);
        co_await printing;
    } catch (...) {
        if (self)
            design::reportFailure(&m_body, std::current_exception());
    }
}

} // namespace tl::ui
