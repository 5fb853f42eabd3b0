/*
 * Passes reads, writes and removals to a credential store under one service name, and keeps an
 * index entry per listed prefix so that keys can be enumerated. Reads and writes first await the
 * access hook, then go through reached, which turns a Failure into SecretStoreUnavailable. The
 * order of index and value updates is chosen so that an interruption leaves at most a listed key
 * without a value, which keysWithPrefix filters out.
 */
#include "tl_secrets/system_secure_key_value_store.h"

#include "tl_core/message_ids.h"

#include <QSet>

#include <stdexcept>

namespace tl {

SecretStoreUnavailable::SecretStoreUnavailable(const QString &detail)
    : Failure(FailureReason::internal, msg::failureKeyringUnavailable(), detail)
{
}

namespace {

// Names never hold a line break, so one per line is a list no key can forge.
constexpr QChar kIndexSeparator = u'\n';

// Awaits a store call and gives its failures one type. SecretStoreUnavailable is itself a Failure,
// so its catch must come first or it would be wrapped again; exceptions of other types pass
// through unchanged.
template<class T> QCoro::Task<T> reached(QCoro::Task<T> call)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(call);
        else
            co_return co_await std::move(call);
    } catch (const SecretStoreUnavailable &) {
        throw;
    } catch (const Failure &failure) {
        throw SecretStoreUnavailable(failure.detail());
    }
}

} // namespace

SystemSecureKeyValueStore::SystemSecureKeyValueStore(Options options)
    : m_options(std::move(options))
{
}

void SystemSecureKeyValueStore::setAccessHook(QString exemptKey, AccessHook hook)
{
    m_exemptKey = std::move(exemptKey);
    m_hook = std::move(hook);
}

// The exempt key skips the hook, so a hook can use that key through this store without triggering
// itself.
QCoro::Task<void> SystemSecureKeyValueStore::beforeAccess(const QString &key)
{
    if (m_hook && key != m_exemptKey) {
        auto running = m_hook(key);
        co_await std::move(running);
    }
}

// The first match in option order wins. Adding, removing and listing all choose the index through
// here, so they agree even when one listed prefix begins another.
std::optional<QString> SystemSecureKeyValueStore::listedPrefixOf(const QString &key) const
{
    for (const QString &prefix : m_options.listedPrefixes)
        if (key.startsWith(prefix))
            return prefix;
    return std::nullopt;
}

QString SystemSecureKeyValueStore::indexKey(const QString &listedPrefix) const
{
    // Outside every listed prefix, so an index never lists itself or another.
    return QStringLiteral("tl_index.") + listedPrefix;
}

QCoro::Task<QStringList> SystemSecureKeyValueStore::readIndex(QString listedPrefix)
{
    auto reading = reached(m_options.store.read(m_options.service, indexKey(listedPrefix)));
    const std::optional<QString> value = co_await std::move(reading);
    if (!value || value->isEmpty())
        co_return QStringList {};
    co_return value->split(kIndexSeparator, Qt::SkipEmptyParts);
}

// Reading, editing and writing the index form one job, queued under the prefix. If two additions
// interleaved, both could read the same list and the later write would drop the other's key.
QCoro::Task<void> SystemSecureKeyValueStore::changeIndex(QString listedPrefix, QString key, bool present)
{
    auto changing = m_indexes.enqueue(
        listedPrefix, [this, listedPrefix, key, present]() -> QCoro::Task<void> {
            auto reading = readIndex(listedPrefix);
            QStringList keys = co_await std::move(reading);
            // Already in the wanted state, so no write: adding a listed key or removing an
            // unlisted one ends here.
            if (keys.contains(key) == present)
                co_return;
            if (present)
                keys.append(key);
            else
                keys.removeAll(key);
            auto writing = reached(
                m_options.store.write(m_options.service, indexKey(listedPrefix), keys.join(kIndexSeparator)));
            co_await std::move(writing);
        });
    co_await std::move(changing);
}

QCoro::Task<std::optional<QString>> SystemSecureKeyValueStore::read(QString key)
{
    auto hook = beforeAccess(key);
    co_await std::move(hook);
    auto reading = reached(m_options.store.read(m_options.service, key));
    std::optional<QString> value = co_await std::move(reading);
    // An empty stored value reads as no entry.
    if (value && value->isEmpty())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<void> SystemSecureKeyValueStore::write(QString key, QString value)
{
    // Refused before the hook or the store is touched; inside an index, a key "a\nb" would read
    // back as two keys, "a" and "b".
    if (key.contains(kIndexSeparator))
        throw std::invalid_argument("key: must not hold a line break");
    auto hook = beforeAccess(key);
    co_await std::move(hook);
    // Listed before the value is written: if the second step fails, the index names a key without
    // a value. The other order could leave a value that no listing finds.
    if (const auto prefix = listedPrefixOf(key)) {
        auto indexing = changeIndex(*prefix, key, true);
        co_await std::move(indexing);
    }
    auto writing = reached(m_options.store.write(m_options.service, key, std::move(value)));
    co_await std::move(writing);
}

QCoro::Task<void> SystemSecureKeyValueStore::remove(QString key)
{
    // The reverse of write: the value goes first, so a failure here leaves the key listed and the
    // removal can be repeated.
    auto removing = reached(m_options.store.remove(m_options.service, key));
    co_await std::move(removing);
    if (const auto prefix = listedPrefixOf(key)) {
        auto unindexing = changeIndex(*prefix, key, false);
        co_await std::move(unindexing);
    }
}

QCoro::Task<QStringList> SystemSecureKeyValueStore::keysWithPrefix(QString prefix)
{
    // The prefix may be longer than the listed one: with "a/" listed, "a/b" reads the index of
    // "a/" and keeps the keys that begin with "a/b".
    const auto listed = listedPrefixOf(prefix);
    if (!listed)
        throw std::invalid_argument("prefix: must begin with a listed prefix");
    auto reading = readIndex(*listed);
    const QStringList indexed = co_await std::move(reading);
    QStringList keys;
    for (const QString &key : indexed) {
        if (!key.startsWith(prefix))
            continue;
        // The index may name an entry whose removal or write was cut off.
        auto probing = reached(m_options.store.read(m_options.service, key));
        if (co_await std::move(probing))
            keys.append(key);
    }
    co_return keys;
}

} // namespace tl
