#include "tl_core/base64.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

void expectAsQt(const QByteArray &text)
{
    QByteArray urlForm(text);
    urlForm.replace('+', '-').replace('/', '_');
    const auto qt = QByteArray::fromBase64Encoding(
        urlForm, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const std::optional<QByteArray> got = decodeBase64EitherAlphabet(text);
    ASSERT_EQ(got.has_value(), bool(qt)) << text.constData();
    if (got) {
        EXPECT_EQ(*got, qt.decoded) << text.constData();
        EXPECT_FALSE(got->isNull()) << text.constData();
    }
}

// Read as Qt's strict decoder reads the URL-safe form of the same text:
// whole groups, a short last group, padding right and wrong, stray characters.
TEST(Base64, ReadsAsQtsStrictDecoderInEitherAlphabet)
{
    for (const char *text : {"", "YQ", "YQ=", "YQ==", "YWI", "YWI=", "YWJj", "YWJjZA", "YWJjZA==", "Y",
             "Y===", "YWJjZ", "YQ=a", "=YQ=", "YW=j", "YQ==YQ==", "====", "+/8=", "-_8", "ab+-_/", "YW Jj",
             "YWJj\n", "YWJj\xc3\xa9", "YWJj\x80"})
        expectAsQt(text);
}

// Texts long enough for the decoder's runs of groups, of every length up to
// a few runs, each in both alphabets, padded and not, and with one stray
// character at each place in turn.
TEST(Base64, ReadsLongTextsAsQtsStrictDecoder)
{
    QByteArray bytes;
    for (int i = 0; i < 40; ++i)
        bytes.append(char(i * 73 + 11));
    for (qsizetype length = 0; length <= bytes.size(); ++length) {
        const QByteArray plain = bytes.first(length);
        for (const QByteArray::Base64Options options : {QByteArray::Base64Options(QByteArray::Base64Encoding),
                 QByteArray::Base64Options(QByteArray::Base64UrlEncoding),
                 QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals})
            expectAsQt(plain.toBase64(options));
    }
    const QByteArray text = bytes.toBase64();
    for (qsizetype at = 0; at < text.size(); ++at)
        for (const char stray : {'=', '.', '\x80'}) {
            QByteArray wrong = text;
            wrong[at] = stray;
            expectAsQt(wrong);
        }
}

} // namespace
} // namespace tl
