/*
 * Keeps the updater's state in four small JSON files, written through an AtomicFileWriter. The
 * check and install states live in memory: they are loaded once, and each setter queues a save of
 * the whole file through StateFile. The staged record and boot counter are read from disk when
 * needed, and their writes are awaited. A damaged file is logged and treated as having no usable
 * state, so it does not stop the program. Callers that need a queued save on disk must await
 * whenWritten.
 */
#include "tl_update/update_state.h"
#include "tl_update/update_log.h"

#include "json_integer.h"

#include "tl_core/async/async.h"
#include "tl_core/io/atomic_write.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace tl::update {

namespace detail {
// Shared by a StateFile and its running writes, so a write can finish its bookkeeping after the
// StateFile is gone. The idle signal exists exactly while pending is above zero.
struct WriteChain {
    int pending = 0;
    std::shared_ptr<OneShot<void>> idle;
};
} // namespace detail

// A state file that could not be read or removed, named in the log line.
class StateFileError : public std::runtime_error {
public:
    StateFileError()
        : std::runtime_error("state file")
    {
    }
};

namespace {

const QString kCheckFile = QStringLiteral("update_check_state.json");
const QString kInstallFile = QStringLiteral("update_install_state.json");
const QString kStagedFile = QStringLiteral("update_staged_record.json");
const QString kBootFile = QStringLiteral("update_boot_attempts.json");

// Runs on after StateFile::write has returned, so its texts are taken by value. The writer is a
// plain pointer and must outlive the write.
QCoro::Task<void> runWrite(std::shared_ptr<detail::WriteChain> chain, AtomicFileWriter *writer, QString path,
    QString text, QString failureLine)
{
    // A failed write is logged and goes no further, so the countdown below is still reached and
    // waiters are released.
    try {
        auto written = writer->atomicWriteString(path, text);
        co_await written;
    } catch (const std::exception &e) {
        updateLog(failureLine, &e);
    }
    // With three overlapping writes the count goes 3, 2, 1, 0, and only the last one signals. The
    // pointer is emptied before set(), so a waiter that writes again at once gets a new signal
    // that is not wiped out here.
    if (--chain->pending == 0)
        std::exchange(chain->idle, nullptr)->set();
}

// A JSON value's text, for files whose keys keep the order they are written in.
QString jsonText(const QJsonValue &value)
{
    // A QJsonDocument takes an object or array at the top, so a single value is wrapped and the
    // brackets are cut off: ["a"] becomes "a".
    const QByteArray array = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString orderedObject(std::initializer_list<std::pair<const char *, QJsonValue>> members)
{
    // Joined by hand because QJsonObject sorts its keys. Keys go through jsonText too, which
    // quotes and escapes them.
    QStringList parts;
    for (const auto &[key, value] : members)
        parts.append(jsonText(QString::fromLatin1(key)) + QLatin1Char(':') + jsonText(value));
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QStringLiteral("}\n");
}

QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalTime(const std::optional<QDateTime> &at)
{
    return at ? QJsonValue(stateTimestamp(*at)) : QJsonValue(QJsonValue::Null);
}

// The file's object; none when it is absent. Throws StateFileError when
// it cannot be read or is not a JSON object.
std::optional<QJsonObject> readObject(const QString &path)
{
    QFile file(path);
    // An absent file is normal, as on a first run, and is kept apart from one that is present but
    // unusable.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw StateFileError();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        throw StateFileError();
    return document.object();
}

std::optional<QString> textOrNull(const QJsonValue &value)
{
    // A missing member and an explicit null both mean "none". A value of another type throws,
    // which the callers treat as a damaged file.
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        throw StateFileError();
    return value.toString();
}

// A text that is not a timestamp reads as none, without a complaint.
std::optional<QDateTime> timeOrNull(const QJsonValue &value)
{
    const std::optional<QString> text = textOrNull(value);
    if (!text)
        return std::nullopt;
    // Text such as "soon" gives none here, while a number in the same place has already thrown in
    // textOrNull.
    const QDateTime at = QDateTime::fromString(*text, Qt::ISODateWithMs);
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

std::optional<qint64> integerOrNull(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    const std::optional<qint64> number = jsonInteger(value);
    if (!number)
        throw StateFileError();
    return number;
}

} // namespace

QString stateTimestamp(const QDateTime &at)
{
    // Converted to UTC first, so the stored text does not depend on the local time zone: 12:00 at
    // +02:00 ends in "T10:00:00.000Z".
    return at.toUTC().toString(Qt::ISODateWithMs);
}

StateFile::StateFile(QString path, AtomicFileWriter &writer)
    : m_path(std::move(path))
    , m_writer(&writer)
    , m_chain(std::make_shared<detail::WriteChain>())
{
}

StateFile::~StateFile() = default;

void StateFile::write(const QString &text, const QString &failureLine)
{
    // Counted before runWrite starts, because a write may finish without suspending and would then
    // count down from zero. Only the first of several overlapping writes creates the signal.
    if (m_chain->pending++ == 0)
        m_chain->idle = std::make_shared<OneShot<void>>();
    // The result is not checked; if the folder is still missing, the write itself fails and is
    // logged.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    (void)runWrite(m_chain, m_writer, m_path, text, failureLine);
}

QCoro::Task<void> StateFile::whenWritten() const
{
    // The local copy keeps the signal alive after runWrite has let go of it. With nothing pending
    // the call finishes at once, and writes added during the wait are waited for too.
    if (const std::shared_ptr<OneShot<void>> idle = m_chain->idle)
        co_await idle->wait();
}

UpdateCheckStateStore::UpdateCheckStateStore(const QString &directory, AtomicFileWriter &writer)
    : m_file(QDir(directory).filePath(kCheckFile), writer)
{
    try {
        const std::optional<QJsonObject> object = readObject(m_file.path());
        // No file leaves the members at their defaults.
        if (!object)
            return;
        m_etag = textOrNull(object->value(QLatin1String("etag")));
        m_lastCheckedAt = timeOrNull(object->value(QLatin1String("lastCheckedAt")));
        m_pubDate = timeOrNull(object->value(QLatin1String("lastVerifiedManifestPubDate")));
        // A missing counter reads as 0.
        m_signatureFailures
            = int(integerOrNull(object->value(QLatin1String("consecutiveSignatureFailures"))).value_or(0));
    } catch (const StateFileError &e) {
        updateLog(QStringLiteral("the update check-state file is unreadable (starting fresh)"), &e);
    }
}

void UpdateCheckStateStore::setEtag(std::optional<QString> etag)
{
    // Memory changes at once while the save is only queued, so readers see the new value before it
    // is on disk. The other setters work the same way.
    m_etag = std::move(etag);
    save();
}

void UpdateCheckStateStore::setLastVerifiedManifestPubDate(std::optional<QDateTime> at)
{
    m_pubDate = std::move(at);
    save();
}

void UpdateCheckStateStore::setConsecutiveSignatureFailures(int count)
{
    m_signatureFailures = count;
    save();
}

void UpdateCheckStateStore::setLastCheckedAt(std::optional<QDateTime> at)
{
    m_lastCheckedAt = std::move(at);
    save();
}

void UpdateCheckStateStore::save()
{
    // The whole state is written each time, with null for a value that is not set.
    m_file.write(orderedObject({{"etag", optionalText(m_etag)},
                     {"lastVerifiedManifestPubDate", optionalTime(m_pubDate)},
                     {"consecutiveSignatureFailures", m_signatureFailures},
                     {"lastCheckedAt", optionalTime(m_lastCheckedAt)}}),
        QStringLiteral("could not write the update check-state file"));
}

UpdateInstallStateStore::UpdateInstallStateStore(const QString &directory, AtomicFileWriter &writer)
    : m_file(QDir(directory).filePath(kInstallFile), writer)
{
    try {
        const std::optional<QJsonObject> object = readObject(m_file.path());
        if (!object)
            return;
        m_installed = integerOrNull(object->value(QLatin1String("persistedInstalledSequence")));
        const QJsonValue attempts = object->value(QLatin1String("failedInstallAttempts"));
        // Without this member the installed sequence read above still stands, and the attempts
        // stay empty.
        if (attempts.isNull() || attempts.isUndefined())
            return;
        if (!attempts.isObject())
            throw StateFileError();
        // Gathered aside and moved into place only when every entry was readable, so a bad entry
        // cannot leave half a map behind.
        std::map<qint64, int> read;
        const QJsonObject members = attempts.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            bool ok = false;
            // JSON keys are text, so the sequence is parsed back from it: {"42": 2} means two
            // failed attempts for sequence 42.
            const qint64 sequence = it.key().toLongLong(&ok);
            const std::optional<qint64> count = jsonInteger(it.value());
            if (!ok || !count)
                throw StateFileError();
            read[sequence] = int(*count);
        }
        m_attempts = std::move(read);
    } catch (const StateFileError &e) {
        updateLog(QStringLiteral("the update state file is unreadable (starting fresh)"), &e);
    }
}

void UpdateInstallStateStore::setPersistedInstalledSequence(std::optional<qint64> sequence)
{
    m_installed = sequence;
    save();
}

void UpdateInstallStateStore::setFailedInstallAttempts(std::map<qint64, int> attempts)
{
    m_attempts = std::move(attempts);
    save();
}

void UpdateInstallStateStore::save()
{
    QStringList members;
    // The map is ordered by number, so 9 comes before 10, where sorting by text would reverse
    // them.
    for (const auto &[sequence, count] : m_attempts)
        members.append(jsonText(QString::number(sequence)) + QLatin1Char(':') + QString::number(count));
    const QString installed = m_installed ? QString::number(*m_installed) : QStringLiteral("null");
    // Both placeholders are filled in one call. With 41 installed and two failures of 42, the line
    // is {"persistedInstalledSequence":41,"failedInstallAttempts":{"42":2}}.
    m_file.write(QStringLiteral("{\"persistedInstalledSequence\":%1,\"failedInstallAttempts\":{%2}}\n")
                     .arg(installed, members.join(QLatin1Char(','))),
        QStringLiteral("could not write the update state file"));
}

QString StagedUpdateRecord::toJson() const
{
    // These key names must match those in fromJson, or a record written here would not be read
    // back.
    return orderedObject({{"version", version}, {"sequence", sequence}, {"artifactUrl", artifactUrl},
        {"artifactSha256", artifactSha256}, {"artifactSize", artifactSize},
        {"readyDirectoryPath", readyDirectoryPath}, {"stagedArtifactFilePath", stagedArtifactFilePath},
        {"readyTreeSha256", readyTreeSha256}});
}

std::optional<StagedUpdateRecord> StagedUpdateRecord::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    StagedUpdateRecord record;
    // All five texts are required; one that is missing or is not a string rejects the whole
    // record.
    for (const auto &[key, field] :
        {std::pair {"version", &record.version}, {"artifactUrl", &record.artifactUrl},
            {"artifactSha256", &record.artifactSha256}, {"readyDirectoryPath", &record.readyDirectoryPath},
            {"stagedArtifactFilePath", &record.stagedArtifactFilePath}}) {
        const QJsonValue value = o.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    const std::optional<qint64> sequence = jsonInteger(o.value(QLatin1String("sequence")));
    const std::optional<qint64> size = jsonInteger(o.value(QLatin1String("artifactSize")));
    if (!sequence || !size)
        return std::nullopt;
    record.sequence = *sequence;
    record.artifactSize = *size;
    // The tree digest may be missing and then becomes an empty text. The record still loads, but
    // attemptInstallOnQuit will not install it.
    record.readyTreeSha256 = o.value(QLatin1String("readyTreeSha256")).toString();
    return record;
}

StagedUpdateRecordStore::StagedUpdateRecordStore(const QString &directory, AtomicFileWriter &writer)
    : m_path(QDir(directory).filePath(kStagedFile))
    , m_writer(&writer)
{
}

std::optional<StagedUpdateRecord> StagedUpdateRecordStore::read() const
{
    QFile file(m_path);
    if (!file.exists())
        return std::nullopt;
    // A file that cannot be opened gives empty bytes, which fail the object test below and are
    // reported as unreadable.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!QJsonDocument::fromJson(bytes).isObject()) {
        const StateFileError error;
        updateLog(QStringLiteral("the staged-update record is unreadable (treated as none)"), &error);
        return std::nullopt;
    }
    // The bytes are parsed a second time here, which lets the log tell broken JSON from a wrong
    // field.
    std::optional<StagedUpdateRecord> record = StagedUpdateRecord::fromJson(bytes);
    if (!record)
        updateLog(QStringLiteral("the staged-update record has a malformed field (treated as none)"));
    return record;
}

// Unlike the queued saves, a failure here is not caught, so stage() fails if its record cannot be
// stored.
QCoro::Task<void> StagedUpdateRecordStore::write(StagedUpdateRecord record)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    auto written = m_writer->atomicWriteString(m_path, record.toJson());
    co_await written;
}

void StagedUpdateRecordStore::clear()
{
    QFile file(m_path);
    // A missing file is no failure. One that cannot be deleted is only logged, and the next read
    // will find the record again.
    if (file.exists() && !file.remove()) {
        const StateFileError error;
        updateLog(QStringLiteral("could not delete the staged-update record"), &error);
    }
}

LaunchBootGuard::LaunchBootGuard(
    const QString &directory, AtomicFileWriter &writer, std::optional<qint64> pid)
    : m_path(QDir(directory).filePath(kBootFile))
    , m_writer(&writer)
    , m_pid(pid.value_or(QCoreApplication::applicationPid()))
{
}

// Counts launches of one sequence that have not been confirmed, and returns the count including
// this launch.
QCoro::Task<int> LaunchBootGuard::recordBootAttempt(qint64 sequence)
{
    qint64 storedSequence = -1;
    int storedAttempts = 0;
    std::optional<qint64> storedPid;
    try {
        if (const std::optional<QJsonObject> object = readObject(m_path)) {
            storedSequence = integerOrNull(object->value(QLatin1String("sequence"))).value_or(-1);
            storedAttempts = int(integerOrNull(object->value(QLatin1String("attempts"))).value_or(0));
            storedPid = integerOrNull(object->value(QLatin1String("pid")));
        }
    } catch (const StateFileError &e) {
        updateLog(QStringLiteral("the boot-attempt counter is unreadable (reset)"), &e);
        // All three are reset because the sequence may already have been read when a later member
        // threw.
        storedSequence = -1;
        storedAttempts = 0;
        storedPid.reset();
    }
    // The same process asking again for the same sequence is one launch, so nothing is added or
    // written.
    if (storedSequence == sequence && storedPid == m_pid)
        co_return storedAttempts;
    // With sequence 7 stored at 2 attempts, another launch of 7 gives 3, while a first launch of 8
    // starts again at 1.
    const int attempts = storedSequence == sequence ? storedAttempts + 1 : 1;
    // A failed write is logged inside store, so the count is still returned and the rollback
    // decision can be made.
    co_await store(sequence, attempts);
    co_return attempts;
}

QCoro::Task<void> LaunchBootGuard::confirmSuccessfulBoot(qint64 sequence)
{
    // The entry stays with a count of 0, so the next launch of this sequence counts as 1.
    co_await store(sequence, 0);
}

QCoro::Task<void> LaunchBootGuard::store(qint64 sequence, int attempts)
{
    // Nothing is passed on to the caller: losing one count is preferred to stopping the boot.
    try {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        auto written = m_writer->atomicWriteString(
            m_path, orderedObject({{"sequence", sequence}, {"attempts", attempts}, {"pid", m_pid}}));
        co_await written;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("could not write the boot-attempt counter"), &e);
    }
}

} // namespace tl::update
