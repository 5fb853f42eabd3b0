#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class QSettings;

namespace tl::net {

// Where one outside service answers: scheme, host and port. Outside the
// loopback address only https is allowed.
struct Endpoint {
    QString scheme = QStringLiteral("https");
    QString host;
    int port = -1; // the scheme's own

    [[nodiscard]] QUrl url(const QString &path) const;
    friend bool operator==(const Endpoint &, const Endpoint &) = default;
};

// "https://host[:port]"; none for any other form, and for a plain http
// address that is not on the loopback address.
[[nodiscard]] std::optional<Endpoint> parseEndpoint(const QString &text);
[[nodiscard]] bool isAllowedEndpoint(const Endpoint &endpoint);
// Whether a URL's host (as QUrl gives it) is an address on the loopback
// network: 127.0.0.0/8, ::1 or such an IPv4 address mapped into IPv6.
[[nodiscard]] bool isLoopbackAddress(const QString &host);
// The same rule for a whole address a request goes to.
[[nodiscard]] bool isAllowedAddress(const QUrl &url);

// The address the setting `key` holds when it is an allowed one; the
// fallback when the setting is missing or refused.
[[nodiscard]] Endpoint endpointSetting(const QSettings &settings, const QString &key, Endpoint fallback);

} // namespace tl::net
