/*
 * Turns the raw bytes of a .tlj file into a parsed header and a payload that is still encrypted.
 * parseTlj checks the signature, has tljUnframe check and strip the block heads, then reads the
 * header at fixed offsets from the joined stream and cuts out the payload behind it. Input that
 * fails a check ends in a TljException, whose problem code also picks the message text. The hashes
 * and salts are merely carried along here; openTlj puts them to use.
 */
#include "tl_models/legacy_import/tlj/tlj_container.h"

#include <algorithm>
#include <cstring>

namespace tl {
namespace {

constexpr char kTljMagic[8] = {'T', 'L', 'J', 'F', 'I', 'L', 'E', 0x1A};

// Builds the value from single bytes, so neither host byte order nor pointer alignment matters: 78
// 56 34 12 gives 0x12345678.
std::uint32_t tljLe32(const char *at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(at);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// Copies without a bounds check, so the caller must first know that the stream reaches past the
// field.
TljField32 tljField(const QByteArray &stream, qsizetype offset)
{
    TljField32 out {};
    std::memcpy(out.data(), stream.constData() + offset, out.size());
    return out;
}

// The payload stream: every block's bytes after its head, blocks checked in order.
QByteArray tljUnframe(const QByteArray &bytes)
{
    const qsizetype length = bytes.size();
    const qsizetype rest = length % kTljBlockSize;
    // A last block of 1 to kTljBlockHead bytes would have no payload behind its head, so it is
    // refused, while a remainder of 0 means that the last block is full.
    if (length < 2 * kTljBlockSize || (rest >= 1 && rest <= kTljBlockHead))
        throw TljException(TljProblem::damaged);
    // Rounds up so that a partial last block counts: two full blocks plus kTljBlockHead + 5 bytes
    // make three blocks, and the third adds 5 bytes to the stream.
    const qsizetype blocks = (length + kTljBlockSize - 1) / kTljBlockSize;
    const std::uint32_t fileId = tljLe32(bytes.constData() + 12);
    QByteArray stream(length - blocks * kTljBlockHead, Qt::Uninitialized);
    char *out = stream.data();
    for (qsizetype i = 0; i < blocks; ++i) {
        const char *block = bytes.constData() + i * kTljBlockSize;
        const qsizetype size = std::min(kTljBlockSize, length - i * kTljBlockSize);
        // The block number must equal the index and the id must repeat that of block 0, so missing
        // or reordered blocks are refused.
        if (std::memcmp(block, kTljMagic, 8) != 0 || tljLe32(block + 8) != std::uint32_t(i) || tljLe32(block + 12) != fileId)
            throw TljException(TljProblem::damaged);
        std::memcpy(out, block + kTljBlockHead, size_t(size - kTljBlockHead));
        out += size - kTljBlockHead;
    }
    return stream;
}

const char *tljSentence(TljProblem problem)
{
    switch (problem) {
    case TljProblem::notTlj: return "This is not an Tillora Vintra .tlj file.";
    case TljProblem::damaged: return "The .tlj file is damaged or incomplete.";
    case TljProblem::unsupportedType: return "This .tlj file is of a format that cannot be read.";
    case TljProblem::needsPassword: return "The .tlj file is protected by a password.";
    case TljProblem::needsHost: return "The .tlj file is tied to a computer name.";
    case TljProblem::wrongPassword: return "That password does not open this .tlj file.";
    case TljProblem::wrongHost: return "That computer name is not the one this .tlj file was saved on.";
    }
    return "";
}

} // namespace

QString tljProblemName(TljProblem problem)
{
    switch (problem) {
    case TljProblem::notTlj: return QStringLiteral("notTlj");
    case TljProblem::damaged: return QStringLiteral("damaged");
    case TljProblem::unsupportedType: return QStringLiteral("unsupportedType");
    case TljProblem::needsPassword: return QStringLiteral("needsPassword");
    case TljProblem::needsHost: return QStringLiteral("needsHost");
    case TljProblem::wrongPassword: return QStringLiteral("wrongPassword");
    case TljProblem::wrongHost: return QStringLiteral("wrongHost");
    }
    return {};
}

// m_what is built by toString(), which reads m_problem, so the class must declare m_problem ahead
// of m_what.
TljException::TljException(TljProblem problem)
    : m_problem(problem)
    , m_what(toString().toStdString())
{
}

QString TljException::toString() const
{
    return QStringLiteral("TljException(") + tljProblemName(m_problem) + QStringLiteral("): ")
        + QString::fromLatin1(tljSentence(m_problem));
}

// A field counts as absent when all its bytes are zero; the three hash tests below rest on this.
bool tljFieldPresent(const TljField32 &f) noexcept
{
    return std::any_of(f.begin(), f.end(), [](unsigned char b) { return b != 0; });
}

bool TljHeader::hasPayloadHash() const noexcept { return tljFieldPresent(payloadHash); }
bool TljHeader::hasPasswordHash() const noexcept { return tljFieldPresent(passwordHash); }
bool TljHeader::hasHostHash() const noexcept { return tljFieldPresent(hostHash); }

QString TljHeader::toString() const
{
    return QStringLiteral("TljHeader(type %1, flags 0x%2, saves %3, %4 -> %5 bytes)")
        .arg(fileType())
        .arg(QString::number(flags, 16))
        .arg(saveCount)
        .arg(payloadLength)
        .arg(plainLength);
}

bool looksLikeTlj(const QByteArray &bytes)
{
    return bytes.size() >= 16 && std::memcmp(bytes.constData(), kTljMagic, 8) == 0;
}

TljFile parseTlj(const QByteArray &bytes)
{
    if (!looksLikeTlj(bytes))
        throw TljException(TljProblem::notTlj);
    const QByteArray stream = tljUnframe(bytes);
    if (stream.size() < kTljHeaderSize)
        throw TljException(TljProblem::damaged);
    const char *h = stream.constData();
    // The header opens with its own size; with a different size the fixed offsets below could not
    // be relied on.
    if (tljLe32(h) != std::uint32_t(kTljHeaderSize))
        throw TljException(TljProblem::damaged);
    TljHeader header;
    header.payloadLength = tljLe32(h + 4);
    header.flags = tljLe32(h + 8);
    header.plainLength = tljLe32(h + 12);
    header.saveCount = tljLe32(h + 24);
    if (header.fileType() != 2)
        throw TljException(TljProblem::unsupportedType);
    // Added in 64 bits, so a payloadLength near the 32-bit limit cannot wrap round and pass.
    // Stream bytes after the payload are accepted and dropped.
    if (qint64(kTljHeaderSize) + qint64(header.payloadLength) > qint64(stream.size()))
        throw TljException(TljProblem::damaged);
    // Deflate expands by at most about 1032 to 1, so a larger claim cannot be true: 100 payload
    // bytes allow at most 104224. This runs before inflateTljStore allocates a buffer of the
    // claimed size.
    if (std::uint64_t(header.plainLength) > std::uint64_t(header.payloadLength) * 1032u + 1024u
        || header.plainLength > kTljMaxPlainLength)
        throw TljException(TljProblem::damaged);
    header.keySalt = tljField(stream, 32);
    header.plainHash = tljField(stream, 64);
    header.payloadHash = tljField(stream, 96);
    header.secretSalt = tljField(stream, 864);
    header.passwordHash = tljField(stream, 896);
    header.hostHash = tljField(stream, 928);
    header.unused = tljField(stream, 960);
    return {header, stream.mid(kTljHeaderSize, header.payloadLength)};
}

} // namespace tl
