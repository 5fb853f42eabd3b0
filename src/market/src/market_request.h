#pragma once

#include "tl_market/quotes.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"

#include "tl_core/async/resilience.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

namespace tl::market {
using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;
} // namespace tl::market

// The frame every market request shares: the address built from the
// endpoint, the status check, the JSON shape checks and the retry.
namespace tl::market::detail {

using QueryItems = QList<std::pair<QString, QString>>;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Fails the attempt as an answer of the wrong shape: not retried.
[[noreturn]] void wrongShape(const char *what);

// The endpoint's address with an already encoded path and the query, every
// value percent-encoded.
[[nodiscard]] QUrl requestUrl(const Endpoint &endpoint, const QString &path, const QueryItems &query);

// One GET: a status other than 200 throws "HTTP <status>" classified by it;
// a body that is no JSON fails the attempt.
[[nodiscard]] QCoro::Task<QJsonDocument> getJson(HttpClient &http, QUrl url, Headers headers);

// The field as an object / list / text, none when absent or null, and a
// wrong-shape failure for a value of another type.
[[nodiscard]] std::optional<QJsonObject> objectField(const QJsonObject &object, const char *name);
[[nodiscard]] std::optional<QJsonArray> arrayField(const QJsonObject &object, const char *name);
[[nodiscard]] std::optional<QString> textField(const QJsonObject &object, const char *name);
[[nodiscard]] QJsonObject asObject(const QJsonValue &value);
[[nodiscard]] QJsonObject asObject(const QJsonDocument &document);
[[nodiscard]] QJsonArray asArray(const QJsonDocument &document);

// Runs the attempt inside the standard retry; a failure that survives it
// gives none.
template<typename Attempt> QCoro::Task<std::optional<Quote>> quoteWithRetry(Clock &clock, Attempt attempt)
{
    try {
        auto pending = retry(clock, std::move(attempt));
        co_return co_await std::move(pending);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace tl::market::detail
