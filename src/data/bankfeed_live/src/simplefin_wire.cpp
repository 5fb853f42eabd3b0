#include "tl_bankfeed_live/simplefin.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/local_day.h"
#include "tl_net/endpoint.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimeZone>

#include <cmath>
#include <optional>

namespace tl {

namespace {

// Years 1 to 9999, the days a QDate and the store hold.
constexpr qint64 kEarliestPosted = -62'135'596'800;
constexpr qint64 kLatestPosted = 253'402'300'799;

[[noreturn]] void notAToken()
{
    throw FormatFailure(msg::bankfeedNotSetupToken(), QStringLiteral("the setup token does not decode"));
}

[[noreturn]] void unreadableConnection(const char *why)
{
    throw FormatFailure(msg::bankfeedConnectionUnreadable(), QString::fromLatin1(why));
}

[[noreturn]] void unreadableAnswer(const char *why)
{
    throw FormatFailure(msg::bankfeedAnswerUnreadable(), QString::fromLatin1(why));
}

[[noreturn]] void insecure(const char *which)
{
    throw FormatFailure(
        msg::bankfeedInsecureAddress(), QStringLiteral("the %1 is not https").arg(QLatin1String(which)));
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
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

// A text field that may be absent or null; nothing for any other type.
std::optional<QString> optionalText(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A list that may be absent or null; the whole answer fails on any other type.
QJsonArray listOf(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        unreadableAnswer("a list of the answer is not a list");
    return value.toArray();
}

std::optional<qint64> wholeSeconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < double(kEarliestPosted)
        || number > double(kLatestPosted))
        return std::nullopt;
    return qint64(number);
}

// Many lines of one answer share a posting moment, and each zone look-up costs
// more than the rest of the line.
class PostedDays {
public:
    QDate dayOf(qint64 posted)
    {
        const auto found = m_days.constFind(posted);
        if (found != m_days.constEnd())
            return *found;
        // From UTC: a moment built in local time asks the C library for the zone.
        const QDate day = localDay(QDateTime::fromSecsSinceEpoch(posted, QTimeZone::utc()));
        m_days.insert(posted, day);
        return day;
    }

private:
    QHash<qint64, QDate> m_days;
};

std::optional<TransactionInfo> transactionOf(const QJsonValue &entry, PostedDays &days)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const QJsonValue idValue = object.value(QLatin1String("id"));
    const std::optional<qint64> posted = wholeSeconds(object.value(QLatin1String("posted")));
    const QJsonValue amountText = object.value(QLatin1String("amount"));
    if (!idValue.isString() || !posted || !amountText.isString())
        return std::nullopt;
    QString id = idValue.toString();
    if (id.isEmpty())
        return std::nullopt;
    const std::optional<Decimal> amount = Decimal::tryParse(amountText.toString().trimmed());
    const std::optional<QString> description = optionalText(object, QLatin1String("description"));
    const std::optional<QString> payee = optionalText(object, QLatin1String("payee"));
    const std::optional<QString> memo = optionalText(object, QLatin1String("memo"));
    if (!amount || !description || !payee || !memo)
        return std::nullopt;
    TransactionInfo line;
    line.date = days.dayOf(*posted);
    line.payee = payee->isEmpty() ? *description : *payee;
    line.memo = memo->isEmpty() ? *description : *memo;
    line.amount = *amount;
    line.fitId = std::move(id);
    return withCleanTexts(std::move(line));
}

QString errorText(const QJsonValue &entry)
{
    if (entry.isString())
        return entry.toString();
    if (entry.isObject()) {
        const QJsonObject object = entry.toObject();
        for (const char *key : {"msg", "message"}) {
            const QJsonValue text = object.value(QLatin1String(key));
            if (text.isString() && !text.toString().trimmed().isEmpty())
                return text.toString();
        }
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    if (entry.isArray())
        return QString::fromUtf8(QJsonDocument(entry.toArray()).toJson(QJsonDocument::Compact));
    return entry.toVariant().toString();
}

} // namespace

QUrl claimUrlOf(QStringView setupToken)
{
    QByteArray compact;
    compact.reserve(setupToken.size());
    for (const QChar c : setupToken) {
        if (c.isSpace())
            continue;
        if (c.unicode() > 0x7f)
            notAToken();
        compact.append(char(c.unicode()));
    }
    if (compact.isEmpty())
        notAToken();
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
    std::optional<QByteArray> userInfo = writtenUserInfo(written);
    wipe(written);
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty())
        unreadableConnection("the access URL does not parse");
    if (!userInfo || userInfo->isEmpty())
        unreadableConnection("the access URL holds no user information");
    url.setUserInfo({});
    url.setQuery(QStringLiteral("version=2"));
    url.setFragment({});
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

BankFeedFetchResult readAccountsAnswer(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        unreadableAnswer("the answer is not a JSON object");
    const QJsonObject root = document.object();

    QHash<QString, QString> organisations;
    for (const QJsonValue &entry : listOf(root, QLatin1String("connections"))) {
        const QJsonObject connection = entry.toObject();
        const QJsonValue connId = connection.value(QLatin1String("conn_id"));
        if (!entry.isObject() || !connId.isString())
            continue;
        const std::optional<QString> name = optionalText(connection, QLatin1String("org_name"));
        if (!name)
            unreadableAnswer("an organisation name is not text");
        organisations.insert(connId.toString(), cleanStatementText(*name));
    }

    BankFeedFetchResult result;
    PostedDays days;
    for (const QJsonValue &entry : listOf(root, QLatin1String("accounts"))) {
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        const std::optional<QString> id = optionalText(object, QLatin1String("id"));
        const std::optional<QString> name = optionalText(object, QLatin1String("name"));
        if (!id || !name)
            unreadableAnswer("an account's id or name is not text");
        BankFeedAccount account {
            .id = *id, .name = cleanStatementText(*name), .orgName = {}, .transactions = {}};
        const QJsonValue connId = object.value(QLatin1String("conn_id"));
        if (connId.isString())
            account.orgName = organisations.value(connId.toString());
        const QJsonArray lines = listOf(object, QLatin1String("transactions"));
        account.transactions.reserve(lines.size());
        for (const QJsonValue &line : lines) {
            if (std::optional<TransactionInfo> info = transactionOf(line, days))
                account.transactions.push_back(std::move(*info));
            else
                ++result.skippedTransactions;
        }
        result.accounts.push_back(std::move(account));
    }
    for (const QJsonValue &entry : listOf(root, QLatin1String("errlist"))) {
        const QString text = cleanStatementText(errorText(entry)).trimmed();
        if (!text.isEmpty())
            result.errors.push_back(text);
    }
    return result;
}

} // namespace tl
