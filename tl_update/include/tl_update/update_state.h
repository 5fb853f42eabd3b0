#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tl {
class AtomicFileWriter;
}

namespace tl::update {

namespace detail {
struct WriteChain;
}

// One state file's writes: each change queues a whole-file write of the state
// at that moment, one after another; a failed write is logged and the next
// one still runs. Only one object may write a given file.
class StateFile {
public:
    StateFile(QString path, AtomicFileWriter &writer);
    ~StateFile();
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    [[nodiscard]] const QString &path() const { return m_path; }
    void write(const QString &text, const QString &failureLine);
    // Completes when every write queued so far has finished.
    [[nodiscard]] QCoro::Task<void> whenWritten() const;

private:
    QString m_path;
    AtomicFileWriter *m_writer;
    std::shared_ptr<detail::WriteChain> m_chain;
};

// What the last feed check saw: "update_check_state.json".
class UpdateCheckStateStore {
public:
    // Reads the file in directory; a missing or unreadable one gives defaults.
    UpdateCheckStateStore(const QString &directory, AtomicFileWriter &writer);

    [[nodiscard]] const std::optional<QString> &etag() const { return m_etag; }
    [[nodiscard]] const std::optional<QDateTime> &lastVerifiedManifestPubDate() const { return m_pubDate; }
    [[nodiscard]] int consecutiveSignatureFailures() const { return m_signatureFailures; }
    [[nodiscard]] const std::optional<QDateTime> &lastCheckedAt() const { return m_lastCheckedAt; }
    void setEtag(std::optional<QString> etag);
    void setLastVerifiedManifestPubDate(std::optional<QDateTime> at);
    void setConsecutiveSignatureFailures(int count);
    void setLastCheckedAt(std::optional<QDateTime> at);
    [[nodiscard]] QCoro::Task<void> whenWritten() const { return m_file.whenWritten(); }

private:
    void save();

    StateFile m_file;
    std::optional<QString> m_etag;
    std::optional<QDateTime> m_pubDate;
    int m_signatureFailures = 0;
    std::optional<QDateTime> m_lastCheckedAt;
};

// Which sequences failed to install and which one is installed:
// "update_install_state.json".
class UpdateInstallStateStore {
public:
    UpdateInstallStateStore(const QString &directory, AtomicFileWriter &writer);

    [[nodiscard]] const std::optional<qint64> &persistedInstalledSequence() const { return m_installed; }
    [[nodiscard]] std::map<qint64, int> failedInstallAttempts() const { return m_attempts; }
    void setPersistedInstalledSequence(std::optional<qint64> sequence);
    void setFailedInstallAttempts(std::map<qint64, int> attempts);
    [[nodiscard]] QCoro::Task<void> whenWritten() const { return m_file.whenWritten(); }

private:
    void save();

    StateFile m_file;
    std::optional<qint64> m_installed;
    std::map<qint64, int> m_attempts;
};

// The update staged for the next quit: "update_staged_record.json".
struct StagedUpdateRecord {
    QString version;
    qint64 sequence = 0;
    QString artifactUrl;
    QString artifactSha256;
    qint64 artifactSize = 0;
    QString readyDirectoryPath;
    QString stagedArtifactFilePath;
    // The unpacked tree's digest (treeSha256), checked again at quit; empty
    // in a record written before it was kept, which then never installs.
    QString readyTreeSha256 = {};

    [[nodiscard]] QString toJson() const;
    // None for a record without every key of its type.
    [[nodiscard]] static std::optional<StagedUpdateRecord> fromJson(const QByteArray &json);
    friend bool operator==(const StagedUpdateRecord &, const StagedUpdateRecord &) = default;
};

class StagedUpdateRecordStore {
public:
    StagedUpdateRecordStore(const QString &directory, AtomicFileWriter &writer);

    // None when absent or unreadable.
    [[nodiscard]] std::optional<StagedUpdateRecord> read() const;
    // Fails with FileWriteFailure when the file could not be written.
    [[nodiscard]] QCoro::Task<void> write(StagedUpdateRecord record);
    void clear();

private:
    QString m_path;
    AtomicFileWriter *m_writer;
};

// Launches of the running build not yet confirmed good:
// "update_boot_attempts.json". One launch counts once however often it asks.
class LaunchBootGuard {
public:
    // pid: this process's, unless a test stands in for another launch.
    LaunchBootGuard(
        const QString &directory, AtomicFileWriter &writer, std::optional<qint64> pid = std::nullopt);

    [[nodiscard]] QCoro::Task<int> recordBootAttempt(qint64 sequence);
    [[nodiscard]] QCoro::Task<void> confirmSuccessfulBoot(qint64 sequence);

private:
    QCoro::Task<void> store(qint64 sequence, int attempts);

    QString m_path;
    AtomicFileWriter *m_writer;
    qint64 m_pid;
};

// A timestamp as the state files write it: UTC with "Z".
[[nodiscard]] QString stateTimestamp(const QDateTime &at);

} // namespace tl::update
