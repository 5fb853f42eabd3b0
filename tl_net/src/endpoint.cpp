/*
 * Reads service addresses from text or settings and decides where requests may go. The endpoint
 * and URL checks meet in isAllowedEndpoint(), which takes https to any host and http only where
 * isLoopbackAddress() agrees. Hosts are judged by their text and no name is looked up, so plain
 * http to "localhost" is refused.
 */
#include "tl_net/endpoint.h"

#include <QSettings>
#include <QStringList>

#include <array>
#include <cstring>

#if defined(Q_OS_WIN)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace tl::net {

QUrl Endpoint::url(const QString &path) const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    // The path arrives with its segments already percent-encoded.
    url.setPath(path, QUrl::StrictMode);
    return url;
}

bool isLoopbackAddress(const QString &host)
{
    const QStringList parts = host.split(u'.');
    if (!host.contains(u':') && parts.size() == 4) {
        for (const QString &part : parts) {
            bool ok = false;
            // toUInt() must run before ok is read. "256" fails on range, "-1" on conversion and
            // "0127" on length.
            if (part.isEmpty() || part.size() > 3 || part.toUInt(&ok) > 255 || !ok)
                return false;
        }
        return parts.front().toUInt() == 127;
    }
    // IPv6: ::1, or a loopback IPv4 address mapped into it.
    std::array<unsigned char, 16> address {};
    // Text without a colon stops here, so names and malformed IPv4 never reach inet_pton().
    if (!host.contains(u':') || inet_pton(AF_INET6, host.toLatin1().constData(), address.data()) != 1)
        return false;
    static constexpr std::array<unsigned char, 16> one {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<unsigned char, 12> mapped {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return address == one
        || (std::memcmp(address.data(), mapped.data(), mapped.size()) == 0 && address[12] == 127);
}

bool isAllowedEndpoint(const Endpoint &endpoint)
{
    if (endpoint.host.isEmpty())
        return false;
    if (endpoint.scheme == QLatin1String("https"))
        return true;
    if (endpoint.scheme != QLatin1String("http"))
        return false;
    return isLoopbackAddress(endpoint.host);
}

bool isAllowedAddress(const QUrl &url)
{
    return url.isValid() && isAllowedEndpoint({.scheme = url.scheme().toLower(), .host = url.host()});
}

std::optional<Endpoint> parseEndpoint(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return std::nullopt;
    Endpoint endpoint {.scheme = url.scheme().toLower(), .host = url.host(), .port = url.port()};
    if (!isAllowedEndpoint(endpoint))
        return std::nullopt;
    return endpoint;
}

Endpoint endpointSetting(const QSettings &settings, const QString &key, Endpoint fallback)
{
    if (!settings.contains(key))
        return fallback;
    return parseEndpoint(settings.value(key).toString()).value_or(std::move(fallback));
}

} // namespace tl::net
