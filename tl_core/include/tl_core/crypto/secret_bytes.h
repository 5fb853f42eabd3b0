#pragma once

#include <cstddef>
#include <span>

namespace tl {

// Bytes of a secret (a password's bytes, a key) in guarded memory that is
// wiped and released when the owner goes. Move-only.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const unsigned char> bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    [[nodiscard]] const unsigned char *data() const noexcept { return m_data; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool isEmpty() const noexcept { return m_size == 0; }
    [[nodiscard]] std::span<const unsigned char> bytes() const noexcept { return {m_data, m_size}; }

private:
    void release() noexcept;

    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace tl
