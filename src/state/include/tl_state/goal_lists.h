#pragma once

// The goals of the open document as the goals screens read and write them.

#include "tl_core/async/cells.h"
#include "tl_core/money/decimal.h"
#include "tl_state/document_reads.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

class DocumentDatabase;

// A live goal of a portfolio.
struct GoalEntry {
    std::int64_t id = 0;
    std::int64_t portfolioId = 1;
    QString name = {};
    int typeCode = 1; // the stored code, which may name no type
    std::int64_t linkedAccountId = 0;
    Decimal targetAmount = {};
    std::optional<QDate> targetDate = {};
    friend bool operator==(const GoalEntry &, const GoalEntry &) = default;
};

// What the goal form saves: `id` none adds a goal. An edit writes every
// field here, a missing date included, and leaves the rest of the row.
struct GoalDraft {
    std::optional<std::int64_t> id = {};
    std::int64_t portfolioId = 1;
    QString name = {};
    int typeCode = 1;
    std::int64_t linkedAccountId = 0;
    Decimal targetAmount = {};
    std::optional<QDate> targetDate = {};
};

// The goals' read and writes over the open document. Owned by a screen, on
// the UI thread; no signals. Every write is one stamped store write; with no
// document open a write fails with the closed-document failure.
class GoalLists {
public:
    explicit GoalLists(Cell<DocumentDatabase *> &database);
    ~GoalLists();
    GoalLists(const GoalLists &) = delete;
    GoalLists &operator=(const GoalLists &) = delete;

    // The portfolio's live goals, newest first; rerun after a goal changed.
    [[nodiscard]] DocumentReads<std::int64_t, QList<GoalEntry>>::Handle goals(std::int64_t portfolioId)
    {
        return m_goals.get(portfolioId);
    }
    // The goal's id.
    QCoro::Task<std::int64_t> saveGoal(GoalDraft draft);
    QCoro::Task<void> deleteGoal(std::int64_t id);

private:
    [[nodiscard]] DocumentDatabase &open() const;
    Cell<DocumentDatabase *> &m_database;
    DocumentReads<std::int64_t, QList<GoalEntry>> m_goals;
};

} // namespace tl
