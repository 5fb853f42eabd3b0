#pragma once

#include "tl_state/areas/above_services.h"
#include "tl_state/areas/shared_reads.h"
#include "tl_state/onboarding.h"
#include "tl_state/register_landing.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QSet>

#include <cstdint>
#include <memory>
#include <optional>

namespace tl {

class AccountLists;
class CategoryLists;
class Clock;
class DocumentDatabase;
class InvestmentCells;
class ListCells;
class NavigationCells;
class RegisterCells;
class ReportCells;
namespace db {
class CatalogSource;
}
namespace home {
class HomeLayoutController;
}

// The home page's area: the document's home layout, the ledger its cards
// read, the sample it offers an empty document and the register it lands in.
// What it reads of the reports, the investments and the lists it lends as
// they are. Objects are made on first use. UI thread.
class HomeCells final : public SharedReads {
public:
    struct Areas {
        ReportCells &reports;
        InvestmentCells &investments;
        RegisterCells &registerView;
        ListCells &lists;
        Cell<const db::CatalogSource *> &catalogSource;
        NavigationCells &navigation;
    };
    HomeCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, Areas areas);
    ~HomeCells();

    [[nodiscard]] home::HomeLayoutController &layout();
    [[nodiscard]] AccountLists &accounts();
    // The categories' budgets, stamped by `clock`.
    [[nodiscard]] CategoryLists &categories(const Clock &clock);
    [[nodiscard]] ReportCells &reports() { return m_areas.reports; }
    [[nodiscard]] InvestmentCells &investments() { return m_areas.investments; }
    // What the whole-ledger notice reads.
    [[nodiscard]] NavigationCells &navigation() { return m_areas.navigation; }
    [[nodiscard]] RegisterCells &registerView() { return m_areas.registerView; }
    // The schedules' service the upcoming and forecast cards read.
    [[nodiscard]] AboveServices &services() { return m_services; }

    // Loads the sample into the open, empty document; succeeds with nothing
    // done while no document is open or the catalogue is missing.
    [[nodiscard]] QCoro::Task<SampleOutcome> loadSample(QDate today);
    // Ends once the reads the open document's commits so far started have
    // handed their results on: what one edit changed arrives before it ends,
    // the feed, the balances and the rest. False at once while no document
    // is open.
    [[nodiscard]] QCoro::Task<bool> readsHandedOn();
    // The register showing the transaction (see landInRegister); none when
    // no document is open or the transaction is gone.
    [[nodiscard]] QCoro::Task<std::optional<RegisterLandingDone>> showInRegister(
        std::int64_t transactionId, QSet<std::int64_t> portfolioAccountIds);

private:
    Cell<DocumentDatabase *> &m_database;
    Areas m_areas;
    AboveServices m_services;
    std::unique_ptr<home::HomeLayoutController> m_layout;
};

} // namespace tl
