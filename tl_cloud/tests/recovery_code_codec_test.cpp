// Typed recovery codes: the display form, lenient reading of separators and
// case, and the refusals that catch a mistyped symbol before any key work.
#include "tl_cloud/recovery_code_codec.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::cloud;

namespace {

std::span<const unsigned char> codeBytes(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

std::optional<QByteArray> decoded(const QString &text, int count)
{
    const auto out = decodeRecoveryCode(text, count);
    if (!out)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(out->bytes().data()), qsizetype(out->size()));
}

TEST(RecoveryCodeCodecTest, EncodesInRunsOfFiveWithASumCheck)
{
    EXPECT_EQ(encodeRecoveryCode(codeBytes(QByteArray("abc"))), QStringLiteral("C5H66-E"));
    const QString zeros = encodeRecoveryCode(codeBytes(QByteArray(32, '\0')));
    EXPECT_EQ(
        zeros, QStringList(10, QStringLiteral("00000")).join(QLatin1Char('-')) + QStringLiteral("-000"));
    const QString ones = encodeRecoveryCode(codeBytes(QByteArray(32, '\xff')));
    EXPECT_EQ(ones.size(), 63);
    EXPECT_TRUE(ones.endsWith(QStringLiteral("ZZZZZ-ZGX")));
    const QString document = encodeRecoveryCode(codeBytes(QByteArray(15, '\x5a')));
    EXPECT_EQ(document.size(), 29);
    EXPECT_EQ(document.count(QLatin1Char('-')), 4);
}

TEST(RecoveryCodeCodecTest, DecodingAcceptsCaseAndSeparatorsAndRefusesAnythingElse)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("C5H66-E"), true}, {QStringLiteral("c5h66-e"), true},
        {QStringLiteral("C5H66E"), true}, {QStringLiteral(" C5 H6\n6-E "), true},
        {QStringLiteral("C5H66-F"), false}, // wrong check symbol
        {QStringLiteral("C5H67-F"), false}, // one symbol changed, sum changed too
        {QStringLiteral("C5H66"), false}, // too short
        {QStringLiteral("C5H66-EE"), false}, // too long
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(decoded(text, 3).has_value(), valid) << text.toStdString();
    EXPECT_EQ(decoded(QStringLiteral("C5H66-E"), 3), QByteArray("abc"));

    // No look-alikes are mapped: O for 0 stays invalid.
    const QString zeros = encodeRecoveryCode(codeBytes(QByteArray(15, '\0')));
    EXPECT_TRUE(decoded(zeros, 15));
    EXPECT_FALSE(decoded(QString(zeros).replace(0, 1, QLatin1Char('O')), 15));
    // A 15-byte code where 32 are expected, and the reverse.
    EXPECT_FALSE(decoded(zeros, 32));
    EXPECT_FALSE(decoded(encodeRecoveryCode(codeBytes(QByteArray(32, '\0'))), 15));
    // Swapping two symbols keeps the sum: valid, other bytes.
    EXPECT_EQ(decoded(QStringLiteral("5CH66-E"), 3).value_or(QByteArray()).size(), 3);
    EXPECT_NE(decoded(QStringLiteral("5CH66-E"), 3), QByteArray("abc"));
}

TEST(RecoveryCodeCodecTest, APaddingBitSetIsRefusedEvenWithAGoodCheckSymbol)
{
    // 32 bytes: the 52nd symbol carries four padding bits; only 0 and G leave them clear.
    QString symbols = normalizeRecoveryCode(encodeRecoveryCode(codeBytes(QByteArray(32, '\0'))));
    symbols[51] = QLatin1Char('1');
    symbols[52] = QLatin1Char('1'); // the check symbol of a sum of 1
    EXPECT_TRUE(recoveryCodeChecksumValid(symbols, 32));
    EXPECT_FALSE(decoded(symbols, 32));
    symbols[51] = QLatin1Char('G');
    symbols[52] = QLatin1Char('G');
    EXPECT_TRUE(decoded(symbols, 32));
}

TEST(RecoveryCodeCodecTest, AnyBytesRoundTrip)
{
    for (const QByteArray &b :
        {QByteArray(), QByteArray("\x01"), QByteArray(15, '\x9c'), QByteArray(32, '\x5a')})
        EXPECT_EQ(decoded(encodeRecoveryCode(codeBytes(b)), int(b.size())).value_or(QByteArray("none")), b);
}

} // namespace
