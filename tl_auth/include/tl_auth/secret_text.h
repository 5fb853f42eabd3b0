#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QString>

namespace tl::auth {

// A secret's text in guarded memory, and back for the one call that sends it.
inline SecretBytes guardedUtf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return SecretBytes(
        std::span(reinterpret_cast<const unsigned char *>(bytes.data()), std::size_t(bytes.size())));
}

inline QString textOf(const SecretBytes &secret)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

} // namespace tl::auth
