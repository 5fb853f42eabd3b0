/*
 * Turns the two texts a user's connection rests on into requests: a setup token into the claim
 * address, and an access URL into the accounts address plus its Basic authorisation value. Both
 * paths go from bytes to a strictly parsed QUrl, then test scheme and host, and finally ask
 * net::isAllowedAddress. Each failure is thrown as a FormatFailure whose message tells an
 * unreadable text from an insecure address.
 */
#include "tl_bankfeed_live/simplefin.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_net/endpoint.h"

#include <QStringDecoder>

#include <optional>

namespace tl {

namespace {

[[noreturn]] void notAToken()
{
    throw FormatFailure(msg::bankfeedNotSetupToken(), QStringLiteral("the setup token does not decode"));
}

[[noreturn]] void unreadableConnection(const char *why)
{
    throw FormatFailure(msg::bankfeedConnectionUnreadable(), QString::fromLatin1(why));
}

[[noreturn]] void insecure(const char *which)
{
    throw FormatFailure(
        msg::bankfeedInsecureAddress(), QStringLiteral("the %1 is not https").arg(QLatin1String(which)));
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error; a stateful decoder would keep it and
    // wait for more bytes.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// The user information exactly as the text writes it: QUrl would decode and
// re-encode it, and the feed checks the bytes it handed out.
std::optional<QByteArray> writtenUserInfo(const QByteArray &url)
{
    const qsizetype start = url.indexOf("://");
    if (start < 0)
        return std::nullopt;
    qsizetype end = url.size();
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = url.indexOf(stop, start + 3);
        if (at >= 0 && at < end)
            end = at;
    }
    const qsizetype at = url.lastIndexOf('@', end - 1);
    if (at < start + 3)
        return std::nullopt;
    return url.mid(start + 3, at - start - 3);
}

void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

} // namespace

QUrl claimUrlOf(QStringView setupToken)
{
    QByteArray compact;
    compact.reserve(setupToken.size());
    for (const QChar c : setupToken) {
        if (c.isSpace())
            continue;
        // Tested before narrowing to char: U+0141 would otherwise be cut to 0x41 and pass as the
        // letter A.
        if (c.unicode() > 0x7f)
            notAToken();
        compact.append(char(c.unicode()));
    }
    if (compact.isEmpty())
        notAToken();
    // '-' and '_' occur in the URL alphabet alone. A token mixing them with '+' or '/' fails to
    // decode, because decoding aborts on a foreign character.
    const auto alphabet = compact.contains('-') || compact.contains('_') ? QByteArray::Base64UrlEncoding
                                                                         : QByteArray::Base64Encoding;
    const auto decoded
        = QByteArray::fromBase64Encoding(compact, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        notAToken();
    const std::optional<QString> text = strictUtf8(decoded.decoded);
    if (!text)
        notAToken();
    const QUrl url(text->trimmed(), QUrl::StrictMode);
    // Plain http passes this test on purpose of the message: the address check below then reports
    // it as insecure rather than as no token.
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty())
        notAToken();
    if (!net::isAllowedAddress(url))
        insecure("claim address");
    return url;
}

SimpleFinRequest accountsRequestOf(const SecretBytes &accessUrl)
{
    QByteArray written(reinterpret_cast<const char *>(accessUrl.data()), qsizetype(accessUrl.size()));
    written = written.trimmed();
    QUrl url(QString::fromUtf8(written), QUrl::StrictMode);
    // Taken from the written bytes before they are wiped, and before the URL loses its user
    // information.
    std::optional<QByteArray> userInfo = writtenUserInfo(written);
    wipe(written);
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty())
        unreadableConnection("the access URL does not parse");
    if (!userInfo || userInfo->isEmpty())
        unreadableConnection("the access URL holds no user information");
    url.setUserInfo({});
    // Replaces whatever query the access URL had: "/sf?old=1" becomes "/sf/accounts?version=2".
    url.setQuery(QStringLiteral("version=2"));
    url.setFragment({});
    // Read encoded and set back in StrictMode, so an existing percent escape is neither decoded
    // nor escaped twice. Dropping one final slash gives "/sf" and "/sf/" the same address; an
    // empty path becomes "/accounts".
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/accounts"), QUrl::StrictMode);
    if (!net::isAllowedAddress(url)) {
        wipe(*userInfo);
        insecure("access URL");
    }
    // The user name ends at the first colon; everything after it, colons
    // included, is the password.
    QByteArray value = "Basic " + userInfo->toBase64();
    wipe(*userInfo);
    SimpleFinRequest request {.url = std::move(url),
        .authorization = SecretBytes(
            {reinterpret_cast<const unsigned char *>(value.constData()), std::size_t(value.size())})};
    wipe(value);
    return request;
}

} // namespace tl
