// The recovery code's enrolment (three Argon2id derivations at 512 MiB and
// four passes, each on a worker) against three raw crypto_pwhash calls with
// the same parameters, with the worst lateness of a 10 ms timer on this
// thread meanwhile; and a wrong code refused. The escrows are kept in
// memory, so the figures are the service's own work.
//   build-rel/bench/recovery_code_bench [rounds]
#include "memory_escrow.h"
#include "paired_rounds.h"
#include "tl_cloud/key_escrow.h"
#include "tl_cloud/recovery_code_codec.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/account_escrow_service.h"
#include "tl_sync_ring/key_stores.h"

#include <QCoreApplication>

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::sync;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");

// Fills the secret buffer in place, so the key never sits in a plain array first. It needs
// sodium_init to have succeeded, which main sees to before the first call.
SecretBytes randomKey()
{
    SecretBytes key = SecretBytes::zeroed(32);
    randombytes_buf(key.writableData(), key.size());
    return key;
}

// The code is shown and goes; the round keeps only whether there was one.
QCoro::Task<bool> enrolOnce(AccountEscrowService &service, const EscrowEnrolmentRequest &request)
{
    // Both parameters are references used across a suspension, so the caller must keep the service
    // and the request alive until the task ends. The rounds below do so by waiting for it within
    // their own scope.
    auto enrolling = service.ensureRecoveryCodeEnrolled(request);
    const std::optional<SecretBytes> code = co_await std::move(enrolling);
    co_return code.has_value();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A negative result is the only failure; 1 means the library was initialised already.
    if (sodium_init() < 0)
        return 1;
    // Text that is not a number reads as 0 and is raised to 3, as 1 or 2 would be; 5 stays 5.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
    const cloud::Argon2idParams params
        = *cloud::escrowKdfParams(cloud::KeyEscrowBlob::currentKdfParamsVersion);
    ManualClock clock;

    LatenessProbe lateness;

    std::vector<double> enrolled, bare;
    // Outlives the rounds, so the wrong codes further down meet escrows a real enrolment made.
    MemoryEscrow lastEscrow;
    // Round 0 is a warm-up whose times are dropped: 3 rounds asked for means four run and three
    // counted.
    for (int round = 0; round < rounds + 1; ++round) {
        MemoryEscrow escrow;
        AccountEscrowService service(escrow, clock);
        const SecretBytes account = randomKey(), cabinet = randomKey(), anchor = randomKey();
        const EscrowEnrolmentRequest request {.userUid = kUid,
            .accountKeyVersion = 1,
            .accountSecret = account,
            .cabinetKey = cabinet,
            .cabinetVersion = 1,
            .anchorKey = anchor,
            .anchorVersion = 1};
        // The lateness probe runs around this side alone. The raw derivations block this thread
        // and would hold its timer up themselves.
        const auto enrolTimed = [&] {
            lateness.start();
            const double ms = millisOf([&] {
                // Ending the run here keeps an enrolment that gave no code from passing as a quick
                // one.
                if (!awaited(enrolOnce(service, request)))
                    std::abort();
            });
            lateness.stop();
            return ms;
        };
        // One random code and a fresh salt for each of the three derivations, run one after
        // another on this thread.
        const auto rawTimed = [&] {
            return millisOf([&] {
                unsigned char out[32];
                unsigned char salt[crypto_pwhash_SALTBYTES];
                unsigned char code[32];
                randombytes_buf(code, sizeof code);
                for (int i = 0; i < 3; ++i) {
                    randombytes_buf(salt, sizeof salt);
                    if (crypto_pwhash(out, sizeof out, reinterpret_cast<const char *>(code), sizeof code,
                            salt, params.opsLimit, params.memLimit, crypto_pwhash_ALG_ARGON2ID13)
                        != 0)
                        std::abort();
                }
                sodium_memzero(code, sizeof code);
                sodium_memzero(out, sizeof out);
            });
        };
        // Each goes first in every other round.
        double enrol = 0;
        double raw = 0;
        // With three counted rounds, the raw side leads in 1 and 3 and the enrolment in 2.
        if (round % 2 == 0) {
            enrol = enrolTimed();
            raw = rawTimed();
        } else {
            raw = rawTimed();
            enrol = enrolTimed();
        }
        if (round >= 1) {
            enrolled.push_back(enrol);
            bare.push_back(raw);
        }
        // Overwritten every round, so the last round's escrows remain.
        lastEscrow.recoveryEscrows = escrow.recoveryEscrows;
    }

    const double idleLateMs = lateness.idleWorstMs();
    const double worstLateMs = lateness.worstMs();

    // A wrong code: the MAC refuses it before any derivation.
    AccountEscrowService service(lastEscrow, clock);
    MemoryCredentialStore credentials;
    SystemSecureKeyValueStore store({.store = credentials,
        .service = QStringLiteral("tillora-atelio.sync"),
        .listedPrefixes = {QStringLiteral("tl_sync.")}});
    AccountKeyStore keys(store);
    std::vector<double> refused;
    for (int round = 0; round < 31; ++round) {
        // Encoded outside the timed call, and by the real encoder, so the code is well formed and
        // simply not the enrolled one.
        const QString wrong = cloud::encodeRecoveryCode(randomKey().bytes());
        refused.push_back(millisOf([&] {
            const AccountPrivkeyRecoveryResult result
                = awaited(service.restoreAccountPrivkeyViaRecoveryCode(wrong, keys, kUid));
            // A restore that succeeds, or is refused for another reason, aborts: the median covers
            // wrongCode refusals only.
            const auto *q = std::get_if<AccountPrivkeyRecoveryQuarantined>(&result);
            if (!q || q->refusal != RecoveryRefusal::wrongCode)
                std::abort();
        }));
    }

    printHeader();
    printRow("recovery enrolment, 3 Argon2id (service / raw crypto_pwhash)", figuresOf(enrolled),
        figuresOf(bare), 1.1);
    std::printf("%-58s %16.1f ms  ≤ 50  %s\n", "UI thread, worst lateness of a 10 ms timer", worstLateMs,
        worstLateMs <= 50 ? "met" : "MISSED");
    std::printf("%-58s %16.1f ms\n", "the same timer, idle for 10 s (the machine's share)", idleLateMs);
    const double refusedMs = figuresOf(refused).median;
    std::printf("%-58s %16.3f ms  ≤ 5  %s\n", "wrong code refused (median of 31)", refusedMs,
        refusedMs <= 5 ? "met" : "MISSED");
    // A missed limit shows in the printed lines only; the exit status stays 0.
    return 0;
}
