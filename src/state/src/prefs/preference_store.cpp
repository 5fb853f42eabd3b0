/*
 * Keeps a single string preference per JSON file inside the support folder. Loading turns a
 * missing, blank or unsuitable file into nullopt, and moves a file that is not JSON aside so that
 * a later save does not replace it. Saving goes through the shared atomic writer and logs failures
 * instead of passing them on, so a caller cannot tell from save whether the value was kept.
 */
#include "tl_state/prefs/preference_store.h"

#include "tl_core/io/atomic_write.h"
#include "tl_store/document_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl {

Q_LOGGING_CATEGORY(lcPreferenceFile, "PreferenceFile")

namespace {

// Qt reads only objects and arrays at the top; a lone number or string is
// still JSON, just not a preference.
bool isJsonScalar(const QByteArray &bytes)
{
    // Inside brackets a lone value becomes an array that Qt can parse: 5 turns into [5].
    QJsonParseError error;
    (void)QJsonDocument::fromJson('[' + bytes + ']', &error);
    return error.error == QJsonParseError::NoError;
}

// The first free name among file + ".unreadable", ".unreadable-2",
// ".unreadable-3", ...: each file kept aside keeps its own.
QString freeAsideName(const QString &file)
{
    const QString first = file + PreferenceFile::unreadableSuffix;
    QString name = first;
    // Numbering starts at 2 because the plain suffix counts as the first name.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = first + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

SupportFolder::SupportFolder(QString base)
    : m_path(QDir(base).filePath(QStringLiteral("Tillora")))
{
}

SupportFolder SupportFolder::forCurrentUser()
{
    return SupportFolder(db::applicationSupportDirectory());
}

// Creates the folder, with its parents, on every call and throws if that fails. Use it for
// writing.
QString SupportFolder::path() const
{
    if (!QDir().mkpath(m_path))
        throw FileWriteFailure(QStringLiteral("the support folder cannot be made"));
    return m_path;
}

QString SupportFolder::filePath(const QString &fileName) const
{
    return QDir(path()).filePath(fileName);
}

// Builds the path without creating the folder, so that looking for a preference leaves no trace on
// disk.
QString SupportFolder::readPath(const QString &fileName) const
{
    return QDir(m_path).filePath(fileName);
}

PreferenceFile::PreferenceFile(
    const SupportFolder &folder, AtomicFileWriter &writer, QString fileName, QString key)
    : m_folder(folder)
    , m_writer(writer)
    , m_fileName(std::move(fileName))
    , m_key(std::move(key))
{
}

QCoro::Task<std::optional<QString>> PreferenceFile::load() const
{
    try {
        const QString file = m_folder.readPath(m_fileName);
        QFile in(file);
        if (!in.exists() || !in.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        const QByteArray bytes = in.readAll();
        // Closed before the rename below, since Windows refuses to rename a file that is still
        // open.
        in.close();
        if (bytes.trimmed().isEmpty())
            co_return std::nullopt;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError && !isJsonScalar(bytes)) {
            if (!QFile::rename(file, freeAsideName(file)))
                qCDebug(lcPreferenceFile) << "PreferenceFile: an unreadable file could not be moved aside";
            co_return std::nullopt;
        }
        // Valid JSON of another shape, such as an array or a lone number, counts as no value but
        // stays where it is.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            co_return std::nullopt;
        const QJsonValue member = document.object().value(m_key);
        if (!member.isString())
            co_return std::nullopt;
        co_return member.toString();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Writes a new object holding just this key, so anything else in the file is dropped. The file
// name should therefore not be shared between keys.
QCoro::Task<void> PreferenceFile::save(QString value) const
{
    try {
        QJsonObject object;
        object.insert(m_key, value);
        const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        // path() is evaluated inside the try, so a folder that cannot be made is logged like a
        // failed write.
        auto write = m_writer.atomicWriteString(path(), text);
        co_await write;
    } catch (const FileWriteFailure &failure) {
        qCDebug(lcPreferenceFile) << "PreferenceFile: not saved:" << failure.detail();
    } catch (const std::exception &) {
        qCDebug(lcPreferenceFile) << "PreferenceFile: not saved";
    }
}

} // namespace tl
