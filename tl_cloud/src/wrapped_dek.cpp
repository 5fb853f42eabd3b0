#include "tl_cloud/wrapped_dek.h"

#include "sealed_box.h"

namespace tl::cloud {

WrappedDek wrapDek(std::span<const unsigned char> plaintext, const QByteArray &recipientPublicKey)
{
    return {1, recipientPublicKey, detail::sealToBoxKey(plaintext, recipientPublicKey)};
}

UnwrapDekResult unwrapDek(const SecretBytes &recipientSecretKey, const WrappedDek &wrapped)
{
    if (wrapped.v != 1)
        return DekUnwrapQuarantined {QStringLiteral("unknown wrapped-DEK version: %1").arg(wrapped.v)};
    auto opened = detail::openSealedBox(wrapped.sealed, wrapped.recipientPublicKey, recipientSecretKey);
    if (auto *reason = std::get_if<QString>(&opened))
        return DekUnwrapQuarantined {QStringLiteral("seal open failed: ") + *reason};
    return DekUnwrapped {std::move(std::get<SecretBytes>(opened))};
}

} // namespace tl::cloud
