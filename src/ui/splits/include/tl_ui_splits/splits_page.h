#pragma once

// Bill splitting on screen: the splits page with its list of shared
// expenses and the balances between people, the split sheet that adds or
// edits an expense, and the settle-up sheet that records a payment. Every
// amount is read and written with the window's split number marks. On the
// UI thread, over the state's split store.

#include "tl_core/async/life_guard.h"
#include "tl_core/time/clock.h"
#include "tl_split/balance_engine.h"
#include "tl_split/split_model.h"
#include "tl_split/split_sharing.h"
#include "tl_ui_destination/area_module.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tl {
class AccountLists;
class IdentityCells;
class SplitCells;
class SplitStore;
} // namespace tl

namespace tl::ui {

// The page behind the rail's Splits: the "Splits" and "Balances" tabs. A new
// split starts in the document's base currency, read from `accounts`.
class SplitsPage final : public QWidget {
    Q_OBJECT
public:
    // Sharing and redeeming ask `identity` whether someone is signed in; without it no one is.
    SplitsPage(SplitCells &splits, AccountLists &accounts, IdentityCells *identity = nullptr,
        QWidget *parent = nullptr);
    ~SplitsPage() override;

    // What the "Sign in" of the sign-in notice does; without it the notice offers none.
    void setSignInAction(std::function<void()> signIn);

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

// Shares one expense as a group: first says that members read its expenses
// and asks the name the user is shown as, then publishes it and hands out
// one personal invite per person, each minted once per opening and copied
// to the clipboard.
class AtelioSplitShareSheet final : public QDialog {
    Q_OBJECT
public:
    struct Given {
        split::SplitShareService &service;
        SplitStore &store;
        split::SplitExpense expense;
        split::SplitTextPreference *splitName = nullptr; // the user's name in their groups
    };
    AtelioSplitShareSheet(Given given, QWidget *parent = nullptr, Clock &clock = systemClock());
    ~AtelioSplitShareSheet() override;

    // The people of the split who can still be invited: live, and not linked peers.
    [[nodiscard]] static QList<split::SplitPerson> shareablePeople(const QList<split::SplitPerson> &people);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    LifeGuard m_life;
};

// Redeems an invite: a pasted code or link, or the invite a link left
// pending, after saying which name the group's members will see. The name
// starts as the user's split name; empty keeps the name of the invite.
// Accepted with the outcome of a redeem that got an answer.
class RedeemInviteDialog final : public QDialog {
    Q_OBJECT
public:
    struct Given {
        split::SplitClaimService &claims;
        split::SplitTextPreference *splitName = nullptr;
        bool pending = false; // the invite of a link, not a typed code
    };
    explicit RedeemInviteDialog(Given given, QWidget *parent = nullptr);
    ~RedeemInviteDialog() override;

    [[nodiscard]] const std::optional<split::AtelioSplitClaimOutcome> &outcome() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    LifeGuard m_life;
};

[[nodiscard]] Destination splitsDestination(const AreaContext &context);
[[nodiscard]] AreaModule splitsModule(const AreaContext &context);

} // namespace tl::ui
