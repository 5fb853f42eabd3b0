#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <string>

namespace tl {

// Why the older product's data file could not be read; shared by the framing,
// the opening and the open flow.
enum class TljProblem { notTlj, damaged, unsupportedType, needsPassword, needsHost, wrongPassword, wrongHost };

[[nodiscard]] QString tljProblemName(TljProblem problem);

class TljException : public std::exception {
public:
    explicit TljException(TljProblem problem);
    [[nodiscard]] TljProblem problem() const noexcept { return m_problem; }
    // "TljException(<name>): <sentence>", for logs only.
    [[nodiscard]] QString toString() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    TljProblem m_problem;
    std::string m_what;
};

inline constexpr std::uint32_t kTljPasswordBit = 0x100;
inline constexpr std::uint32_t kTljHostBit = 0x400;
inline constexpr qsizetype kTljHeaderSize = 992;
inline constexpr qsizetype kTljBlockSize = 512;
inline constexpr qsizetype kTljBlockHead = 16;
inline constexpr std::uint32_t kTljMaxPlainLength = 64u * 1024u * 1024u;

using TljField32 = std::array<unsigned char, 32>;

// The fixed header of a data file, as read; immutable.
struct TljHeader {
    std::uint32_t payloadLength = 0;
    std::uint32_t flags = 0;
    std::uint32_t plainLength = 0;
    std::uint32_t saveCount = 0;
    TljField32 keySalt {};
    TljField32 plainHash {};
    TljField32 payloadHash {};
    TljField32 secretSalt {};
    TljField32 passwordHash {};
    TljField32 hostHash {};
    TljField32 unused {};

    [[nodiscard]] int fileType() const noexcept { return int(flags & 0xFF); }
    [[nodiscard]] bool hasPassword() const noexcept { return flags & kTljPasswordBit; }
    [[nodiscard]] bool hasHost() const noexcept { return flags & kTljHostBit; }
    [[nodiscard]] bool hasPayloadHash() const noexcept;
    [[nodiscard]] bool hasPasswordHash() const noexcept;
    [[nodiscard]] bool hasHostHash() const noexcept;
    [[nodiscard]] QString toString() const;
};

// The header and the still-encrypted payload, a copy of its own.
struct TljFile {
    TljHeader header;
    QByteArray payload;
};

// Cheap: at least 16 bytes that begin with the block magic.
[[nodiscard]] bool looksLikeTlj(const QByteArray &bytes);
// The framing removed and the header read; throws TljException (notTlj,
// damaged, unsupportedType). Every size is checked against the bytes there are.
[[nodiscard]] TljFile parseTlj(const QByteArray &bytes);

[[nodiscard]] bool tljFieldPresent(const TljField32 &field) noexcept;

} // namespace tl
