/*
 * Both factories run ensureSodium() before handing out a Sodium, so functions that take one can
 * call libsodium directly; the flag selects the minimal key-derivation cost, and randomBytes draws
 * from libsodium's generator.
 */
#include "tl_crypto_local/sodium_handle.h"

#include "tl_core/crypto/sodium.h"

#include <sodium.h>

namespace tl::crypto {

Sodium Sodium::load()
{
    ensureSodium();
    return Sodium(false);
}

Sodium Sodium::loadWithMinimalKdfCostForTests()
{
    ensureSodium();
    return Sodium(true);
}

void Sodium::randomBytes(std::span<unsigned char> out) const
{
    randombytes_buf(out.data(), out.size());
}

QByteArray Sodium::randomBytes(int count) const
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return bytes;
}

} // namespace tl::crypto
