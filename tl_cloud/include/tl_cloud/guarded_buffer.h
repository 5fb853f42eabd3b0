#pragma once

#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <cstddef>
#include <new>
#include <span>

namespace tl::cloud {

// Scratch room for a secret while it is made: guarded memory, wiped and freed
// when the holder goes.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size)
        : m_data((ensureSodium(), static_cast<unsigned char *>(sodium_malloc(size ? size : 1))))
        , m_size(size)
    {
        if (!m_data)
            throw std::bad_alloc();
    }
    ~GuardedBuffer() { sodium_free(m_data); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    [[nodiscard]] unsigned char *data() noexcept { return m_data; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] std::span<const unsigned char> bytes() const noexcept { return {m_data, m_size}; }
    // Fewer bytes were filled than were made room for.
    void shrink(std::size_t size) noexcept
    {
        if (size < m_size)
            m_size = size;
    }

private:
    unsigned char *m_data;
    std::size_t m_size;
};

} // namespace tl::cloud
