/*
 * Builds request addresses, fetches JSON over HTTP and checks its shape for the quote and search
 * code. A caller makes an address with requestUrl, awaits getJson, then takes the document apart
 * with the as... and ...Field helpers. Each mismatch ends in wrongShape, which throws an internal
 * failure, so callers handle either a value of the right type or an exception.
 */
#include "market_request.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"

#include "tl_core/io_failure.h"

namespace tl::market::detail {

void wrongShape(const char *what)
{
    throw ClassifiedFailure(
        FailureReason::internal, QStringLiteral("unexpected answer: %1").arg(QLatin1String(what)));
}

QUrl requestUrl(const Endpoint &endpoint, const QString &path, const QueryItems &query)
{
    QUrl url = endpoint.url(path);
    QString text;
    for (const auto &[key, value] : query) {
        if (!text.isEmpty())
            text += QLatin1Char('&');
        // A comma in a value stays as it is, while separators are escaped: the pair q and "a&b,c"
        // gives q=a%26b,c, so the ampersand cannot start a second item.
        text += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral(",")));
    }
    if (!text.isEmpty())
        url.setQuery(text, QUrl::StrictMode);
    return url;
}

QCoro::Task<QJsonDocument> getJson(HttpClient &http, QUrl url, Headers headers)
{
    // Named values only around a co_await that may throw: the compiler
    // destroys the temporaries of such an expression twice.
    HttpRequest request {.url = url, .headers = std::move(headers)};
    auto pending = http.send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    if (response.status != 200) {
        const QString text = QStringLiteral("HTTP %1").arg(response.status);
        // The status travels beside the text so that the classification can rest on the number and
        // not on parsing the message.
        throw classifyFault(std::make_exception_ptr(ClientFailure(text)), {.statusCode = response.status});
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        wrongShape("no JSON");
    co_return document;
}

// An absent field and an explicit null both give none, which lets callers treat them as missing
// data; a present value of another type throws, with the field's name as the message.
std::optional<QJsonObject> objectField(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        wrongShape(name);
    return value.toObject();
}

std::optional<QJsonArray> arrayField(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray())
        wrongShape(name);
    return value.toArray();
}

std::optional<QString> textField(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongShape(name);
    return value.toString();
}

QJsonObject asObject(const QJsonValue &value)
{
    if (!value.isObject())
        wrongShape("an object");
    return value.toObject();
}

QJsonObject asObject(const QJsonDocument &document)
{
    if (!document.isObject())
        wrongShape("an object");
    return document.object();
}

QJsonArray asArray(const QJsonDocument &document)
{
    if (!document.isArray())
        wrongShape("a list");
    return document.array();
}

} // namespace tl::market::detail
