#pragma once

#include "tl_core/failure.h"

namespace tl::db {

// Why a document file was not opened, for the caller to branch on.
enum class OpenRefusal {
    notADocument, // not a database, a damaged plain one, or a version no program writes
    needsKey, // an encrypted document opened without a key
    notEncrypted, // a plain document opened with a key
    wrongKey, // the key does not open it (or the encrypted file is damaged)
    readOnly, // the file or its folder cannot be written
    unreadable, // the file cannot be read at all
    newerCopyFailed, // a newer version's document whose copy before the downgrade failed
};

// A document file refused at open, before any of its data was used. The
// sentence comes from the message table; the detail (SQLite's result, the
// file's size) is for the logs and never holds a path or a key.
class DocumentOpenFailure : public Failure {
public:
    explicit DocumentOpenFailure(OpenRefusal refusal, const QString &detail = {});

    [[nodiscard]] OpenRefusal refusal() const noexcept { return m_refusal; }

private:
    OpenRefusal m_refusal;
};

} // namespace tl::db
