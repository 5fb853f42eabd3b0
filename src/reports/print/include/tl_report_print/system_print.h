#pragma once

#include "tl_report_grid/grid_print.h"

#include <memory>

class QWidget;

namespace tl::reports {

// The platform's print dialog over parent (may be null).
[[nodiscard]] std::unique_ptr<PrintHandOff> systemPrintHandOff(QWidget *parent);

} // namespace tl::reports
