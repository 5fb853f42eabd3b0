#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace tl {

// Secrets of the user kept outside every document: the operating system's
// credential store where one answers. Failures throw; a missing entry reads
// as none. Values never reach a log or a failure's detail.
class SecureKeyValueStore {
public:
    enum class Kind { systemStore, protectedFile, memory };

    virtual ~SecureKeyValueStore() = default;
    [[nodiscard]] virtual Kind kind() const = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<void> write(QString key, QString value) = 0;
    [[nodiscard]] virtual QCoro::Task<void> remove(QString key) = 0;
};

// For the tests and for a run that must keep nothing.
class MemoryKeyValueStore final : public SecureKeyValueStore {
public:
    [[nodiscard]] Kind kind() const override { return Kind::memory; }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    [[nodiscard]] const QHash<QString, QString> &entries() const { return m_entries; }
    // The next calls fail, as a locked or missing credential store does.
    bool failing = false;

private:
    QHash<QString, QString> m_entries;
};

// Where no credential store answers: one JSON file readable by its owner
// alone (0600), written whole and atomically.
class ProtectedFileKeyValueStore final : public SecureKeyValueStore {
public:
    explicit ProtectedFileKeyValueStore(QString path);
    [[nodiscard]] Kind kind() const override { return Kind::protectedFile; }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    [[nodiscard]] QHash<QString, QString> load() const;
    void save(const QHash<QString, QString> &entries) const;
    QString m_path;
};

} // namespace tl
