#pragma once

// Bill splitting on screen: the splits page with its list of shared
// expenses and the balances between people, the split sheet that adds or
// edits an expense, and the settle-up sheet that records a payment. Every
// amount is read and written with the window's split number marks. On the
// UI thread, over the state's split store.

#include "tl_core/async/life_guard.h"
#include "tl_split/balance_engine.h"
#include "tl_split/split_model.h"
#include "tl_ui_destination/area_module.h"

#include <QDialog>
#include <QWidget>

#include <memory>
#include <optional>

namespace tl {
class AccountLists;
class SplitCells;
class SplitStore;
} // namespace tl

namespace tl::ui {

// The page behind the rail's Splits: the "Splits" and "Balances" tabs. A new
// split starts in the document's base currency, read from `accounts`.
class SplitsPage final : public QWidget {
    Q_OBJECT
public:
    SplitsPage(SplitCells &splits, AccountLists &accounts, QWidget *parent = nullptr);
    ~SplitsPage() override;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    LifeGuard m_life;
};

// Adds an expense, or edits one keeping every field it cannot show. Its
// record uid is made once, so a save tried again writes the same expense.
// Accepted once the expense is saved.
class SplitSheet final : public QDialog {
    Q_OBJECT
public:
    struct Start {
        std::optional<split::SplitExpense> editing = std::nullopt;
        QString currency = {}; // a new expense's code; an edited one keeps its own
        std::optional<Decimal> total = std::nullopt;
        std::optional<QString> description = std::nullopt;
    };
    SplitSheet(SplitStore &store, Start start, QWidget *parent = nullptr);
    ~SplitSheet() override;

    // The expense saved; none before.
    [[nodiscard]] const std::optional<split::SplitExpense> &saved() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    LifeGuard m_life;
};

// Records that money changed hands for one debt. Accepted once recorded.
class SettleUpSheet final : public QDialog {
    Q_OBJECT
public:
    SettleUpSheet(SplitStore &store, QString currency, split::Transfer debt, QWidget *parent = nullptr);
    ~SettleUpSheet() override;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    LifeGuard m_life;
};

[[nodiscard]] Destination splitsDestination(const AreaContext &context);
[[nodiscard]] AreaModule splitsModule(const AreaContext &context);

} // namespace tl::ui
