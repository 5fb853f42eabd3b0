/*
 * Fetches an update artifact into a file, resuming a partial one where the server allows it, and
 * computes the SHA-256 digests that files and unpacked trees are checked against. downloadArtifact
 * picks the starting point and lets FileSink write the body as it arrives. It checks only the
 * final size; the content is for verifyArtifactHash to judge. Hashing runs on a worker and reads
 * in chunks, so large files are never held in memory whole.
 */
#include "tl_update/artifact_download.h"

#include "tl_core/async/job.h"
#include "tl_core/async/worker.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_net/http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace tl::update {

// A null flag means the work cannot be cancelled.
void stopIfCancelled(const CancelFlag &cancel)
{
    if (cancel && cancel->load())
        throw JobCancelledFailure();
}

DownloadSizeMismatch::DownloadSizeMismatch(qint64 expectedBytes, qint64 actualBytes)
    : Failure(FailureReason::invalid, msg::failureRequest(),
        QStringLiteral("expected %1 bytes, got %2").arg(expectedBytes).arg(actualBytes))
    , expected(expectedBytes)
    , actual(actualBytes)
{
}

ArtifactHashMismatch::ArtifactHashMismatch(const QString &expected, const QString &actual)
    : Failure(FailureReason::invalid, msg::failureRequest(),
        QStringLiteral("expected %1, got %2").arg(expected, actual))
{
}

DownloadStatusFailure::DownloadStatusFailure(int status, const QString &address)
    : Failure(FailureReason::server, msg::failureReasonServer(),
        QStringLiteral("unexpected download status %1 for %2").arg(status).arg(address))
{
}

namespace {

// Writes the answer's body to the file once its status says how: from the
// start (200) or after what is there (206 to a range).
class FileSink final : public net::HttpBodySink {
public:
    // Keeps a reference to the file, which must outlive the sink and still be closed when begin
    // runs.
    FileSink(QFile &file, bool resuming, CancelFlag cancel, QString address)
        : m_file(file)
        , m_resuming(resuming)
        , m_cancel(std::move(cancel))
        , m_address(std::move(address))
    {
    }

    void begin(const net::HttpResponse &head) override
    {
        // A server may ignore the range and answer 200 with the whole body; appending that would
        // corrupt the file, so it is truncated and started over. A 206 that was not asked for is
        // refused. The file is opened only after these checks, so an error answer leaves the
        // partial download as it was.
        const bool append = m_resuming && head.status == 206;
        if (head.status != 200 && !append)
            throw DownloadStatusFailure(head.status, m_address);
        const QIODevice::OpenMode mode
            = append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
        if (!m_file.open(mode))
            throw FilePermissionFailure(
                QStringLiteral("cannot open the staged archive: ") + m_file.errorString());
    }

    void write(const QByteArray &chunk) override
    {
        stopIfCancelled(m_cancel);
        if (m_file.write(chunk) != chunk.size())
            throw FilePermissionFailure(
                QStringLiteral("cannot write the staged archive: ") + m_file.errorString());
    }

private:
    QFile &m_file;
    bool m_resuming;
    CancelFlag m_cancel;
    QString m_address;
};

} // namespace

QCoro::Task<void> downloadArtifact(net::HttpClient &http, ManifestArtifact artifact, QString destination,
    CancelFlag cancel, std::chrono::milliseconds readTimeout)
{
    stopIfCancelled(cancel);
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QFile file(destination);
    qint64 resumeFrom = file.exists() ? file.size() : 0;
    // Only a shorter file can be continued. With an artifact of 1000 bytes, 400 on disk lead to
    // "bytes=400-", while 1000 or more are deleted and fetched anew, as no bytes would be left to
    // ask for.
    if (resumeFrom >= artifact.size) {
        file.remove();
        resumeFrom = 0;
    }
    net::HttpRequest request {
        .url = QUrl(artifact.url), .timeout = readTimeout, .connectTimeout = kFeedConnectTimeout};
    if (resumeFrom > 0)
        request.headers.append({"range", "bytes=" + QByteArray::number(resumeFrom) + '-'});
    // The resuming flag must agree with the range header above, since it decides whether a 206 is
    // accepted.
    FileSink sink(file, resumeFrom > 0, cancel, net::loggableAddress(request.url));
    try {
        auto streamed = http.stream(std::move(request), sink); // named: see verifyAndExtractArtifact
        (void)co_await streamed;
    } catch (...) {
        // The partial file is closed but kept, so the next call can resume from it.
        file.close();
        throw;
    }
    file.close();
    // Measured after the close, when buffered bytes have been written out. A file that came out
    // too short stays and can be resumed; one that is too long is deleted by the next call.
    const qint64 actual = QFileInfo(destination).size();
    if (actual != artifact.size)
        throw DownloadSizeMismatch(artifact.size, actual);
}

namespace {

// libcrypto's digest uses the processor's SHA instructions, several times
// the speed of the portable one.
QByteArray sha256Of(const QString &path, QByteArray &chunk)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FilePermissionFailure(QStringLiteral("cannot read a file to hash"));
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FilePermissionFailure(QStringLiteral("cannot hash a file"));
    for (;;) {
        // chunk belongs to the caller and sets the read size; treeSha256 reuses one for all its
        // files.
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw FilePermissionFailure(QStringLiteral("cannot read a file to hash"));
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.constData(), std::size_t(got));
    }
    // The buffer has room for the largest digest libcrypto knows; the final call reports the real
    // length, 32 for SHA-256, and the rest is cut off.
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length);
    return digest.left(int(length));
}

} // namespace

QCoro::Task<QString> fileSha256(QString path)
{
    auto hashed = onWorker([path] {
        QByteArray chunk(1 << 20, '\0');
        return QString::fromLatin1(sha256Of(path, chunk).toHex());
    });
    co_return co_await hashed;
}

// Hashes a listing of the tree: "bin/", a zero byte and a newline for a folder; "bin/app", a zero
// byte, 64 hex digits and a newline for a file. Names, contents and empty folders count,
// permissions and times do not. Staged update records keep this digest, so a change to the format
// makes them stop matching.
QCoro::Task<QString> treeSha256(QString directory)
{
    auto hashed = onWorker([directory] {
        const QDir root(directory);
        if (!root.exists())
            throw FilePermissionFailure(QStringLiteral("the tree to hash is missing"));
        QStringList names;
        QDirIterator walk(directory,
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            // isFile and isDir follow links, so isSymLink has to be asked as well.
            const QFileInfo entry(walk.next());
            // A link could point the installed tree anywhere.
            if (entry.isSymLink() || (!entry.isFile() && !entry.isDir()))
                throw FilePermissionFailure(
                    QStringLiteral("the tree holds something other than files and folders"));
            names.append(
                root.relativeFilePath(entry.filePath()) + (entry.isDir() ? QStringLiteral("/") : QString()));
        }
        // The iterator promises no order, and the digest must not depend on it.
        names.sort();
        QByteArray chunk(1 << 20, '\0');
        QByteArray listing;
        for (const QString &name : std::as_const(names)) {
            listing += name.toUtf8() + '\0';
            if (!name.endsWith(QLatin1Char('/')))
                listing += sha256Of(root.filePath(name), chunk).toHex();
            listing += '\n';
        }
        return QString::fromLatin1(QCryptographicHash::hash(listing, QCryptographicHash::Sha256).toHex());
    });
    co_return co_await hashed;
}

// toHex yields lower-case digits, so expected is lowered first and may come in either case.
QCoro::Task<void> verifyArtifactHash(QString path, QString expected)
{
    auto hashed = fileSha256(path);
    const QString actual = co_await hashed;
    if (actual != expected.toLower())
        throw ArtifactHashMismatch(expected.toLower(), actual);
}

} // namespace tl::update
