/*
 * Keeps a document's raw key in a buffer that is made read-only once filled, after its length has
 * been checked.
 */
#include "tl_store/document_key.h"

#include <stdexcept>
#include <string>

namespace tl::db {

DocumentKey::DocumentKey(std::span<const unsigned char> raw)
{
    if (raw.size() != size)
        throw std::invalid_argument(
            "rawKey.length: the Document Key must be exactly 32 bytes (256 bits) (invalid value: "
            + std::to_string(raw.size()) + ")");
    m_bytes = SecretBytes(raw);
    // Must come after the assignment, which still has to replace the member's contents.
    m_bytes.makeReadOnly();
}

DocumentKey::DocumentKey(QByteArrayView raw)
    : DocumentKey(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char *>(raw.data()), static_cast<std::size_t>(raw.size())))
{
}

DocumentKey DocumentKey::copy() const
{
    return DocumentKey(bytes());
}

} // namespace tl::db
