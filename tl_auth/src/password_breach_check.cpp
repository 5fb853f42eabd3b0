/*
 * Asks a range service whether a password is known from a breach without sending the password or
 * its whole hash. isBreached hashes it with sha1Hex, sends the first five hex digits and has
 * rangeAnswerLists look for the other 35 in the answer. Any failure of the request counts as not
 * breached.
 */
#include "tl_auth/password_breach_check.h"

#include "tl_core/async/async.h"

#include <QLoggingCategory>

#include <openssl/evp.h>

#include <cctype>

namespace tl::auth {

Q_LOGGING_CATEGORY(lcBreach, "PasswordBreachCheck")

namespace {
// A SHA-1 digest has 20 bytes, so 40 hex digits: 5 are sent and 35 stay here.
constexpr std::size_t kPrefixLength = 5;
constexpr std::size_t kSuffixLength = 35;
} // namespace

// The digits are upper case, which rangeAnswerLists relies on when it compares.
SecretBytes sha1Hex(std::span<const unsigned char> bytes)
{
    SecretBytes digest = SecretBytes::zeroed(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.writableData(), &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available");
    SecretBytes hex = SecretBytes::zeroed(std::size_t(length) * 2);
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < length; ++i) {
        hex.writableData()[2 * i] = static_cast<unsigned char>(digits[digest.data()[i] >> 4]);
        hex.writableData()[2 * i + 1] = static_cast<unsigned char>(digits[digest.data()[i] & 0xf]);
    }
    return hex;
}

bool rangeAnswerLists(QByteArrayView answer, std::span<const unsigned char> suffix)
{
    qsizetype start = 0;
    // The last line may lack a newline: end then becomes the size, start passes it and the loop
    // stops.
    while (start <= answer.size()) {
        qsizetype end = answer.indexOf('\n', start);
        if (end < 0)
            end = answer.size();
        const QByteArrayView line = answer.sliced(start, end - start).trimmed();
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        // This also skips lines without a colon, where the index is -1.
        if (colon != qsizetype(suffix.size()))
            continue;
        // Each digit is compared, with no early exit. Only the line is raised to upper case, not
        // the suffix.
        bool same = true;
        for (qsizetype i = 0; i < colon; ++i)
            same &= std::toupper(static_cast<unsigned char>(line[i])) == suffix[std::size_t(i)];
        if (!same)
            continue;
        // The padding asked for adds made-up lines with count 0, so "<suffix>:0" is no hit while
        // "<suffix>:12" is.
        bool ok = false;
        const qlonglong count = line.sliced(colon + 1).trimmed().toLongLong(&ok);
        return ok && count > 0;
    }
    return false;
}

RangePasswordBreachCheck::RangePasswordBreachCheck(net::Endpoint service, net::HttpClient &http, Clock &clock)
    : m_service(std::move(service))
    , m_http(&http)
    , m_clock(&clock)
{
}

// Hashing stands outside the try: a missing SHA-1 reaches the caller instead of passing for "not
// breached".
QCoro::Task<bool> RangePasswordBreachCheck::isBreached(const SecretBytes &passwordUtf8)
{
    const SecretBytes hex = sha1Hex(passwordUtf8.bytes());
    const QString prefix = QString::fromLatin1(reinterpret_cast<const char *>(hex.data()), kPrefixLength);
    net::HttpRequest request {.url = m_service.url(QStringLiteral("/range/") + prefix),
        .headers = {{QByteArrayLiteral("Add-Padding"), QByteArrayLiteral("true")}},
        .timeout = kBreachCheckTimeout};
    try {
        const net::HttpResponse answer
            = co_await withTimeout(*m_clock, kBreachCheckTimeout, m_http->send(request));
        if (answer.status != 200)
            co_return false;
        co_return rangeAnswerLists(answer.body, hex.bytes().subspan(kPrefixLength, kSuffixLength));
    } catch (const std::exception &) {
        // Advisory: a service away never blocks a sign-up.
        qCInfo(lcBreach) << "the breach range could not be read; taken as not breached";
        co_return false;
    }
}

} // namespace tl::auth
