#pragma once

#include "tl_core/async/async.h"
#include "tl_core/async/cells.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <set>

namespace tl::document {

class LastActiveDocumentStore;

// A party holding the launch-file cover: an object with identity only.
struct CoverOwnerTag { };
using CoverToken = std::shared_ptr<const CoverOwnerTag>;
[[nodiscard]] CoverToken newCoverToken();

// A one-shot completion that waiters starting after it completed pass at once.
using SettleSignal = std::shared_ptr<OneShot<void>>;

// Whether the host has answered the document channel's "ready", and whether
// a document arrived over the channel before that. A failed "ready" counts
// as answered for every waiter.
class ChannelReadiness {
public:
    void markDocumentOpenedByChannel() noexcept { m_openedByChannel = true; }
    [[nodiscard]] bool documentOpenedByChannel() const noexcept { return m_openedByChannel; }
    void answered() { m_answered.set(); }
    [[nodiscard]] bool isAnswered() const { return m_answered.isDone(); }
    // Completes once "ready" has been answered, successfully or not.
    [[nodiscard]] QCoro::Task<void> wait() const;

private:
    OneShot<void> m_answered;
    bool m_openedByChannel = false;
};

// The two start-up covers and their settle signals. The launch-file cover
// stands from the boot until every party that may still open a launch
// document (a document argument, documents relayed over the channel) has
// released its token; the last-document cover stands while the previous
// run's document is reopened. The root screen shows the launch placeholder
// while either is up. UI thread; lives as long as the application.
class LaunchCovers {
public:
    LaunchCovers() = default;
    // The two covers kept in the caller's cells (the app-wide state's), so
    // the screens that watch those follow the start-up.
    LaunchCovers(SettableCell<bool> &fileCover, SettableCell<bool> &cover)
        : m_fileCoverCell(&fileCover)
        , m_coverCell(&cover)
    {
    }
    LaunchCovers(const LaunchCovers &) = delete;
    LaunchCovers &operator=(const LaunchCovers &) = delete;

    [[nodiscard]] SettableCell<bool> &launchFileCover() { return *m_fileCoverCell; }
    [[nodiscard]] SettableCell<std::set<CoverToken>> &launchFileCoverOwners() { return m_owners; }
    [[nodiscard]] SettableCell<SettleSignal> &launchFileSettled() { return m_fileSettled; }
    [[nodiscard]] SettableCell<bool> &launchCover() { return *m_coverCell; }
    [[nodiscard]] SettableCell<SettleSignal> &launchDocumentSettled() { return m_documentSettled; }
    // Handed to a prompt together with the path it takes over; none: no token.
    [[nodiscard]] SettableCell<CoverToken> &pendingUnlockOwnerToken() { return m_unlockToken; }
    [[nodiscard]] SettableCell<CoverToken> &pendingLockUncertainOwnerToken() { return m_lockToken; }

    // Cover up, no owners, a new open settle signal.
    void raiseLaunchFileCover();
    // Adds the token while the cover is up; nothing once it is down.
    void joinLaunchFileCoverOwner(const CoverToken &token);
    // Drops the token when it is an owner; then, when no owner remains, the
    // cover comes down and its settle signal completes. A null or unknown
    // token only lowers a cover nobody holds.
    void releaseLaunchFileCoverOwner(const CoverToken &token);
    // Raises the last-document cover with a new settle signal when the
    // previous run's document is stored (and is not the home document).
    QCoro::Task<void> markLaunchDocumentPendingIfStored(LastActiveDocumentStore &store);
    // For a start without a launch document: once "ready" has been answered
    // and no document came over the channel, lowers the cover nobody holds.
    QCoro::Task<void> releaseLaunchFileCover(
        std::shared_ptr<ChannelReadiness> channel, QStringList arguments);

    // Waits for the last-document settle signal, then the launch-file one;
    // either may be absent (nothing to wait for). Fails with AbandonedFailure
    // when the covers go before the launch settled.
    [[nodiscard]] QCoro::Task<void> waitForLaunchSettled() const;

private:
    SettableCell<bool> m_fileCover {false};
    SettableCell<std::set<CoverToken>> m_owners;
    SettableCell<SettleSignal> m_fileSettled;
    SettableCell<bool> m_cover {false};
    SettableCell<SettleSignal> m_documentSettled;
    SettableCell<CoverToken> m_unlockToken;
    SettableCell<CoverToken> m_lockToken;
    SettableCell<bool> *m_fileCoverCell = &m_fileCover;
    SettableCell<bool> *m_coverCell = &m_cover;
    // Last, so it ends first: waiters resumed while the covers go must not read them.
    LifeGuard m_life;
};

} // namespace tl::document
