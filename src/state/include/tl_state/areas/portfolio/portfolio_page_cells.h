#pragma once

namespace tl {

class DocumentCells;
class InvestmentCells;
class NavigationCells;
class ServiceCells;
class SettingsCells;

// The portfolio page's area: the open document (its database and undo), the
// investments, the formats it writes with, the crash reporter its failures
// go to, and the print requests of the shell's key. Lends other areas'
// objects, owns none. UI thread.
class PortfolioPageCells final {
public:
    struct Reads {
        DocumentCells &document;
        InvestmentCells &investments;
        SettingsCells &settings;
        ServiceCells &services;
        NavigationCells &navigation;
    };
    explicit PortfolioPageCells(Reads reads)
        : m_reads(reads)
    {
    }
    PortfolioPageCells(const PortfolioPageCells &) = delete;
    PortfolioPageCells &operator=(const PortfolioPageCells &) = delete;

    [[nodiscard]] DocumentCells &document() const { return m_reads.document; }
    [[nodiscard]] InvestmentCells &investments() const { return m_reads.investments; }
    [[nodiscard]] SettingsCells &settings() const { return m_reads.settings; }
    [[nodiscard]] ServiceCells &services() const { return m_reads.services; }
    [[nodiscard]] NavigationCells &navigation() const { return m_reads.navigation; }

private:
    Reads m_reads;
};

} // namespace tl
