#pragma once

// A test-side writer of synthetic data files, from the format alone: the
// block framing, the header with its check values, zlib, the byte reversal
// and the counter-mode cipher with a test key text, and a store encoder that
// walks the entry table.

#include "tl_models/legacy_import/tlj/tlj_open.h"
#include "tl_models/legacy_import/tlj/tlj_store.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tl::testing {

inline const TljKeyText kTestKey {QStringLiteral("synthetic test key")};

// Little-endian primitives of the store.
class StoreBytes {
public:
    QByteArray bytes;
    StoreBytes &u8(std::uint32_t v);
    StoreBytes &u16(std::uint32_t v);
    StoreBytes &u32(std::uint32_t v);
    StoreBytes &i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    StoreBytes &dbl(double v);
    // One-byte characters (code page) for short texts, else the wide form.
    StoreBytes &str(const QString &text, bool wide = false);
    StoreBytes &raw(const QByteArray &b)
    {
        bytes += b;
        return *this;
    }
};

[[nodiscard]] std::uint32_t packTljDate(const TljDate &date);

// The store of `doc` up to and including entry `entries`, for the layout.
[[nodiscard]] QByteArray encodeStore(
    const TljStoreDocument &doc, int entries = kTljEntryCount, TljTloLayout layout = TljTloLayout::current);

// A record of the given fields, for building documents.
[[nodiscard]] TljRecord tljRecord(std::initializer_list<std::pair<const char *, TljValue>> fields);
[[nodiscard]] TljStoreDocument emptyStoreDocument();

struct TljFileSpec {
    std::optional<QString> password = {}; // sets the password bit
    std::optional<QString> host = {}; // the name the key uses; sets the computer-name bit
    bool passwordCheck = true; // keep a password check value
    bool passwordCheckTyped = false; // the check value made from the typed form, not the hex
    bool keyUsesTypedPassword = false;
    bool hostCheck = true;
    bool payloadHash = true;
    bool compress = true;
    std::uint32_t type = 2;
    std::uint32_t fileId = 0x5EED5EED;
    std::uint32_t saveCount = 7;
    unsigned char saltSeed = 0x21;
    TljKeyText key = kTestKey;
    // Overrides of the header's lengths, for damaged files.
    std::optional<std::uint32_t> plainLength = {};
    std::optional<std::uint32_t> headerSize = {};
    std::optional<std::array<unsigned char, 4>> counterStart = {};
};

// The header and payload as the payload stream, then framed.
[[nodiscard]] QByteArray writeTljStream(const QByteArray &store, const TljFileSpec &spec = {});
[[nodiscard]] QByteArray frameTlj(const QByteArray &stream, std::uint32_t fileId = 0x5EED5EED);
[[nodiscard]] inline QByteArray writeTlj(const QByteArray &store, const TljFileSpec &spec = {})
{
    return frameTlj(writeTljStream(store, spec), spec.fileId);
}
// A bare header (no payload yet) with the given fields.
[[nodiscard]] QByteArray tljHeaderBytes(std::uint32_t headerSize, std::uint32_t payloadLength, std::uint32_t flags,
    std::uint32_t plainLength);

} // namespace tl::testing
