#include "tl_document/document_lock.h"

#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace tl::document {
namespace {
Q_LOGGING_CATEGORY(lcLock, "DocumentLock")
}

namespace {
QString lockedSentence(const std::optional<QString> &host, bool livenessUnknown)
{
    const AppLocalizationsEn words;
    if (host)
        return words.documentLockedOnHost(*host);
    if (livenessUnknown)
        return words.documentLockedUnknown();
    return words.documentLockedHere();
}
} // namespace

DocumentLockedFailure::DocumentLockedFailure(
    QString path, std::optional<QString> heldByHost, bool livenessUnknown)
    : Failure(FailureReason::io, lockedSentence(heldByHost, livenessUnknown))
    , m_path(std::move(path))
    , m_heldByHost(std::move(heldByHost))
    , m_livenessUnknown(livenessUnknown)
{
}

QString DocumentLockedFailure::detail() const
{
    return QStringLiteral("DocumentLockedFailure(%1, heldByHost: %2, livenessUnknown: %3)")
        .arg(m_path, m_heldByHost.value_or(QStringLiteral("null")),
            m_livenessUnknown ? QStringLiteral("true") : QStringLiteral("false"));
}

void DocumentLock::release(const QString &path, std::span<const unsigned char> key) noexcept
{
    try {
        if (!QFileInfo::exists(path))
            return;
        // The key goes to the engine from guarded memory; a key that is not
        // 32 bytes is refused before any statement runs.
        db::Connection connection(
            path, {.mode = db::OpenMode::readWrite, .key = key, .cacheSizeKiB = std::nullopt});
        db::applyUntrustedFilePrecautions(connection);
        connection.exec("DELETE FROM _tl_document_lock WHERE id = 0");
    } catch (const std::exception &e) {
        qCDebug(lcLock) << "lock row left in place:" << e.what();
    } catch (...) {
    }
}

} // namespace tl::document
