#pragma once

// An account's escrow documents held in memory for the benches: the escrow
// public key, each device's delivery of the account key and the
// recovery-code escrows. Any other call is a bench's mistake and throws.

#include "tl_sync_transport/escrow_transport.h"

#include <QHash>

#include <stdexcept>

namespace tl::bench {

struct MemoryEscrow final : sync::AccountEscrowTransport {
    sync::AccountEscrowPublicKeyWire root;
    QHash<QString, sync::WrappedAccountPrivkeyWire> deliveries;
    QHash<int, QList<sync::RecoveryEscrowWire>> recoveryEscrows;

    [[noreturn]] static void unused() { throw std::logic_error("MemoryEscrow: not served from memory"); }

    QCoro::Task<std::optional<sync::AccountEscrowPublicKeyWire>> probeNewestEscrowPublicKey(QString) override
    {
        unused();
    }
    // Copies first: GCC moves from a member named in co_return.
    QCoro::Task<std::optional<sync::AccountEscrowPublicKeyWire>> fetchEscrowPublicKeyAtVersion(
        QString, qint64) override
    {
        std::optional<sync::AccountEscrowPublicKeyWire> copy = root;
        co_return copy;
    }
    QCoro::Task<std::optional<sync::WrappedAccountPrivkeyWire>> fetchWrappedAccountPrivkeyAtVersion(
        QString, qint64, QString deviceId) override
    {
        co_return deliveries.value(deviceId);
    }
    QCoro::Task<std::optional<sync::AccountDekEscrowWire>> fetchDekEscrowAtVersion(
        QString, qint64, QString) override
    {
        unused();
    }
    QCoro::Task<void> createRecoveryEscrows(
        QString, QList<sync::RecoveryEscrowToCreate> created, qint64 createdAtMillis) override
    {
        for (const sync::RecoveryEscrowToCreate &e : created)
            recoveryEscrows[int(e.kind)].append({e.blob, false, e.documentId, createdAtMillis});
        co_return;
    }
    QCoro::Task<QList<sync::RecoveryEscrowWire>> fetchRecoveryEscrowsNewestFirst(
        QString, sync::RecoveryEscrowKind kind) override
    {
        QList<sync::RecoveryEscrowWire> copy = recoveryEscrows.value(int(kind));
        co_return copy;
    }
    QCoro::Task<bool> markRecoveryEscrowsUsedIfNotAlready(QString, QList<sync::RecoveryEscrowRef>) override
    {
        unused();
    }
};

} // namespace tl::bench
