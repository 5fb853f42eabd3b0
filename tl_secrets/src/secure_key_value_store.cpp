/*
 * Two key-value stores with the same read, write and remove tasks: one holds its entries in a hash
 * in memory, the other in a JSON file. The file store caches nothing: a call loads the whole file,
 * and a change saves the whole file again. Failures are thrown inside the coroutines, so callers
 * meet them when they await the task.
 */
#include "tl_secrets/secure_key_value_store.h"

#include "tl_core/io_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace tl {

namespace {

void failIfLocked(bool failing)
{
    if (failing)
        throw ClientFailure(QStringLiteral("the credential store did not answer"));
}

constexpr qint64 kMaxStoreFileBytes = 1024 * 1024;

} // namespace

QCoro::Task<std::optional<QString>> MemoryKeyValueStore::read(QString key)
{
    failIfLocked(failing);
    const auto found = m_entries.constFind(key);
    co_return found == m_entries.cend() ? std::nullopt : std::optional(*found);
}

QCoro::Task<void> MemoryKeyValueStore::write(QString key, QString value)
{
    failIfLocked(failing);
    m_entries.insert(key, value);
    co_return;
}

QCoro::Task<void> MemoryKeyValueStore::remove(QString key)
{
    failIfLocked(failing);
    m_entries.remove(key);
    co_return;
}

ProtectedFileKeyValueStore::ProtectedFileKeyValueStore(QString path)
    : m_path(std::move(path))
{
}

QHash<QString, QString> ProtectedFileKeyValueStore::load() const
{
    QFile file(m_path);
    // A missing file counts as an empty store, so the first write needs no setup. A file that
    // exists but cannot be opened must throw instead: taken as empty, it would be replaced by the
    // next write with that one key.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw ClientFailure(QStringLiteral("the key file could not be read"));
    // Checked before readAll, so an oversized file is not pulled into memory; exactly 1048576
    // bytes still passes.
    if (file.size() > kMaxStoreFileBytes)
        throw ClientFailure(QStringLiteral("the key file is larger than allowed"));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QHash<QString, QString> entries;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            entries.insert(it.key(), it.value().toString());
    return entries;
}

void ProtectedFileKeyValueStore::save(const QHash<QString, QString> &entries) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QJsonObject object;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        object.insert(it.key(), it.value());
    // QSaveFile writes to a temporary file and puts it in place at commit, so a save that breaks
    // off leaves the old entries intact.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw ClientFailure(QStringLiteral("the key file could not be written"));
    // Owner only, before a byte of the secrets is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit())
        throw ClientFailure(QStringLiteral("the key file could not be written"));
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QCoro::Task<std::optional<QString>> ProtectedFileKeyValueStore::read(QString key)
{
    const auto entries = load();
    const auto found = entries.constFind(key);
    co_return found == entries.cend() ? std::nullopt : std::optional(*found);
}

QCoro::Task<void> ProtectedFileKeyValueStore::write(QString key, QString value)
{
    auto entries = load();
    entries.insert(key, value);
    save(entries);
    co_return;
}

QCoro::Task<void> ProtectedFileKeyValueStore::remove(QString key)
{
    auto entries = load();
    // Removing an absent key leaves the file untouched, and does not create one.
    if (entries.remove(key))
        save(entries);
    co_return;
}

} // namespace tl
