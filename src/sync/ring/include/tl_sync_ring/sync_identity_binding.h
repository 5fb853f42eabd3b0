#pragma once

#include "tl_core/enums.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/sync_identity_wipe.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>

#include <optional>

namespace tl::sync {

// This machine's identifier, or none when it cannot be had; never throws.
class PlatformDeviceIdentifierReader {
public:
    virtual ~PlatformDeviceIdentifierReader() = default;
    [[nodiscard]] virtual std::optional<QString> read() = 0;
};

// Linux: the systemd machine id, trimmed and lower-cased.
class MachineIdFileReader final : public PlatformDeviceIdentifierReader {
public:
    explicit MachineIdFileReader(QString path = QStringLiteral("/etc/machine-id"))
        : m_path(std::move(path))
    {
    }
    [[nodiscard]] std::optional<QString> read() override;

private:
    QString m_path;
};

// For the tests: an identifier given, or none.
class FixedDeviceIdentifierReader final : public PlatformDeviceIdentifierReader {
public:
    explicit FixedDeviceIdentifierReader(std::optional<QString> identifier)
        : identifier(std::move(identifier))
    {
    }
    [[nodiscard]] std::optional<QString> read() override { return identifier; }
    std::optional<QString> identifier;
};

// The MachineGuid in what the Windows registry tool printed for it, or none.
[[nodiscard]] std::optional<QString> machineGuidFromRegQuery(QStringView output);

enum class SyncIdentityBindingOutcome {
    matched,
    establishedFirstRun,
    mismatchWiped,
    skippedNonReleaseBuild,
    skippedIdentifierUnavailable,
    // The salt file did not read as a salt: a new one was made and this
    // machine's binding written again, with nothing wiped.
    saltRenewed,
};

} // namespace tl::sync

namespace tl {
template<> struct CodedEnum<sync::SyncIdentityBindingOutcome> {
    using E = sync::SyncIdentityBindingOutcome;
    static constexpr std::string_view name = "SyncIdentityBindingOutcome";
    static constexpr std::array<CodedValue<E>, 6> values {{
        {E::matched, "matched", 0},
        {E::establishedFirstRun, "establishedFirstRun", 1},
        {E::mismatchWiped, "mismatchWiped", 2},
        {E::skippedNonReleaseBuild, "skippedNonReleaseBuild", 3},
        {E::skippedIdentifierUnavailable, "skippedIdentifierUnavailable", 4},
        {E::saltRenewed, "saltRenewed", 5},
    }};
};
} // namespace tl

namespace tl::sync {

struct SyncIdentityBindingResult {
    SyncIdentityBindingOutcome outcome;
    friend bool operator==(const SyncIdentityBindingResult &, const SyncIdentityBindingResult &) = default;
};

// The 32 random bytes of "device_salt" in the support folder, made when the
// file is missing or empty, and made anew (`renewed`) when it holds anything
// but a salt. None when the folder cannot be read or written.
struct DeviceSalt {
    SecretBytes bytes;
    bool renewed = false;
};
[[nodiscard]] std::optional<DeviceSalt> loadDeviceSalt(const QString &supportDirectory);

// base64url (padded, 44 characters) of HMAC-SHA-256 under the salt over the
// binding's label, "|" and the identifier trimmed and lower-cased.
[[nodiscard]] QString syncIdentityBindingDigest(const SecretBytes &salt, QStringView identifier);

struct SyncIdentityBindingCheck {
    QString supportDirectory;
    PlatformDeviceIdentifierReader &identifiers;
    SyncIdentityWipe &wipe;
    SystemSecureKeyValueStore &store;
    // Given where a platform names the running build: any but the release
    // build's skips the check, which could only wipe a shared identity.
    std::optional<QString> applicationId = std::nullopt;
    QString releaseApplicationId = {};
};

// Run once at start: binds the sync identity to this machine, and wipes an
// identity that came from another machine (a restored or migrated profile).
// Never throws: anything unexpected skips the check for this launch, and
// nothing is wiped then.
[[nodiscard]] QCoro::Task<SyncIdentityBindingResult> checkSyncIdentityBinding(SyncIdentityBindingCheck check);

} // namespace tl::sync
