#include "tl_core/base64.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Read as Qt's strict decoder reads the URL-safe form of the same text:
// whole groups, a short last group, padding right and wrong, stray characters.
TEST(Base64, ReadsAsQtsStrictDecoderInEitherAlphabet)
{
    for (const char *text : {"", "YQ", "YQ=", "YQ==", "YWI", "YWI=", "YWJj", "YWJjZA", "YWJjZA==", "Y",
             "Y===", "YWJjZ", "YQ=a", "=YQ=", "YW=j", "YQ==YQ==", "====", "+/8=", "-_8", "ab+-_/", "YW Jj",
             "YWJj\n", "YWJj\xc3\xa9", "YWJj\x80"}) {
        QByteArray urlForm(text);
        urlForm.replace('+', '-').replace('/', '_');
        const auto qt = QByteArray::fromBase64Encoding(
            urlForm, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        const std::optional<QByteArray> got = decodeBase64EitherAlphabet(text);
        ASSERT_EQ(got.has_value(), bool(qt)) << text;
        if (got) {
            EXPECT_EQ(*got, qt.decoded) << text;
            EXPECT_FALSE(got->isNull()) << text;
        }
    }
}

} // namespace
} // namespace tl
