// Reads of one entry through the device's shared sync store (with its
// interrupted-wipe hook) against the same number of bare credential-store
// reads, on the operating system's store. Run it on a keyring of its own:
//   src/app/tests/with_private_keyring.sh build-rel/bench/sync_store_bench [rounds]
#include "tl_app/keychain_credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/sync_identity_wipe.h"

#include "paired_rounds.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

using namespace tl;
using namespace tl::bench;

namespace {

// The printed row spells this number out, so the two have to change together.
constexpr int readCount = 1'000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Stops before the credential store is touched, so a run without its own keyring leaves no
    // entry in the user's.
    if (!qEnvironmentVariableIsSet("TL_PRIVATE_KEYRING")) {
        std::fprintf(stderr, "run under src/app/tests/with_private_keyring.sh: no keyring of its own\n");
        return 2;
    }
    // Fewer than three rounds are raised to three; no argument gives nine.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    KeychainCredentialStore keychain(std::chrono::seconds(20));
    const QString service = QStringLiteral("tillora-atelio.sync-bench");
    const QString key = QStringLiteral("tl_sync.account_public_key.bench-user");
    // Built over the same keychain and service name as the bare reads, so both loops ask for the
    // same entry.
    SystemSecureKeyValueStore store(
        {.store = keychain, .service = service, .listedPrefixes = {QString(sync::syncKeyPrefix)}});
    // Made before the first read, so the sync store's reads are timed with the wipe's hook in
    // place.
    sync::SyncIdentityWipe wipe(store);
    // The entry has to exist before the rounds, or both loops would time a miss.
    awaited([&]() -> QCoro::Task<bool> {
        co_await store.write(key, QStringLiteral("MCowBQYDK2VuAyEAq0bench0public0key0bytes0base64="));
        co_return true;
    }());

    std::vector<double> hooked;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(millisOf([&] {
            for (int i = 0; i < readCount; ++i)
                (void)awaited(keychain.read(service, key));
        }));
        hooked.push_back(millisOf([&] {
            for (int i = 0; i < readCount; ++i)
                (void)awaited(store.read(key));
        }));
    }
    printHeader();
    printRow("1,000 reads of one entry through the sync store", figuresOf(hooked), figuresOf(bare), 1.3);
    // Comes after the figures are printed, so the wipe is in neither row.
    awaited([&]() -> QCoro::Task<bool> {
        co_await wipe.wipe(QString(sync::wipeReasonUserRequested));
        co_return true;
    }());
    return 0;
}
