#pragma once

#include <QByteArray>

#include <span>

namespace tl::crypto {

// libsodium, initialised; every key container and encryption step takes it.
// A plain value: copies share the one process-wide library.
class Sodium {
public:
    // Key derivations at the memory each stored parameter version names.
    // Throws a Failure (internal) when libsodium cannot start.
    [[nodiscard]] static Sodium load();
    // Key derivations at libsodium's smallest cost, whatever version a slot
    // names; the versions written stay the real ones, so what it writes opens
    // only through another such handle. For tests alone: a real derivation
    // takes seconds and 512 MiB.
    [[nodiscard]] static Sodium loadWithMinimalKdfCostForTests();

    [[nodiscard]] bool minimalKdfCost() const noexcept { return m_minimalKdfCost; }
    void randomBytes(std::span<unsigned char> out) const;
    // For salts, nonces and ids, which are not secret.
    [[nodiscard]] QByteArray randomBytes(int count) const;

private:
    explicit Sodium(bool minimalKdfCost) noexcept
        : m_minimalKdfCost(minimalKdfCost)
    {
    }
    bool m_minimalKdfCost;
};

// The handle with the real costs.
[[nodiscard]] inline Sodium loadSodium()
{
    return Sodium::load();
}

} // namespace tl::crypto
