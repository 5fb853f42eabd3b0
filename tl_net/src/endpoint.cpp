#include "tl_net/endpoint.h"

#include <QHostAddress>
#include <QSettings>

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

bool isAllowedEndpoint(const Endpoint &endpoint)
{
    if (endpoint.host.isEmpty())
        return false;
    if (endpoint.scheme == QLatin1String("https"))
        return true;
    if (endpoint.scheme != QLatin1String("http"))
        return false;
    const QHostAddress address(endpoint.host);
    return !address.isNull() && address.isLoopback();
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
