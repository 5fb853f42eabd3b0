#pragma once

// What the harnesses share to state their promises. A broken promise throws
// std::logic_error, which escapes as a fault.

#include "tl_cloud/wire_bytes.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>

#include <stdexcept>

namespace tl::fuzz {

inline void require(bool holds, const char *what)
{
    if (!holds)
        throw std::logic_error(what);
}

inline SecretBytes fuzzKey(char fill)
{
    const QByteArray bytes(32, fill);
    return SecretBytes(cloud::asBytes(bytes));
}

} // namespace tl::fuzz
