#pragma once

// What the portfolio screens read besides the investments area's cells, and
// their writes: securities added, edited, trashed and restored, trades added
// with their cash entry and trashed with it.

#include "tl_core/expected.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"
#include "tl_state/document_reads.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tl {

class DocumentDatabase;
enum class InvestmentTransactionType;

// What the investment form writes; an edit writes these and nothing else.
struct InvestmentDraft {
    QString symbol = {};
    QString name = {};
    int typeCode = 1;
    std::optional<std::int64_t> currencyId = {};
    QString exchange = {};
    QString linkSite = {};
    QString comment = {};
    QString quoteProvider = {};
    bool divideBy100 = false;
    bool autoDownload = true;
    friend bool operator==(const InvestmentDraft &, const InvestmentDraft &) = default;
};

// A live security with every field the form shows.
struct InvestmentDetails {
    std::int64_t id = 0;
    InvestmentDraft values = {};
    friend bool operator==(const InvestmentDetails &, const InvestmentDetails &) = default;
};

// What the portfolio lists show beside a trade's amounts.
struct PortfolioDirectory {
    // Every account, deleted ones too (a trade keeps its account's name).
    QHash<std::int64_t, QString> accountNames = {};
    // The live accounts by name, for the trade dialog's choice.
    QList<std::pair<std::int64_t, QString>> liveAccounts = {};
    QHash<std::int64_t, QString> tradeComments = {};
    QHash<std::int64_t, InvestmentDetails> investments = {};
    friend bool operator==(const PortfolioDirectory &, const PortfolioDirectory &) = default;
};

struct TradeDraft {
    std::int64_t accountId = 0;
    QDate date = {};
    std::int64_t investmentId = 0;
    QString symbol = {};
    InvestmentTransactionType type {};
    Decimal count = {};
    Decimal price = {};
    Decimal commission = {};
    Decimal dividend = {};
    std::optional<Decimal> cashAmount = std::nullopt;
};

// The portfolio's reads and writes over the open document. Owned by a
// screen, on the UI thread. With no document open a write fails with the
// closed-document failure.
class PortfolioLists {
public:
    explicit PortfolioLists(Cell<DocumentDatabase *> &database);
    ~PortfolioLists();
    PortfolioLists(const PortfolioLists &) = delete;
    PortfolioLists &operator=(const PortfolioLists &) = delete;

    // Rerun after accounts, securities or trades changed.
    [[nodiscard]] DocumentRead<PortfolioDirectory>::Handle directory() { return m_directory.get(); }

    QCoro::Task<std::int64_t> addInvestment(InvestmentDraft draft);
    QCoro::Task<void> updateInvestment(std::int64_t id, InvestmentDraft draft);
    QCoro::Task<void> deleteInvestment(std::int64_t id);
    QCoro::Task<void> restoreInvestment(std::int64_t id);
    // The trade and its cash entry, or nothing: a refusal is the value.
    QCoro::Task<Expected<std::int64_t, Message>> addTrade(TradeDraft draft);
    // The trade and its cash entry to the trash in one transaction.
    QCoro::Task<void> deleteTrade(std::int64_t id);

private:
    [[nodiscard]] DocumentDatabase &open() const;
    Cell<DocumentDatabase *> &m_database;
    DocumentRead<PortfolioDirectory> m_directory;
};

} // namespace tl
