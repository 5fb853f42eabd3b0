#pragma once

#include "tl_report_grid/grid_print.h"

#include <QPdfWriter>
#include <QString>
#include <QStringList>

namespace tl::test_support {

// Lays each printout out on one PDF, as the print dialog would on paper,
// and notes the printout's name.
class PdfPrinter final : public reports::PrintHandOff {
public:
    PdfPrinter(QString pdfPath, QStringList &printed)
        : m_path(std::move(pdfPath))
        , m_printed(printed)
    {
    }
    QCoro::Task<void> present(QString name, bool, reports::GridLayoutStep layout) override
    {
        QPdfWriter pdf(m_path);
        layout(pdf);
        m_printed << name;
        co_return;
    }

private:
    QString m_path;
    QStringList &m_printed;
};

} // namespace tl::test_support
