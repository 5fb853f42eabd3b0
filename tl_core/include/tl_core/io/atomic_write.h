#pragma once

#include "tl_core/async/serial_queue.h"
#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tl {

// A small text file could not be written; the file keeps what it held.
class FileWriteFailure : public Failure {
public:
    // The detail says which step failed and the system's reason; no file
    // content.
    explicit FileWriteFailure(const QString &detail);
};

// Writes small text files whole or not at all: the text goes to a temporary
// file in the same folder, is flushed to the disk and then renamed over the
// target, so a crash or power cut leaves either the old or the new content.
// Writes to one path run one after another in call order; a failed write
// does not stop the next one. The path is the chain key exactly as given.
//
// One writer per application, on the UI thread; the folder must exist.
class AtomicFileWriter {
public:
    // Completes when this write is done; fails with FileWriteFailure for this
    // write only.
    [[nodiscard]] QCoro::Task<void> atomicWriteString(const QString &path, const QString &text);
    // True while a write to path is queued or running.
    [[nodiscard]] bool isWriting(const QString &path) const { return m_chains.isBusy(path); }

private:
    SerialQueue<QString> m_chains;
};

// The write itself, without the chain: UTF-8, no byte-order mark.
void writeFileAtomically(const QString &path, const QString &text);

// Removes the temporary files that writes killed before their rename left in
// folder (not its subfolders); how many went. Run at start, before any write.
int sweepLeftoverWrites(const QString &folder);

} // namespace tl
