#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_register/register_rows.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tl {
class AtelioDateFormat;
class Clock;
class RegisterCells;
class SettingsCells;
} // namespace tl

namespace tl::ui {

class RegisterBody;

using AccountNames = QHash<std::int64_t, QString>;

// The payee a file names: for a transfer "Transfer to" or "Transfer from"
// and the other account (its row name, else its name in `names`), in English
// whatever the interface language; otherwise the stored payee.
[[nodiscard]] QString registerExportPayee(const reg::RegisterRow &row, const AccountNames *names = nullptr);

// One grid row per register row: Number, Date, Payee, Category, Status,
// Withdrawal, Deposit, Balance, Comment. With marks the amounts are grouped
// by them, without they are plain fixed-point; zero withdrawals and deposits
// are blank, the balance never is.
[[nodiscard]] reports::ReportGrid registerGrid(const reg::RegisterRows &rows, int decimalPlaces,
    const std::function<QString(QDate)> &date, const std::optional<NumberMarks> &marks);

// CSV: ISO dates and plain amounts, for other programs to read.
[[nodiscard]] QString registerToCsv(const reg::RegisterRows &rows, int decimalPlaces);
// Text and HTML: the user's dates and marks, for people to read.
[[nodiscard]] QString registerToTxt(const reg::RegisterRows &rows, const AtelioDateFormat &dates,
    int decimalPlaces, const NumberMarks &marks);
[[nodiscard]] QString registerToHtml(const reg::RegisterRows &rows, const QString &accountName,
    const AtelioDateFormat &dates, int decimalPlaces, const NumberMarks &marks);
// QIF bank records. A line break inside a text becomes a space, so an
// imported payee or memo cannot end its record early or start a new one.
[[nodiscard]] QString registerToQif(
    const reg::RegisterRows &rows, const AccountNames &names, int decimalPlaces);
[[nodiscard]] QString registerPrintTitle(const QString &accountName);

using PrintHandOffMaker = std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *parent)>;

struct RegisterExportServices {
    const Clock *clock = nullptr;
    reports::SaveFileChooser saveFile = {}; // none: the platform's dialog
    PrintHandOffMaker printer = {}; // none: no printing
};

// Runs a register body's Export and Print (its toolbar, and the shell's
// print request) over the rows the shown view holds, in register order:
// no search, filter or grid sort applies, and bill rows never go.
class RegisterExport final : public QObject {
    Q_OBJECT
public:
    RegisterExport(
        RegisterBody &body, RegisterCells &cells, SettingsCells &settings, RegisterExportServices services);

    // Do nothing while the view has not loaded.
    QCoro::Task<void> exportAs(QString format);
    QCoro::Task<void> print();

private:
    [[nodiscard]] AccountNames accountNames() const;

    RegisterBody &m_body;
    RegisterCells &m_cells;
    SettingsCells &m_settings;
    RegisterExportServices m_services;
    LifeGuard m_life;
};

} // namespace tl::ui
