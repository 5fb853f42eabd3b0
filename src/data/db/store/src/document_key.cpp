#include "tl_store/document_key.h"

#include "tl_core/crypto/sodium.h"
#include <sodium.h>

#include <new>
#include <stdexcept>
#include <string>

namespace tl::db {

DocumentKey::DocumentKey(std::span<const unsigned char> raw)
{
    if (raw.size() != size)
        throw std::invalid_argument(
            "rawKey.length: the Document Key must be exactly 32 bytes (256 bits) (invalid value: "
            + std::to_string(raw.size()) + ")");
    ensureSodium();
    m_bytes = static_cast<unsigned char *>(sodium_malloc(size));
    if (!m_bytes)
        throw std::bad_alloc();
    std::copy(raw.begin(), raw.end(), m_bytes);
    sodium_mprotect_readonly(m_bytes);
}

DocumentKey::DocumentKey(QByteArrayView raw)
    : DocumentKey(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char *>(raw.data()), static_cast<std::size_t>(raw.size())))
{
}

DocumentKey::~DocumentKey()
{
    wipe();
}

DocumentKey::DocumentKey(DocumentKey &&other) noexcept
    : m_bytes(other.m_bytes)
{
    other.m_bytes = nullptr;
}

DocumentKey &DocumentKey::operator=(DocumentKey &&other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
        other.m_bytes = nullptr;
    }
    return *this;
}

DocumentKey DocumentKey::copy() const
{
    return DocumentKey(bytes());
}

std::span<const unsigned char> DocumentKey::bytes() const noexcept
{
    if (!m_bytes)
        return {};
    return {m_bytes, size};
}

void DocumentKey::wipe() noexcept
{
    if (!m_bytes)
        return;
    // sodium_free zeroes the region before releasing it.
    sodium_mprotect_readwrite(m_bytes);
    sodium_memzero(m_bytes, size);
    sodium_free(m_bytes);
    m_bytes = nullptr;
}

} // namespace tl::db
