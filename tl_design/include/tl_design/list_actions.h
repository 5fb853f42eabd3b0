#pragma once

#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"

#include "tl_design/icons.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace tl::design {

using ListExportAction = std::function<QCoro::Task<void>(QString format)>;
using ListPrintAction = std::function<QCoro::Task<void>()>;

// True while the window holding widget is narrower than 600: the list actions
// then take their compact form, whatever room they are given.
[[nodiscard]] bool isCompactWindow(const QWidget *widget);

// The file text of a list export: CSV from the grid meant for other programs,
// HTML and TXT from the grid as shown. Any other format is a programming
// error (std::invalid_argument on "format").
[[nodiscard]] QString exportGridText(const QString &format, const reports::ReportGrid &csvGrid,
    const reports::ReportGrid &displayGrid, const QString &title);

// Exports a list: asks where to save `baseName.format`, writes the file and
// confirms with "Saved to …" on the snack bars over `over`; a failure shows
// "Export failed: …" there instead. A cancelled dialog shows nothing.
QCoro::Task<void> saveGridExport(const QWidget *over, QString baseName, reports::ReportGrid csvGrid,
    QString format, reports::ReportGrid displayGrid, reports::SaveFileChooser chooser);

// A pill of the list actions (its icon and text, or the icon alone while
// the window is compact), labelled for tooltip and accessibility; it follows
// the window's width on its own.
class ListActionButton : public QToolButton {
    Q_OBJECT
public:
    [[nodiscard]] bool compact() const { return m_compact; }

protected:
    ListActionButton(QString label, IconName icon, QString text, QWidget *parent);

private:
    void follow();
    void applyForm(bool compact);
    IconName m_icon;
    bool m_compact = false;
    bool m_applied = false;
};

// The export menu: CSV, HTML and TXT.
class ListExportPill final : public ListActionButton {
    Q_OBJECT
public:
    ListExportPill(QString label, ListExportAction onExport, QWidget *parent = nullptr);
};

// The print control.
class ListPrintPill final : public ListActionButton {
    Q_OBJECT
public:
    ListPrintPill(QString label, ListPrintAction onPrint, QWidget *parent = nullptr);
};

// The export and print actions of a list page's header: two pills side by
// side, or in a narrow window one share menu holding the formats and Print.
class ListActions final : public QWidget {
    Q_OBJECT
public:
    ListActions(QString exportLabel, QString printLabel, ListExportAction onExport, ListPrintAction onPrint,
        QWidget *parent = nullptr);

    [[nodiscard]] ListExportPill &exportPill() const { return *m_export; }
    [[nodiscard]] ListPrintPill &printPill() const { return *m_print; }
    [[nodiscard]] QToolButton &compactMenu() const { return *m_compactMenu; }

private:
    void follow();
    ListExportPill *m_export;
    ListPrintPill *m_print;
    QToolButton *m_compactMenu;
};

} // namespace tl::design
