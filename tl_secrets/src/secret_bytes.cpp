/*
 * Keeps secret bytes in a block from sodium_malloc that one object owns at a time. Moves hand the
 * pointer over and leave the source null with size 0, so a block is freed once. An empty span
 * allocates nothing and leaves a null pointer, while zeroed(0) still yields a one-byte block with
 * size 0.
 */
#include "tl_secrets/secret_bytes.h"

#include "tl_core/crypto/sodium.h"
#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace tl {

void SecretBytes::allocate(std::size_t size)
{
    ensureSodium();
    m_data = static_cast<unsigned char *>(sodium_malloc(size ? size : 1));
    if (!m_data)
        throw std::bad_alloc();
    m_size = size;
}

SecretBytes::SecretBytes(std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return;
    allocate(bytes.size());
    std::memcpy(m_data, bytes.data(), bytes.size());
}

SecretBytes SecretBytes::zeroed(std::size_t size)
{
    SecretBytes room;
    room.allocate(size);
    // sodium_malloc does not return zeroed memory, so the zeros are written here.
    sodium_memzero(room.m_data, size ? size : 1);
    return room;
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
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

// Only the reported size drops; the block keeps its full length until release.
void SecretBytes::shrink(std::size_t size) noexcept
{
    if (size < m_size)
        m_size = size;
}

void SecretBytes::makeReadOnly() noexcept
{
    if (m_data)
        sodium_mprotect_readonly(m_data);
}

void SecretBytes::release() noexcept
{
    // sodium_free lifts a read-only guard and wipes before it frees.
    if (m_data)
        sodium_free(m_data);
    m_data = nullptr;
    m_size = 0;
}

} // namespace tl
