#pragma once

#include "tl_core/failure.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <span>

namespace tl {
class Clock;
}
namespace tl::db {
class Connection;
}

namespace tl::document {

class ProcessProbe;

// Another process holds the document. `heldByHost` names the other computer
// when the holder runs elsewhere; `livenessUnknown` says that the holder's
// process could not be checked, so the user may choose to open it anyway.
class DocumentLockedFailure : public Failure {
public:
    DocumentLockedFailure(QString path, std::optional<QString> heldByHost, bool livenessUnknown);

    [[nodiscard]] const QString &path() const noexcept { return m_path; }
    [[nodiscard]] const std::optional<QString> &heldByHost() const noexcept { return m_heldByHost; }
    [[nodiscard]] bool livenessUnknown() const noexcept { return m_livenessUnknown; }

private:
    QString m_path;
    std::optional<QString> m_heldByHost;
    bool m_livenessUnknown;
};

// This computer's id for document locks: 32 lower-case hex digits kept in
// ".tl_machine_id" in the application-support folder, made on first use.
// Read once, then kept; absent for the rest of the process when the file
// can be neither read nor written. Thread-safe.
class MachineIdentity {
public:
    explicit MachineIdentity(QString supportDirectory);
    [[nodiscard]] std::optional<QString> id();

private:
    QString m_path;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::optional<QString> m_id;
};

// Told of a claim as it happens: once the claim holds the file's write lock,
// before it writes; and once its row has committed, with a probe that says
// (on the claim's own connection, on the calling thread) whether any other
// connection has committed since the claim took the write lock.
class ClaimWitness {
public:
    virtual ~ClaimWitness() = default;
    virtual void claimHeld() noexcept = 0;
    virtual void claimCommitted(const std::function<bool()> &nothingElseSince) noexcept = 0;
};

// The record, inside a document file, of the process that has it open: one
// row of the table `_tl_document_lock`, on a short connection of the lock's
// own (keyed first when a key is given, then under the untrusted-file
// precautions). Two processes racing for one file are decided inside it, by
// SQLite's write lock.
//
// Blocking (up to the 3 s busy time-out) but thread-safe: the caller may run
// it on a worker. The probe, the clock and the identity outlive the lock.
class DocumentLock {
public:
    static constexpr int busyTimeoutMs = 3000;

    DocumentLock(ProcessProbe &probe, MachineIdentity &machine, Clock &clock);

    // Claims the file for this process, creating an empty file (and its
    // folders) when none exists. Throws DocumentLockedFailure when another
    // live process, or one that cannot be checked (unless
    // `forceIfLivenessUnknown`), or another computer holds it; other failures
    // of the file (a wrong key, not a database) pass on unchanged.
    // `key` is the raw 32-byte key of an encrypted document, empty for a plain one.
    // A witness, when given, is told of the claim (and of nothing when
    // the claim is refused or fails).
    void acquire(const QString &path, std::span<const unsigned char> key = {}, bool forceIfLivenessUnknown = false,
        ClaimWitness *witness = nullptr);
    // Whether another live (or uncheckable) process holds the file. Never fails.
    [[nodiscard]] bool isHeldByAnother(const QString &path, std::span<const unsigned char> key = {}) noexcept;
    // Drops the row (id 0) when the file exists; a missing table, a wrong key
    // or a busy file leave it for the next open's liveness check. Never fails.
    static void release(const QString &path, std::span<const unsigned char> key = {}) noexcept;

private:
    void claim(db::Connection &connection, const QString &path, std::optional<qint64> stalePid,
        const std::optional<QString> &machineId, ClaimWitness *witness);
    [[nodiscard]] bool onOtherComputer(const std::optional<QString> &rowMachine,
        const std::optional<QString> &rowHost, const std::optional<QString> &ownMachine) const;

    ProcessProbe &m_probe;
    MachineIdentity &m_machine;
    Clock &m_clock;
};

} // namespace tl::document
