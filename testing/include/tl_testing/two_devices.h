#pragma once

// Two computers of one user over one in-process cloud stand-in, for the
// tests of the device ring and of sync between devices. Each device has its
// own credential store held in memory, its own sign-in (the same account),
// its own client of the stand-in and its own keys; they share only the
// cloud and the clock. For binaries that link tl_ring_testing.
#include "tl_core/time/clock.h"

#include <QString>

#include <memory>

namespace tl {
class MemoryCredentialStore;
class SystemSecureKeyValueStore;
} // namespace tl
namespace tl::auth {
class RestAuthService;
}
namespace tl::cloud {
class CloudStoreRestClient;
}
namespace tl::standin {
class CloudStandin;
}
namespace tl::sync {
class AccountKeyStore;
class DeviceEnrollmentService;
class DeviceKeyStore;
class RestAccountEscrowTransport;
class RestDocumentDekLaneTransport;
class RestEnrollmentRingTransport;
} // namespace tl::sync

namespace tl::test_support {

class DeviceWorld {
public:
    ~DeviceWorld();
    DeviceWorld(const DeviceWorld &) = delete;
    DeviceWorld &operator=(const DeviceWorld &) = delete;

    // This device's ring id, made when the world was.
    [[nodiscard]] const QString &deviceId() const;
    [[nodiscard]] MemoryCredentialStore &credentials();
    // The shared store of sync's keys over this device's credentials.
    [[nodiscard]] SystemSecureKeyValueStore &store();
    [[nodiscard]] auth::RestAuthService &auth();
    [[nodiscard]] cloud::CloudStoreRestClient &client();
    [[nodiscard]] sync::RestEnrollmentRingTransport &ring();
    [[nodiscard]] sync::RestAccountEscrowTransport &escrow();
    [[nodiscard]] sync::RestDocumentDekLaneTransport &lanes();
    [[nodiscard]] sync::DeviceKeyStore &deviceKeys();
    [[nodiscard]] sync::AccountKeyStore &accountKeys();
    // Its registry and anchor and cabinet key stores come through it.
    [[nodiscard]] sync::DeviceEnrollmentService &enrollment();
    // A document world of the device (its open document and sync service)
    // belongs here, beside the keys, when a test needs one.

private:
    friend class TwoDevices;
    struct Parts;
    explicit DeviceWorld(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m;
};

class TwoDevices {
public:
    // Starts the stand-in, adds the user and signs both devices in; throws
    // when any of it fails.
    TwoDevices();
    ~TwoDevices();
    TwoDevices(const TwoDevices &) = delete;
    TwoDevices &operator=(const TwoDevices &) = delete;

    [[nodiscard]] standin::CloudStandin &cloud();
    [[nodiscard]] const QString &uid() const;
    // The devices' clock, at the real time when made (ID tokens expire by it).
    [[nodiscard]] ManualClock &clock();
    [[nodiscard]] DeviceWorld &a();
    [[nodiscard]] DeviceWorld &b();

    // The device enrols itself as pending.
    void enrol(DeviceWorld &device);
    // The device founds the ring, as the first device to sync does: it mints
    // the account key (version 1) and stores it, and in one commit writes the
    // escrow public key it signs, its own delivery of the key and its
    // activation. Enrols it first.
    void foundRing(DeviceWorld &founder);
    // The twelve words the device shows.
    [[nodiscard]] QString wordsOf(DeviceWorld &device);

private:
    struct Cloud;
    std::unique_ptr<Cloud> m_cloud;
    std::unique_ptr<DeviceWorld> m_a;
    std::unique_ptr<DeviceWorld> m_b;
};

} // namespace tl::test_support
