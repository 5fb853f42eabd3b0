/*
 * Trades a one-time setup token for an access URL, then reads accounts with that URL, as
 * coroutines over HTTP. A claim goes straight to the client and is sent once, because a second
 * send could meet a token the first already spent; a fetch only reads, so it runs under retry().
 * Answers other than 200 become failures here, while the wire functions check the addresses and
 * build the authorisation. The HTTP client belongs to the caller and must outlive the provider and
 * its running tasks.
 */
#include "tl_bankfeed_live/simplefin.h"

#include "tl_core/async/resilience.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_net/http_client.h"

#include <chrono>

namespace tl {

namespace {

// Statuses with which the bridge refuses a token it already exchanged or never issued.
bool isSpentToken(int status)
{
    return status == 403 || status == 404 || status == 410;
}

[[noreturn]] void refusedFetch(int status)
{
    // The status travels with the failure so that classifyFault can sort it: a 401 comes out as
    // unauthorized, a 503 as a server fault.
    throw classifyFault(
        std::make_exception_ptr(ClientFailure(QStringLiteral("SimpleFIN answered %1").arg(status))),
        {.statusCode = status});
}

QCoro::Task<net::HttpResponse> answered(net::HttpClient &http, net::HttpRequest request)
{
    net::HttpResponse response = co_await http.send(std::move(request));
    // Throwing inside the task that retry() starts makes a bad status count as a failed attempt.
    // Success is exactly 200; a 204 is refused too.
    if (response.status != 200)
        refusedFetch(response.status);
    co_return response;
}

// GCC 12 cannot take Qt's literal macros inside a coroutine: the requests
// and failures are made out here.
net::HttpRequest claimRequest(const QUrl &url, std::chrono::milliseconds timeout)
{
    return {.url = url,
        .headers = {{QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0")}},
        .method = net::HttpMethod::post,
        .body = {},
        .timeout = timeout};
}

net::HttpRequest accountsRequest(const SimpleFinRequest &request, std::chrono::milliseconds timeout)
{
    const QByteArray authorization(reinterpret_cast<const char *>(request.authorization.data()),
        qsizetype(request.authorization.size()));
    return {.url = request.url,
        .headers = {{QByteArrayLiteral("Authorization"), authorization},
            {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}},
        .method = net::HttpMethod::get,
        .body = {},
        .timeout = timeout};
}

[[noreturn]] void claimUncertain()
{
    throw Failure(FailureReason::timeout, msg::bankfeedClaimUncertain(),
        QStringLiteral("the claim was not answered in time"));
}

[[noreturn]] void claimRefused(int status)
{
    // A 403 thus reads as a used token, while a 503 goes on to classifyFault and keeps its server
    // reason.
    if (isSpentToken(status))
        throw FormatFailure(
            msg::bankfeedTokenUsed(), QStringLiteral("the claim was refused: %1").arg(status));
    throw classifyFault(
        std::make_exception_ptr(ClientFailure(QStringLiteral("the claim was answered %1").arg(status))),
        {.statusCode = status});
}

[[noreturn]] void noAccessUrl()
{
    throw FormatFailure(msg::bankfeedTokenUsed(), QStringLiteral("the claim's answer is no access URL"));
}

} // namespace

SimpleFinProvider::SimpleFinProvider(net::HttpClient &http, Clock &clock, Options options)
    : m_http(http)
    , m_clock(clock)
    , m_options(options)
{
}

QCoro::Task<SecretBytes> SimpleFinProvider::claim(QString setupToken)
{
    const QUrl claimUrl = claimUrlOf(setupToken);
    net::HttpResponse response;
    try {
        // The handler for TimeoutFailure has to stand before the catch-all, or a claim that may
        // have gone through would be reported like any other network fault.
        auto sending = m_http.send(claimRequest(claimUrl, m_options.claimTimeout));
        response = co_await std::move(sending);
    } catch (const TimeoutFailure &) {
        // The bridge may have exchanged the token and the answer was lost.
        claimUncertain();
    } catch (...) {
        throw classifyFault(std::current_exception());
    }
    if (response.status != 200)
        claimRefused(response.status);
    QByteArray body = response.body.trimmed();
    response.body.fill('\0');
    SecretBytes accessUrl(
        {reinterpret_cast<const unsigned char *>(body.constData()), std::size_t(body.size())});
    // Looked up before the body is zeroed. The user information needs an '@', so a blank answer,
    // trimmed to nothing, fails here.
    const bool looksLikeOne = body.contains('@');
    body.fill('\0');
    if (!looksLikeOne)
        noAccessUrl();
    // The access URL's host came from the claim: the same address rule holds for it.
    (void)accountsRequestOf(accessUrl);
    co_return accessUrl;
}

QCoro::Task<BankFeedFetchResult> SimpleFinProvider::fetchTransactions(SecretBytes accessUrl)
{
    const SimpleFinRequest request = accountsRequestOf(accessUrl);
    // The lambda refers to the request in this coroutine's frame, which lives until the await
    // below ends. It builds a fresh HttpRequest per attempt, since sending moves it away.
    const auto send
        = [this, &request] { return answered(m_http, accountsRequest(request, m_options.fetchTimeout)); };
    auto fetching = retry(m_clock, send);
    const net::HttpResponse response = co_await std::move(fetching);
    // Parsed after the retry is over, so a malformed 200 fails at once instead of being fetched
    // again.
    co_return readAccountsAnswer(response.body);
}

} // namespace tl
