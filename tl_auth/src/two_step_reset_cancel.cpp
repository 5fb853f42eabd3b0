/*
 * Sends an authorised POST that cancels a two-step reset and reports the result as an outcome
 * value. cancel fetches a token, sends the request to endpoint and lets twoStepResetCancelAnswer
 * read the reply. Exceptions from the token call and from the send are caught and become failed
 * and network, so callers handle outcomes for both.
 */
#include "tl_auth/two_step_reset_cancel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::auth {

namespace {

Q_LOGGING_CATEGORY(lcResetCancel, "TwoStepResetCancel")

} // namespace

TwoStepResetCancelClient::TwoStepResetCancelClient(
    QUrl base, TokenFunction token, net::HttpClient &http, std::chrono::milliseconds timeout)
    : m_base(std::move(base))
    , m_token(std::move(token))
    , m_http(http)
    , m_timeout(timeout)
{
}

// Drops one trailing slash so the joined path has no double one: "/api/" and "/api" both give
// "/api/account/two-step-reset/cancel".
QUrl TwoStepResetCancelClient::endpoint() const
{
    QUrl url = m_base;
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/account/two-step-reset/cancel"));
    return url;
}

TwoStepResetCancelOutcome twoStepResetCancelAnswer(int status, const QByteArray &body)
{
    using O = TwoStepResetCancelOutcome;
    // These two statuses are decided without looking at the body; only a 200 has its body read.
    if (status == 401)
        return O::signInRequired;
    if (status == 429)
        return O::tooManyTries;
    if (status != 200)
        return O::failed;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Text that is not valid JSON gives a null document, which is no object either, so it ends
    // here as well.
    if (!document.isObject())
        return O::failed;
    const QJsonValue result = document.object().value(QLatin1String("result"));
    // A missing key yields an undefined value, which fails this check like a number would. An
    // unfamiliar text falls through to failed at the end.
    if (!result.isString())
        return O::failed;
    if (result.toString() == QLatin1String("paused"))
        return O::paused;
    if (result.toString() == QLatin1String("none"))
        return O::none;
    if (result.toString() == QLatin1String("too_late"))
        return O::tooLate;
    return O::failed;
}

QCoro::Task<TwoStepResetCancelOutcome> TwoStepResetCancelClient::cancel()
{
    std::optional<QString> token;
    try {
        token = co_await m_token();
    } catch (const std::exception &e) {
        qCWarning(lcResetCancel) << "the fresh token failed:" << e.what();
        co_return TwoStepResetCancelOutcome::failed;
    } catch (...) {
        co_return TwoStepResetCancelOutcome::failed;
    }
    // Without a token no request goes out, and the caller gets the same outcome as for a 401.
    if (!token || token->isEmpty())
        co_return TwoStepResetCancelOutcome::signInRequired;
    // The one timeout limits both the connecting and the request as a whole.
    net::HttpRequest request {.url = endpoint(),
        .headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()},
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}},
        .method = net::HttpMethod::post,
        .body = QByteArrayLiteral("{}"),
        .timeout = m_timeout,
        .connectTimeout = m_timeout};
    net::HttpResponse response;
    try {
        response = co_await m_http.send(std::move(request));
    } catch (const std::exception &e) {
        qCInfo(lcResetCancel) << "the cancel call did not get through:" << e.what();
        co_return TwoStepResetCancelOutcome::network;
    } catch (...) {
        co_return TwoStepResetCancelOutcome::network;
    }
    co_return twoStepResetCancelAnswer(response.status, response.body);
}

} // namespace tl::auth
