#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/money/money.h"
#include "tl_state/statement_imports.h"
#include "tl_ui_import/file_open_dialog.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tl {
class Clock;
}

namespace tl::ui {

class UnifiedImportPage;

// Where the older product's files go. A route left empty is not built: the
// file picker then offers only bank statements.
struct LegacyRoutes {
    // The data file's bytes and name, on the page that chose it; the route
    // sets and clears the page's busy state and error itself.
    std::function<QCoro::Task<void>(QPointer<UnifiedImportPage> page, QByteArray bytes, QString name)> tlj = nullptr;
    // Whether the bytes carry the data file's magic.
    std::function<bool(const QByteArray &bytes)> looksLikeTlj = nullptr;
    // Whether the chosen file is too long for the data-file reader.
    std::function<bool(const QString &path)> tooLongForTlj = nullptr;
    // A JSON or XML export's decoded text and name, on the page that chose it.
    std::function<QCoro::Task<void>(QPointer<UnifiedImportPage> page, QString text, QString name)> legacy = nullptr;
};

// What the import pages work with; built by the composition root.
struct ImportServices {
    // The open document's statement import and accounts.
    std::shared_ptr<StatementImports> imports;
    // The person's number marks, for the amounts of the preview.
    Cell<NumberMarks> *marks = nullptr;
    // Outlives the pages.
    FileOpenDialog *files = nullptr;
    // The platform's locale, whose number and date format give the reading
    // options a file does not decide; none: the system's.
    std::function<QLocale()> locale = nullptr;
    // The pre-import backup; the import goes on whatever became of it. None: no backup.
    std::function<QCoro::Task<void>()> snapshotBeforeImport = nullptr;
    // Reruns the doctor's audit for the shell's badge; failures are its own. None: nothing.
    std::function<QCoro::Task<void>()> refreshDoctorNotice = nullptr;
    // Opens a page over the one asking (the shell's page stack).
    std::function<void(QWidget *page)> pushPage = nullptr;
    // Closes a page opened through pushPage.
    std::function<void(QWidget *page)> closePage = nullptr;
    LegacyRoutes routes = {};
    // What the preview waits on after a change; none: the system clock.
    Clock *clock = nullptr;
};

} // namespace tl::ui
