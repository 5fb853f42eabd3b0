#include "store_support.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tl::db::store_detail {

Q_LOGGING_CATEGORY(lcAppDatabase, "AppDatabase")

QString newUid()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    std::array<unsigned char, 16> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 33> hex {};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return QString::fromLatin1(hex.data(), 32);
}

std::optional<qint64> parseInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace tl::db::store_detail
