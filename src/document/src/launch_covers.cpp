#include "tl_document/launch_covers.h"

#include "tl_core/swallowed.h"
#include "tl_document/document_commands.h"
#include "tl_document/last_active_document.h"

#include <QLoggingCategory>

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcLaunchCovers, "ChannelReadiness")
} // namespace

CoverToken newCoverToken()
{
    return std::make_shared<const CoverOwnerTag>();
}

QCoro::Task<void> ChannelReadiness::wait() const
{
    try {
        co_await m_answered.wait();
    } catch (...) {
        // Waiters go on whether or not the host took the call.
        logSwallowed(lcLaunchCovers(), "waiting for the host's answer");
    }
}

void LaunchCovers::raiseLaunchFileCover()
{
    m_fileCoverCell->set(true);
    m_owners.set({});
    m_fileSettled.set(std::make_shared<OneShot<void>>());
}

void LaunchCovers::joinLaunchFileCoverOwner(const CoverToken &token)
{
    if (!m_fileCoverCell->value() || !token)
        return;
    // A new set each time, so watchers are told.
    auto owners = m_owners.value();
    owners.insert(token);
    m_owners.set(std::move(owners));
}

void LaunchCovers::releaseLaunchFileCoverOwner(const CoverToken &token)
{
    auto owners = m_owners.value();
    if (token && owners.erase(token) > 0)
        m_owners.set(owners);
    if (!owners.empty())
        return;
    m_fileCoverCell->set(false);
    if (const auto settled = m_fileSettled.value())
        settled->set();
}

QCoro::Task<void> LaunchCovers::markLaunchDocumentPendingIfStored(LastActiveDocumentStore &store)
{
    auto load = store.load();
    const auto stored = co_await load;
    if (!stored || *stored == LastActiveDocumentStore::homeDocumentValue)
        co_return;
    m_documentSettled.set(std::make_shared<OneShot<void>>());
    m_coverCell->set(true);
}

QCoro::Task<void> LaunchCovers::releaseLaunchFileCover(
    std::shared_ptr<ChannelReadiness> channel, QStringList arguments)
{
    // A launch document releases its own token when its open is done.
    if (desktopLaunchFilePath(arguments))
        co_return;
    if (channel) {
        // The steps own the readiness. Holding it across the wait would make
        // this frame keep itself alive when the host never answers; once the
        // readiness goes, its waiters resume and the application is leaving.
        const std::weak_ptr<ChannelReadiness> watched = channel;
        auto ready = channel->wait();
        channel.reset();
        co_await ready;
        channel = watched.lock();
        if (!channel || channel->documentOpenedByChannel())
            co_return;
    }
    releaseLaunchFileCoverOwner(nullptr);
}

QCoro::Task<void> LaunchCovers::waitForLaunchSettled() const
{
    // The waiter holds the signal's awaiter, never the signal: a signal that
    // goes unsettled (replaced by a new cover, or gone with the covers)
    // resumes its waiters instead of keeping their frames for good.
    const LifeGuard::Token alive = m_life.token();
    for (const auto signal : {&LaunchCovers::m_documentSettled, &LaunchCovers::m_fileSettled}) {
        for (;;) {
            if (!alive)
                throw AbandonedFailure();
            SettleSignal current = (this->*signal).value();
            if (!current)
                break;
            auto settled = current->wait();
            current.reset();
            try {
                co_await settled;
                break;
            } catch (const AbandonedFailure &) {
                if (!alive)
                    throw; // the covers are gone
                // Replaced by a new cover: wait for that one.
            }
        }
    }
}

} // namespace tl::document
