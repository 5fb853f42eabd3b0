#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tl::market {

// The user's own keys for the keyed quote services, each empty when not set.
struct ApiKeys {
    QString finnhub;
    QString alphaVantage;
    QString twelveData;
    QString fmp;
    QString alpacaKeyId;
    QString alpacaSecret;
    QString polygon;
    QString eodhd;
    QString tiingo;
    QString marketstack;

    [[nodiscard]] bool anySet() const;
    friend bool operator==(const ApiKeys &, const ApiKeys &) = default;
};

// One key field: its name, the member that holds it, and the setting under
// which older documents kept it.
struct ApiKeyField {
    const char *name;
    QString ApiKeys::*member;
    const char *legacySetting;
};
inline constexpr int kApiKeyCount = 10;
[[nodiscard]] const std::array<ApiKeyField, kApiKeyCount> &apiKeyFields();
[[nodiscard]] const ApiKeyField *apiKeyFieldByName(QStringView name);

// The keys a provider asks with: empty for the keyless one, the one key, or
// Alpaca's key id and secret; none when a needed key is not set or the id
// names no provider. Keys are used as stored.
[[nodiscard]] std::optional<QStringList> keysForProvider(const QString &providerId, const ApiKeys &keys);

// ---- link sites ------------------------------------------------------------

struct LinkSite {
    QString id;
    QString displayName;
    QString host;
};
[[nodiscard]] const QList<LinkSite> &linkSites();
[[nodiscard]] const LinkSite *linkSiteById(const QString &id);
inline constexpr const char *kDefaultLinkSite = "yahoo";
// The site's page of a security. Symbol and exchange are percent-encoded, so
// neither can leave the page's path; empty for a symbol that is no segment.
[[nodiscard]] QString linkSiteUrl(const LinkSite &site, const QString &symbol, const QString &exchange);
// The market code of a Bloomberg page: US for the American exchanges and none.
[[nodiscard]] QString bloombergMarket(const QString &exchange);

} // namespace tl::market
