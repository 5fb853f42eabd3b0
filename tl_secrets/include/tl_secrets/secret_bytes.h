#pragma once

#include <cstddef>
#include <span>

namespace tl {

// Bytes of a secret (a password's bytes, a key, the text a key is handed
// over in) in guarded memory that is wiped and released when the owner goes.
// The only owner of guarded memory in the program. Move-only.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const unsigned char> bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    // Room for a secret while it is made: `size` zero bytes, filled through
    // writableData(). Even an empty room has an address, as libsodium's
    // calls want one.
    [[nodiscard]] static SecretBytes zeroed(std::size_t size);

    [[nodiscard]] const unsigned char *data() const noexcept { return m_data; }
    [[nodiscard]] unsigned char *writableData() noexcept { return m_data; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool isEmpty() const noexcept { return m_size == 0; }
    [[nodiscard]] std::span<const unsigned char> bytes() const noexcept { return {m_data, m_size}; }

    // Fewer bytes were filled than were made room for.
    void shrink(std::size_t size) noexcept;
    // From now on a write faults: for a key that lives long and never
    // changes. Undone only by release.
    void makeReadOnly() noexcept;

private:
    void allocate(std::size_t size);
    void release() noexcept;

    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace tl
