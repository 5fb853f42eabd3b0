/*
 * Decides whether a download address may be used: it must be an absolute URL whose scheme, host
 * and port equal those of the pinned feed endpoint, and the answer is the reason for refusal, or
 * none.
 */
#include "tl_update/artifact_url_guard.h"

#include <QUrl>

namespace tl::update {

namespace {

int effectivePort(const QString &scheme, int port)
{
    // QUrl reports an address without a port as -1, so for https a missing port and an explicit
    // 443 both become 443 and compare equal.
    if (port != -1)
        return port;
    return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
}

} // namespace

std::optional<QString> artifactUrlRefusal(const QString &text, const net::Endpoint &pinned)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.hasFragment() || url.host().isEmpty())
        return QStringLiteral("not a valid absolute URL");
    const QString scheme = url.scheme().toLower();
    if (scheme != pinned.scheme)
        return QStringLiteral("scheme \"%1\" is not %2").arg(scheme, pinned.scheme);
    if (!url.userInfo().isEmpty())
        return QStringLiteral("user information is not allowed");
    const QString host = url.host().toLower();
    if (host != pinned.host.toLower())
        return QStringLiteral("host \"%1\" is not the pinned feed host \"%2\"").arg(host, pinned.host);
    const int port = effectivePort(scheme, url.port());
    if (port != effectivePort(pinned.scheme, pinned.port))
        return QStringLiteral("port %1 is not the pinned feed port").arg(port);
    return std::nullopt;
}

} // namespace tl::update
