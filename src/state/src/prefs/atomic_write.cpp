#include "tl_state/prefs/atomic_write.h"

#include <QSaveFile>

namespace tl {

void writeFileAtomically(const QString &path, const QString &text)
{
    // QSaveFile writes beside the target, syncs the data to the disk on
    // commit and only then renames; any failure leaves the target alone.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteFailure(QStringLiteral("open: ") + file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileWriteFailure(QStringLiteral("write: ") + reason);
    }
    if (!file.commit())
        throw FileWriteFailure(QStringLiteral("commit: ") + file.errorString());
}

QCoro::Task<void> AtomicFileWriter::atomicWriteString(const QString &path, const QString &text)
{
    return m_chains.enqueue(path, [path, text]() -> QCoro::Task<void> {
        writeFileAtomically(path, text);
        co_return;
    });
}

} // namespace tl
