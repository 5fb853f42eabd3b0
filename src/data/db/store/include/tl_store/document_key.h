#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArrayView>

#include <cstddef>
#include <span>

namespace tl::db {

// The raw 32-byte key of a keyed document, held in guarded memory (locked,
// fenced and wiped when freed). Move-only; a moved-from or wiped key is empty.
class DocumentKey {
public:
    static constexpr std::size_t size = 32;

    // std::invalid_argument naming "rawKey.length" when the key is not exactly
    // 32 bytes; nothing is kept then.
    explicit DocumentKey(std::span<const unsigned char> raw);
    explicit DocumentKey(QByteArrayView raw);
    DocumentKey(DocumentKey &&other) noexcept = default;
    DocumentKey &operator=(DocumentKey &&other) noexcept = default;

    // A guarded copy.
    [[nodiscard]] DocumentKey copy() const;

    [[nodiscard]] bool empty() const noexcept { return m_bytes.isEmpty(); }
    // The key's bytes; empty after wipe().
    [[nodiscard]] std::span<const unsigned char> bytes() const noexcept { return m_bytes.bytes(); }
    // Zeroes and frees the key now.
    void wipe() noexcept { m_bytes = SecretBytes(); }

private:
    SecretBytes m_bytes; // read-only while held
};

} // namespace tl::db
