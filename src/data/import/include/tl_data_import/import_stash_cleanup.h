#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace tl::db {
class Connection;
}

namespace tl {

inline constexpr char kStashScrubbedKey[] = "legacy_import_payload_scrubbed_v1";

enum class StashScrubResult { nothingToDo, cleaned, compactedOnly, failed };

// Whether a document file's kept payload still needs the clean-up.
enum class StashFileProbe { due, notDue, unknown };

// The reads and writes of one document that the clean-up needs.
class StashDocument {
public:
    virtual ~StashDocument() = default;
    [[nodiscard]] virtual std::optional<QString> setting(const QString &key) = 0;
    // The kept payload's first 64 characters; none without the row.
    [[nodiscard]] virtual std::optional<QString> stashHead() = 0;
    [[nodiscard]] virtual int secureDelete() = 0;
    virtual void setSecureDelete(int value) = 0;
    // The payload and the marker "rewritten", in one transaction.
    virtual void rewrite(const QString &payload) = 0;
    virtual void setMarker(const QString &marker) = 0;
    virtual void compact() = 0;
};

// Over a connection of its own on a document file.
class RawStashDocument final : public StashDocument {
public:
    explicit RawStashDocument(db::Connection &connection)
        : m_connection(connection)
    {
    }
    std::optional<QString> setting(const QString &key) override;
    std::optional<QString> stashHead() override;
    int secureDelete() override;
    void setSecureDelete(int value) override;
    void rewrite(const QString &payload) override;
    void setMarker(const QString &marker) override;
    void compact() override;

private:
    void upsert(const QString &key, const QString &value);
    db::Connection &m_connection;
};

// The JSON form to keep of a kept XML export; "" for text the XML reader
// refuses. Pure.
[[nodiscard]] QString convertStoredXmlStash(const QString &xml);
// The same on a short-lived thread of its own.
[[nodiscard]] QString convertStoredXmlStashOnWorker(const QString &xml);

// The marker decides ("done": no, "rewritten": yes); else a head that is XML.
[[nodiscard]] bool stashCleanupDue(const std::optional<QString> &head, const std::optional<QString> &marker);

// Converts a kept XML export to its JSON form, rewrites it under secure
// delete, compacts the file and marks the document, so that this happens
// once; a run after a rewrite whose compaction failed only compacts. Never
// throws: a failed run answers `failed` with the stage and the error's type
// in failure().
class StashCleanup {
public:
    using Compact = std::function<void()>;
    using Convert = std::function<QString(const QString &xml)>;

    explicit StashCleanup(StashDocument &document, Compact compact = {}, Convert convert = {});
    StashScrubResult run();
    [[nodiscard]] const std::optional<QString> &failure() const noexcept { return m_failure; }

private:
    StashDocument &m_document;
    Compact m_compact;
    Convert m_convert;
    std::optional<QString> m_failure;
};

// The clean-up's answer for the file, read through a read-only connection
// of its own; a missing or empty file is not due, one that cannot be read
// (a wrong key, a damaged file) unknown.
[[nodiscard]] StashFileProbe probeImportStash(
    const QString &path, std::span<const unsigned char> key = {});
[[nodiscard]] bool importStashNeedsCleaning(const QString &path, std::span<const unsigned char> key = {});

// The clean-up of a closed document file on a thread of its own, before its
// file is copied; the failure text, none when it was not due or succeeded.
[[nodiscard]] std::optional<QString> cleanImportStashBeforeBackup(
    const QString &path, std::span<const unsigned char> key = {});
// The same, its failure text kept for takePreMigrationCleanupFailures.
void cleanBeforePreMigrationBackup(const QString &path, std::span<const unsigned char> key = {});
// The failures recorded so far, in order; the list is emptied.
[[nodiscard]] QStringList takePreMigrationCleanupFailures();

} // namespace tl
