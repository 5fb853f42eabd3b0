/*
 * Moves secrets from a key file into the credential store, then forwards reads, writes and
 * removals to that store. Each call first awaits untilMoved: the first one starts the move, calls
 * arriving meanwhile are parked in m_waiting, and later ones pass straight through. A move that
 * fails on the file or the store still lets the calls through. The in-memory store keeps its
 * entries in a hash and can be told to fail.
 */
#include "tl_secrets/credential_store.h"

#include "tl_core/io_failure.h"
#include "tl_core/swallowed.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl {

Q_LOGGING_CATEGORY(lcCredentials, "tl.market.credentials")

namespace {

// Inclusive limit: a file of exactly 1048576 bytes is read, one byte more is refused before its
// content is loaded.
constexpr qint64 kMaxKeyFileBytes = 1024 * 1024;

// The file's entries; throws when it cannot be read whole.
QList<std::pair<QString, QString>> keyFileEntries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ClientFailure(QStringLiteral("the key file could not be read"));
    if (file.size() > kMaxKeyFileBytes)
        throw ClientFailure(QStringLiteral("the key file is larger than allowed"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ClientFailure(QStringLiteral("the key file is not a JSON object"));
    QList<std::pair<QString, QString>> entries;
    const QJsonObject object = document.object();
    // Values that are empty or not strings are skipped without failing the move: of "x", "" and 3,
    // just "x" is kept.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString() && !it.value().toString().isEmpty())
            entries.append({it.key(), it.value().toString()});
    return entries;
}

} // namespace

// ---- in memory ---------------------------------------------------------------

namespace {

void failIfFailing(const MemoryCredentialStore &store)
{
    if (store.failing)
        throw ClientFailure(QStringLiteral("the credential store did not answer"));
}

} // namespace

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString service, QString key)
{
    failIfFailing(*this);
    co_return entry(service, key);
}

QCoro::Task<void> MemoryCredentialStore::write(QString service, QString key, QString secret)
{
    failIfFailing(*this);
    // Starting from 2, two writes succeed and count down to 0; the third sets failing and throws.
    // As failing stays set, reads and removals throw from then on too. A negative value is not
    // counted down.
    if (writesBeforeFailure == 0) {
        failing = true;
        failIfFailing(*this);
    }
    if (writesBeforeFailure > 0)
        --writesBeforeFailure;
    ++writes;
    m_entries.insert({service, key}, secret);
    co_return;
}

QCoro::Task<void> MemoryCredentialStore::remove(QString service, QString key)
{
    failIfFailing(*this);
    m_entries.remove({service, key});
    co_return;
}

std::optional<QString> MemoryCredentialStore::entry(const QString &service, const QString &key) const
{
    // A stored empty text comes back as an empty string, distinct from the none of a missing
    // entry.
    const auto found = m_entries.constFind({service, key});
    return found == m_entries.cend() ? std::nullopt : std::optional(*found);
}

// ---- the market keys' service ----------------------------------------------------

CredentialKeyValueStore::CredentialKeyValueStore(Options options)
    : m_options(std::move(options))
{
}

CredentialKeyValueStore::~CredentialKeyValueStore() = default;

QCoro::Task<void> CredentialKeyValueStore::moveKeyFile()
{
    const QString &path = m_options.keyFile;
    if (path.isEmpty() || !QFile::exists(path))
        co_return;
    try {
        const QList<std::pair<QString, QString>> entries = keyFileEntries(path);
        for (const auto &[key, secret] : entries) {
            auto writing = m_options.store.write(m_options.service, key, secret);
            co_await std::move(writing);
        }
        // Only now: every entry is confirmed by the store.
        if (!QFile::remove(path))
            qCWarning(lcCredentials) << "the moved key file could not be removed";
        else
            qCInfo(lcCredentials) << "moved" << entries.size() << "key(s) into the credential store";
    } catch (...) {
        // The file stays for the next start; its values are never logged.
        logSwallowed(lcCredentials(), "moving the key file into the credential store");
        // Calling an empty std::function throws, which would escape this handler and keep
        // untilMoved from setting m_moved.
        if (m_options.moveFailed)
            m_options.moveFailed();
    }
}

QCoro::Task<void> CredentialKeyValueStore::untilMoved()
{
    if (m_moved)
        co_return;
    if (m_moveStarted) {
        co_await Moved {this};
        co_return;
    }
    // Set before the first suspension, so a call arriving while the move awaits the store waits
    // instead of starting a second move.
    m_moveStarted = true;
    auto moving = moveKeyFile();
    co_await std::move(moving);
    // Must precede the resuming: a resumed caller may call again at once, and that call has to
    // pass rather than park in a list that is not resumed again.
    m_moved = true;
    // resume() runs a waiter on the spot, up to its next suspension, so the loop walks a list
    // already detached from the member.
    for (std::coroutine_handle<> waiter : std::exchange(m_waiting, {}))
        waiter.resume();
}

QCoro::Task<std::optional<QString>> CredentialKeyValueStore::read(QString key)
{
    auto moved = untilMoved();
    co_await std::move(moved);
    auto reading = m_options.store.read(m_options.service, key);
    co_return co_await std::move(reading);
}

QCoro::Task<void> CredentialKeyValueStore::write(QString key, QString value)
{
    auto moved = untilMoved();
    co_await std::move(moved);
    auto writing = m_options.store.write(m_options.service, key, value);
    co_await std::move(writing);
}

QCoro::Task<void> CredentialKeyValueStore::remove(QString key)
{
    auto moved = untilMoved();
    co_await std::move(moved);
    auto removing = m_options.store.remove(m_options.service, key);
    co_await std::move(removing);
}

} // namespace tl
