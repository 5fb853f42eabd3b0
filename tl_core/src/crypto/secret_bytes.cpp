/*
 * Keeps secret bytes in memory from libsodium's allocator, with one owner at a time. A move hands
 * the buffer over and leaves the source empty; destruction and move assignment go through
 * release().
 */
#include "tl_core/crypto/secret_bytes.h"

#include "tl_core/crypto/sodium.h"
#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace tl {

SecretBytes::SecretBytes(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return;
    // libsodium must be initialised before its allocator is used.
    ensureSodium();
    m_data = static_cast<unsigned char *>(sodium_malloc(bytes.size()));
    if (!m_data)
        throw std::bad_alloc();
    std::memcpy(m_data, bytes.data(), bytes.size());
    m_size = bytes.size();
}

SecretBytes::~SecretBytes()
{
    release();
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        // The old buffer has to go before its pointer is overwritten, or it would leak unwiped.
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void SecretBytes::release() noexcept
{
    if (m_data)
        sodium_free(m_data); // wipes before it frees
    m_data = nullptr;
    m_size = 0;
}

} // namespace tl
