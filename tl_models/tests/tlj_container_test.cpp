/*
 * Checks how the .tlj container is taken apart, from its magic through its numbered 512-byte
 * blocks to the header and payload. Most tests build a header stream with headerStream, let
 * frameTlj cut it into blocks, then damage one detail and ask containerProblem which failure
 * parseTlj reports. The sizes follow from the framing: a block has a 16-byte head and 496 bytes of
 * stream, so the 992-byte header fills exactly two blocks.
 */
#include "tl_models/legacy_import/tlj/tlj_container.h"

#include "tl_models_testing/tlj_writer.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

using testing::frameTlj;
using testing::tljHeaderBytes;

// A file that parses is recorded as a test failure here, so the notTlj returned afterwards cannot
// make a test that expects notTlj pass.
TljProblem containerProblem(const QByteArray &bytes)
{
    try {
        (void)parseTlj(bytes);
    } catch (const TljException &e) {
        return e.problem();
    }
    ADD_FAILURE() << "parsed";
    return TljProblem::notTlj;
}

// The payload is filled with 'p' and extra adds bytes beyond the declared length. The lengths in
// the header are written as given, so they may disagree with the stream on purpose.
QByteArray headerStream(std::uint32_t payloadLength, std::uint32_t plainLength, std::uint32_t flags = 2,
    std::uint32_t headerSize = 992, qsizetype extra = 0)
{
    return tljHeaderBytes(headerSize, payloadLength, flags, plainLength)
        + QByteArray(qsizetype(payloadLength) + extra, 'p');
}

TEST(TljContainer, RecognisesTheMagicAndRefusesWhatIsTooShort)
{
    // Fifteen bytes are one short of a block head. The literal is split because the digits would
    // otherwise be read as part of the \x1A escape.
    EXPECT_FALSE(looksLikeTlj(QByteArray("TLJFILE\x1A" "1234567", 15)));
    const QByteArray sixteen = QByteArray("TLJFILE\x1A", 8) + QByteArray(8, '\0');
    EXPECT_TRUE(looksLikeTlj(sixteen));
    EXPECT_EQ(containerProblem(sixteen), TljProblem::damaged);
    EXPECT_EQ(containerProblem(QByteArray(2048, 'x')), TljProblem::notTlj);
}

TEST(TljContainer, TwoFullBlocksHoldTheHeaderAndAnEmptyPayload)
{
    const QByteArray file = frameTlj(headerStream(0, 0));
    ASSERT_EQ(file.size(), 1024);
    const TljFile parsed = parseTlj(file);
    EXPECT_EQ(parsed.header.payloadLength, 0u);
    EXPECT_TRUE(parsed.payload.isEmpty());
    EXPECT_EQ(parsed.header.toString(), QStringLiteral("TljHeader(type 2, flags 0x2, saves 0, 0 -> 0 bytes)"));
}

TEST(TljContainer, ALastBlockMustCarryAPayloadByte)
{
    const QByteArray one = frameTlj(headerStream(1, 1));
    // One payload byte makes 993 stream bytes: two full blocks, then a 16-byte head with 1 byte
    // behind it, 17 in all.
    ASSERT_EQ(one.size() % 512, 17);
    EXPECT_EQ(parseTlj(one).payload, QByteArray("p"));
    // A bare block head as the last block.
    QByteArray bare = frameTlj(headerStream(0, 0));
    QByteArray head("TLJFILE\x1A", 8);
    // The head is valid in itself, with number 2 in little-endian order and bytes 12 to 15 copied
    // from the first block, so the missing stream byte is its one fault.
    head += QByteArray("\x02\0\0\0", 4) + bare.mid(12, 4);
    EXPECT_EQ(containerProblem(bare + head), TljProblem::damaged);
}

TEST(TljContainer, BlocksOutOfOrderOrOfAnotherFileAreDamaged)
{
    const QByteArray file = frameTlj(headerStream(600, 600));
    ASSERT_GE(file.size(), 3 * 512);
    QByteArray repeated = file;
    repeated[512 + 8] = 0; // block 1 numbered 0
    EXPECT_EQ(containerProblem(repeated), TljProblem::damaged);
    QByteArray other = file;
    // Bytes 12 to 15 must agree in all blocks of a file; one flipped bit makes block 2 look like
    // part of another file.
    other[1024 + 12] = char(other[1024 + 12] ^ 1);
    EXPECT_EQ(containerProblem(other), TljProblem::damaged);
    EXPECT_EQ(parseTlj(file).payload.size(), 600);
}

TEST(TljContainer, HeaderChecksInTheirOrder)
{
    EXPECT_EQ(containerProblem(frameTlj(headerStream(0, 0, 3))), TljProblem::unsupportedType);
    // Both the flags and the header size are wrong here, and damaged wins, so the size is checked
    // before the type.
    EXPECT_EQ(containerProblem(frameTlj(headerStream(0, 0, 3, 993))), TljProblem::damaged);
    // A payload longer than the stream holds.
    QByteArray shortPayload = headerStream(10, 10);
    shortPayload.chop(5);
    EXPECT_EQ(containerProblem(frameTlj(shortPayload)), TljProblem::damaged);
}

TEST(TljContainer, PlainLengthIsCappedBySizeAndRatio)
{
    constexpr std::uint32_t cap = 67'108'864;
    // 65,027 payload bytes are just enough to allow the full cap and 65,026 are not, which puts
    // the ratio limit near 1,032 plain bytes for each payload byte.
    EXPECT_EQ(parseTlj(frameTlj(headerStream(65'027, cap))).header.plainLength, cap);
    EXPECT_EQ(containerProblem(frameTlj(headerStream(65'027, cap + 1))), TljProblem::damaged);
    EXPECT_EQ(containerProblem(frameTlj(headerStream(65'026, cap))), TljProblem::damaged);
}

TEST(TljContainer, BytesAfterThePayloadAreIgnored)
{
    const TljFile parsed = parseTlj(frameTlj(headerStream(3, 3, 2, 992, 40)));
    EXPECT_EQ(parsed.payload, QByteArray("ppp"));
}

TEST(TljContainer, TheExceptionNamesItsProblem)
{
    EXPECT_EQ(TljException(TljProblem::wrongHost).toString(),
        QStringLiteral("TljException(wrongHost): That computer name is not the one this .tlj file was saved on."));
}

} // namespace
} // namespace tl
