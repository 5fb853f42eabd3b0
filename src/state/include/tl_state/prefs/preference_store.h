#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tl {

class AtomicFileWriter;

// The per-user folder of the preference files: "Tillora" under the given
// base (the platform's application-data folder in the application, a
// temporary folder in tests), made with its parents on first use.
class SupportFolder {
public:
    explicit SupportFolder(QString base);
    // The platform's per-user application-data folder as base.
    [[nodiscard]] static SupportFolder forCurrentUser();

    // The folder, made when missing; FileWriteFailure when it cannot be made.
    [[nodiscard]] QString path() const;
    [[nodiscard]] QString filePath(const QString &fileName) const;
    // Where a file of the folder is read from: a missing folder holds none,
    // so nothing is made.
    [[nodiscard]] QString readPath(const QString &fileName) const;

private:
    QString m_path;
};

// One preference file: a JSON object with one string member, written whole
// through the atomic writer and read leniently: a missing, empty or
// unusable file reads as nothing stored. A file that is not JSON at all is
// moved aside (name + ".unreadable", then ".unreadable-2", ... when that is
// taken) so no later save or later unreadable file destroys what may be
// recovered from it.
class PreferenceFile {
public:
    PreferenceFile(const SupportFolder &folder, AtomicFileWriter &writer, QString fileName, QString key);

    // The stored text, or none. Never fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> load() const;
    // Never fails: a write that fails leaves the previous content.
    [[nodiscard]] QCoro::Task<void> save(QString text) const;

    [[nodiscard]] QString path() const { return m_folder.filePath(m_fileName); }
    static inline const QString unreadableSuffix = QStringLiteral(".unreadable");

private:
    const SupportFolder &m_folder;
    AtomicFileWriter &m_writer;
    QString m_fileName;
    QString m_key;
};

// A stored preference of type V. The file stores are the application's;
// another store can stand in (tests, the boot sequence).
template<class V> class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // None when nothing usable is stored. Never fails.
    [[nodiscard]] virtual QCoro::Task<std::optional<V>> load() = 0;
    // Never fails; a failed save leaves the file as it was.
    [[nodiscard]] virtual QCoro::Task<void> save(V value) = 0;
};

// How V is written and read: code(value) and decode(text) (none when the
// text names no value), and the file and member it lives in.
template<class V> struct PreferenceCodec;

template<class V> class FilePreferenceStore final : public PreferenceStore<V> {
public:
    FilePreferenceStore(const SupportFolder &folder, AtomicFileWriter &writer)
        : m_file(folder, writer, PreferenceCodec<V>::fileName(), PreferenceCodec<V>::key())
    {
    }
    [[nodiscard]] QCoro::Task<std::optional<V>> load() override
    {
        const auto text = co_await m_file.load();
        if (!text)
            co_return std::nullopt;
        co_return PreferenceCodec<V>::decode(*text);
    }
    [[nodiscard]] QCoro::Task<void> save(V value) override
    {
        return m_file.save(PreferenceCodec<V>::code(value));
    }
    [[nodiscard]] QString path() const { return m_file.path(); }

private:
    PreferenceFile m_file;
};

} // namespace tl
