/*
 * Removes the sync entries from the secure store, for one user or for everyone, so that an
 * interrupted removal can be finished later. run writes a marker with the reason, and the uid if
 * there is one, before sweepAndClear removes entries, and the marker goes only after the last
 * removal succeeded. A marker found later therefore means an unfinished sweep, which the store's
 * access hook leads to finishInterrupted to complete. Both paths pass through the m_sweeps queue
 * and share m_markerAbsent, which saves rereading the marker, and m_stuckReason, which blocks sync
 * keys.
 */
#include "tl_sync_ring/sync_identity_wipe.h"

#include "tl_core/message_ids.h"

#include <QLoggingCategory>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcWipe, "SyncIdentityWipe")

namespace {

// A user's wipe records its uid after the reason, so that finishing it
// removes that user's entries and no one else's.
constexpr QChar kScopeSeparator = u'|';

// Unscoped names an earlier scheme wrote; device-wide like the binding.
constexpr std::array<QLatin1StringView, 10> kDeviceWideKeys {{
    machineIdentityBindingKey,
    QLatin1StringView("tl_sync.account_public_key"),
    QLatin1StringView("tl_sync.account_secret_key"),
    QLatin1StringView("tl_sync.account_key_version"),
    QLatin1StringView("tl_sync.account_key_mint_provenance"),
    QLatin1StringView("tl_sync.account_key_recovery_provenance"),
    QLatin1StringView("tl_sync.account_key_reanchored"),
    QLatin1StringView("tl_sync.account_key_minted"),
    QLatin1StringView("tl_sync.anchor_key"),
    QLatin1StringView("tl_sync.anchor_key_version"),
}};

bool isDeviceWide(const QString &key)
{
    return std::any_of(
        kDeviceWideKeys.begin(), kDeviceWideKeys.end(), [&](QLatin1StringView k) { return key == k; });
}

// The uid must equal a whole dot-separated part after the prefix: uid "ab" matches a rest of
// "x.ab" but not "x.abc".
bool isOfUser(const QString &key, const QString &uid)
{
    return QStringView(key).mid(syncKeyPrefix.size()).split(u'.').contains(QStringView(uid));
}

bool isSyncKey(const std::optional<QString> &key)
{
    return key && key->startsWith(syncKeyPrefix);
}

} // namespace

struct SyncIdentityWipe::Scope {
    std::optional<QString> uid; // none: every user
};

// The base class is initialised first, so the message reads wipeReason before it is moved into the
// member.
SyncIdentityWipeIncompleteException::SyncIdentityWipeIncompleteException(QString wipeReason)
    : Failure(FailureReason::internal, msg::syncIdentityWipeIncomplete(),
        QStringLiteral("sync identity wipe incomplete (reason: %1)").arg(wipeReason))
    , m_wipeReason(std::move(wipeReason))
{
}

QString SyncIdentityWipeIncompleteException::toString() const
{
    return QStringLiteral(
        "SyncIdentityWipeIncompleteException(reason: %1) — This device could not finish removing "
        "its old sync identity. Use \"Set up this device again\" in Settings to clear it and "
        "continue.")
        .arg(m_wipeReason);
}

SyncIdentityWipe::SyncIdentityWipe(SystemSecureKeyValueStore &store)
    : m_store(store)
{
    m_store.setAccessHook(QString(syncWipeMarkerKey), [this](QString key) { return hook(std::move(key)); });
}

SyncIdentityWipe::~SyncIdentityWipe()
{
    // The hook captured this, so it must be gone from the store before this object is.
    m_store.setAccessHook({}, {});
}

// True when there is no work left to try. While stuck, a key under the sync prefix throws instead;
// other keys, or no key, pass.
bool SyncIdentityWipe::nothingToFinish(const std::optional<QString> &forKey) const
{
    // Stuck: nothing is retried in this process, and sync keys are refused.
    if (m_stuckReason && isSyncKey(forKey))
        throw SyncIdentityWipeIncompleteException(*m_stuckReason);
    return m_stuckReason || m_markerAbsent;
}

QCoro::Task<void> SyncIdentityWipe::hook(QString key)
{
    auto finishing = finishInterrupted(std::move(key));
    co_await std::move(finishing);
}

QCoro::Task<std::optional<QString>> SyncIdentityWipe::finishInterrupted(std::optional<QString> forKey)
{
    if (nothingToFinish(forKey))
        co_return std::nullopt;
    auto finishing = m_sweeps.enqueue(0, [this, forKey] { return finishPending(forKey); });
    co_return co_await std::move(finishing);
}

QCoro::Task<std::optional<QString>> SyncIdentityWipe::finishPending(std::optional<QString> forKey)
{
    // Tested again because a sweep queued earlier may have finished or got stuck since
    // finishInterrupted looked.
    if (nothingToFinish(forKey))
        co_return std::nullopt;
    auto reading = m_store.read(QString(syncWipeMarkerKey));
    const std::optional<QString> marker = co_await std::move(reading);
    if (!marker) {
        m_markerAbsent = true;
        co_return std::nullopt;
    }
    // "r|u1" gives reason "r" and uid "u1". Without a separator the whole text is the reason and
    // the sweep covers every user.
    const qsizetype split = marker->indexOf(kScopeSeparator);
    const QString reason = split < 0 ? *marker : marker->left(split);
    Scope scope;
    if (split >= 0)
        scope.uid = marker->mid(split + 1);
    try {
        auto sweeping = sweepAndClear(scope, false);
        co_await std::move(sweeping);
    } catch (...) {
        qCDebug(lcWipe)
            << "finishing an interrupted wipe failed; the marker stays set, the sweep is retried whole"
               " at the next launch and keys under the prefix are refused meanwhile";
        // The original failure goes to the reporter, since the exception thrown below carries only
        // the reason.
        report(std::current_exception());
        setStuck(reason);
        if (isSyncKey(forKey))
            throw SyncIdentityWipeIncompleteException(reason);
        co_return std::nullopt;
    }
    m_markerAbsent = true;
    co_return reason;
}

QCoro::Task<void> SyncIdentityWipe::sweepAndClear(Scope scope, bool keepGoing)
{
    auto listing = m_store.keysWithPrefix(QString(syncKeyPrefix));
    const QStringList keys = co_await std::move(listing);
    QStringList targets;
    if (!scope.uid) {
        targets = keys;
    } else {
        bool othersLeft = false;
        for (const QString &key : keys) {
            if (isOfUser(key, *scope.uid))
                targets.append(key);
            else if (!isDeviceWide(key))
                othersLeft = true;
        }
        // Device-wide entries go only with the last user. With the binding, "x.u1" and "x.u2"
        // stored, wiping u1 keeps the binding and wiping u2 afterwards takes it too. A key that is
        // neither the user's nor device-wide counts as someone else's.
        if (!othersLeft)
            for (const QString &key : keys)
                if (isDeviceWide(key))
                    targets.append(key);
    }
    std::exception_ptr firstFailure;
    for (const QString &key : targets) {
        try {
            auto removing = m_store.remove(key);
            co_await std::move(removing);
        } catch (...) {
            if (!keepGoing)
                throw;
            qCDebug(lcWipe) << "removing a sync entry failed; the forced wipe goes on";
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    // Thrown before the marker is removed, so a sweep that missed an entry stays recorded as
    // unfinished.
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    auto clearing = m_store.remove(QString(syncWipeMarkerKey));
    co_await std::move(clearing);
}

QCoro::Task<void> SyncIdentityWipe::run(QString marker, Scope scope, bool force)
{
    if (force)
        setStuck(std::nullopt);
    // Cleared before the write, so that if anything below throws, the next access reads the marker
    // again.
    m_markerAbsent = false;
    const QString reason = marker.section(kScopeSeparator, 0, 0);
    std::exception_ptr markFailure;
    try {
        auto marking = m_store.write(QString(syncWipeMarkerKey), marker);
        co_await std::move(marking);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the failure is kept and dealt with
        // after it.
        markFailure = std::current_exception();
    }
    if (markFailure) {
        std::optional<QString> existing;
        try {
            auto reading = m_store.read(QString(syncWipeMarkerKey));
            existing = co_await std::move(reading);
        } catch (...) {
            // The write's failure is the one to tell.
        }
        // Without a marker an interrupted sweep could not be recognised later, so nothing is
        // removed.
        if (!existing)
            std::rethrow_exception(markFailure);
        qCDebug(lcWipe) << "writing the wipe marker failed; one is set already, the wipe goes on";
    }
    try {
        auto sweeping = sweepAndClear(std::move(scope), force);
        co_await std::move(sweeping);
    } catch (...) {
        // Only a forced wipe ends up stuck. After an unforced one fails, the next hook call may
        // retry from the marker.
        if (force) {
            report(std::current_exception());
            setStuck(reason);
        }
        throw;
    }
    m_markerAbsent = true;
}

QCoro::Task<void> SyncIdentityWipe::wipe(QString reason, bool force)
{
    auto running = m_sweeps.enqueue(0, [this, reason, force] { return run(reason, Scope {}, force); });
    co_await std::move(running);
}

QCoro::Task<void> SyncIdentityWipe::wipeUser(QString uid)
{
    // A dot would never match a single key part, and '|' would blur where the reason ends in the
    // marker.
    if (uid.isEmpty() || uid.contains(u'.') || uid.contains(kScopeSeparator))
        throw std::invalid_argument("uid: must be a non-empty name without '.' or '|'");
    const QString marker = QString(wipeReasonUserRequested) + kScopeSeparator + uid;
    auto running = m_sweeps.enqueue(0, [this, marker, uid] { return run(marker, Scope {uid}, false); });
    co_await std::move(running);
}

void SyncIdentityWipe::setStuck(std::optional<QString> reason)
{
    const bool was = isStuck();
    m_stuckReason = std::move(reason);
    // Listeners hear only of a change between stuck and not stuck, not of a new reason.
    if (was != isStuck() && m_stuckChanged)
        m_stuckChanged(isStuck());
}

void SyncIdentityWipe::report(std::exception_ptr failure)
{
    if (m_reporter)
        m_reporter(failure);
    else if (!m_heldFailure)
        m_heldFailure = failure;
}

void SyncIdentityWipe::setFailureReporter(FailureReporter reporter)
{
    m_reporter = std::move(reporter);
    // The held failure is cleared as it is handed over, so it is reported once.
    if (m_reporter && m_heldFailure)
        m_reporter(std::exchange(m_heldFailure, nullptr));
}

} // namespace tl::sync
