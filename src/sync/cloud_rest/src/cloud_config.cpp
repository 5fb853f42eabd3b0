/*
 * Turns an ini file into the set of cloud addresses and settings, and those into a ready store
 * client. The steps chain: a path is chosen, the file is read, the store's access is derived from
 * the project and documents address, and a client is made from that access. A missing piece
 * travels down the chain as an empty optional and ends as a null client.
 */
#include "tl_cloud_rest/cloud_config.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

namespace tl::cloud {

Q_LOGGING_CATEGORY(lcCloudConfig, "CloudConfig")

bool isSplitClaimPrefix(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[a-z]{7}_$"));
    return form.match(text).hasMatch();
}

QString cloudConfigPath(const QString &supportFolder)
{
    const QString fromEnvironment = qEnvironmentVariable("TL_CLOUD_CONFIG");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (supportFolder.isEmpty())
        return {};
    return QDir(supportFolder).filePath(QStringLiteral("cloud.ini"));
}

std::optional<CloudConfig> readCloudConfig(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const QSettings settings(path, QSettings::IniFormat);
    CloudConfig config;
    config.project = settings.value(QStringLiteral("cloud/project")).toString().trimmed();
    if (config.project.isEmpty())
        return std::nullopt;
    config.apiKey = settings.value(QStringLiteral("cloud/apiKey")).toString().trimmed();
    auto address = [&settings](const char *key) -> std::optional<net::Endpoint> {
        // A bare key belongs to the cloud section, while one with a slash names its own:
        // "documents" reads "cloud/documents", and "feeds/breach" stays as it is.
        const QString name = QLatin1String(key).contains(QLatin1Char('/'))
            ? QString(QLatin1String(key))
            : QStringLiteral("cloud/") + QLatin1String(key);
        // An absent key is left out silently; one that is present but refused is logged below, so
        // a mistyped address shows up in the log.
        if (!settings.contains(name))
            return std::nullopt;
        const QString text = settings.value(name).toString();
        std::optional<net::Endpoint> endpoint = net::parseEndpoint(text);
        if (!endpoint)
            qCWarning(lcCloudConfig) << "refused the address of" << name << net::loggableAddress(QUrl(text));
        return endpoint;
    };
    config.documents = address("documents");
    config.identity = address("identity");
    config.tokens = address("tokens");
    config.functions = address("functions");
    config.storage = address("storage");
    config.accountApi = address("accountApi");
    config.invites = address("invites");
    config.breach = address("feeds/breach");
    const QString prefix = settings.value(QStringLiteral("cloud/splitClaimPrefix")).toString();
    if (isSplitClaimPrefix(prefix))
        config.splitClaimPrefix = prefix;
    else if (!prefix.isEmpty())
        qCWarning(lcCloudConfig) << "refused the split claim prefix; the default stands";
    // Text that does not read as an integer leaves the period unset instead of turning into 0.
    bool isNumber = false;
    const int pollSeconds = settings.value(QStringLiteral("cloud/pollSeconds")).toString().toInt(&isNumber);
    if (isNumber)
        config.pollSeconds = pollSeconds;
    return config;
}

std::optional<RestCloudStoreAccess> cloudStoreAccessFor(const std::optional<CloudConfig> &config)
{
    // The other addresses may be missing: the store needs just these two.
    if (!config || config->project.isEmpty() || !config->documents)
        return std::nullopt;
    return RestCloudStoreAccess {{.origin = *config->documents, .project = config->project}};
}

std::unique_ptr<CloudStoreRestClient> cloudStoreRestClientFor(
    const std::optional<RestCloudStoreAccess> &access, IdTokens tokens, Clock &clock,
    std::unique_ptr<net::HttpClient> http)
{
    if (!access)
        return nullptr;
    // A null HTTP client is passed on as it is; the store client's constructor then makes the
    // default one.
    return std::make_unique<CloudStoreRestClient>(access->address, std::move(tokens), std::move(http), clock);
}

} // namespace tl::cloud
