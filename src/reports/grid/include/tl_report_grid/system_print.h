#pragma once

#include "tl_report_grid/grid_print.h"

#include <QString>

#include <memory>

class QWidget;

namespace tl::reports {

// The platform's print dialog over parent (may be null). Its library is
// loaded from the print module beside the binary that holds this code, on
// the first present() of the run and never before; a module that cannot be
// loaded fails that present() with a tl::Failure.
[[nodiscard]] std::unique_ptr<PrintHandOff> systemPrintHandOff(QWidget *parent);

// Where that module is looked for: the folder of the running application
// module, or of the executable when the code is linked into one.
[[nodiscard]] QString printModulePath();

// The same over the print module at modulePath, an absolute path.
[[nodiscard]] std::unique_ptr<PrintHandOff> printHandOffFrom(QString modulePath, QWidget *parent);

} // namespace tl::reports
