#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/enums.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tl {

// Where a request to turn off two-step sign-in stands, as support's backend
// records it for the user.
enum class TwoStepResetNoticeState { requested, waiting, paused, done };

template<> struct CodedEnum<TwoStepResetNoticeState> {
    using E = TwoStepResetNoticeState;
    static constexpr std::string_view name = "TwoStepResetNoticeState";
    static constexpr std::array<CodedValue<E>, 4> values {{
        {E::requested, "requested", 0},
        {E::waiting, "waiting", 1},
        {E::paused, "paused", 2},
        {E::done, "done", 3},
    }};
};

// The notice of one such request. Times are UTC.
struct TwoStepResetNotice {
    TwoStepResetNoticeState state = TwoStepResetNoticeState::requested;
    QDateTime updatedAt; // the epoch when the document has none
    std::optional<QDateTime> notBefore = std::nullopt; // only with waiting
    bool resumed = false;
    std::optional<QDateTime> expiresAt = std::nullopt;

    // "waiting|1718000000000000": equal keys are the same announcement.
    [[nodiscard]] QString shownKey() const;
    // From expiresAt on (inclusive) the notice is not shown.
    [[nodiscard]] bool isExpiredAt(const QDateTime &time) const;
    friend bool operator==(const TwoStepResetNotice &, const TwoStepResetNotice &) = default;
};

// "users/{uid}/account_notices/two_step_reset".
[[nodiscard]] QString twoStepResetNoticePath(const QString &uid);

// The notice of the document's fields as the cloud store's client decodes
// them (timestamps as QDateTime); none for a missing document or an unknown
// state. Wrong-typed fields fall back as documented; never throws.
[[nodiscard]] std::optional<TwoStepResetNotice> decodeTwoStepResetNotice(
    const std::optional<QVariantMap> &fields);

// The notice of the signed-in user, read from the cloud store. UI thread.
class TwoStepResetNoticeSource {
public:
    virtual ~TwoStepResetNoticeSource() = default;
    // The followed user's notice as last read; none while nobody is followed.
    [[nodiscard]] virtual Cell<std::optional<TwoStepResetNotice>> &notice() = 0;
    // Follows this user from now on (none: nobody); the same user again does nothing.
    virtual void watchUid(const std::optional<QString> &uid) = 0;
    // Reads the followed user's document now.
    [[nodiscard]] virtual QCoro::Task<void> refresh() = 0;
};

// No cloud store: never a notice.
class EmptyTwoStepResetNoticeSource final : public TwoStepResetNoticeSource {
public:
    [[nodiscard]] Cell<std::optional<TwoStepResetNotice>> &notice() override { return m_notice; }
    void watchUid(const std::optional<QString> &) override { }
    [[nodiscard]] QCoro::Task<void> refresh() override { co_return; }

private:
    SettableCell<std::optional<TwoStepResetNotice>> m_notice {std::nullopt};
};

// What one cancel of the request came to; in this order.
enum class TwoStepResetCancelOutcome { paused, none, tooLate, signInRequired, tooManyTries, network, failed };

template<> struct CodedEnum<TwoStepResetCancelOutcome> {
    using E = TwoStepResetCancelOutcome;
    static constexpr std::string_view name = "TwoStepResetCancelOutcome";
    static constexpr std::array<CodedValue<E>, 7> values {{
        {E::paused, "paused", 0},
        {E::none, "none", 1},
        {E::tooLate, "tooLate", 2},
        {E::signInRequired, "signInRequired", 3},
        {E::tooManyTries, "tooManyTries", 4},
        {E::network, "network", 5},
        {E::failed, "failed", 6},
    }};
};

} // namespace tl
