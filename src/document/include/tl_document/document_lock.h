#pragma once

#include "tl_core/failure.h"

#include <QString>

#include <optional>
#include <span>

namespace tl::document {

// Another process holds the document. `heldByHost` names the other computer
// when the holder runs elsewhere; `livenessUnknown` says that the holder's
// process could not be checked, so the user may choose to open it anyway.
class DocumentLockedFailure : public Failure {
public:
    DocumentLockedFailure(QString path, std::optional<QString> heldByHost, bool livenessUnknown);
    [[nodiscard]] const QString &path() const noexcept { return m_path; }
    [[nodiscard]] const std::optional<QString> &heldByHost() const noexcept { return m_heldByHost; }
    [[nodiscard]] bool livenessUnknown() const noexcept { return m_livenessUnknown; }
    // For the log: the path and what the lock row said.
    [[nodiscard]] QString detail() const;

private:
    QString m_path;
    std::optional<QString> m_heldByHost;
    bool m_livenessUnknown;
};

// The record, inside a document file, of the process that has it open.
class DocumentLock {
public:
    // Drops the row (id 0) when the file exists; a missing table, a wrong key
    // or a busy file leave it for the next open's liveness check. Never fails.
    static void release(const QString &path, std::span<const unsigned char> key = {}) noexcept;
};

} // namespace tl::document
