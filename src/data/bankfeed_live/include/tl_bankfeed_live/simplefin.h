#pragma once

#include "tl_models/bankfeed_import/statement.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace tl {

class Clock;
namespace net {
class HttpClient;
}

// One account of the feed's answer, its lines in answer order.
struct BankFeedAccount {
    QString id;
    QString name;
    QString orgName; // empty when its connection is not listed
    QList<TransactionInfo> transactions;
    friend bool operator==(const BankFeedAccount &, const BankFeedAccount &) = default;
};

struct BankFeedFetchResult {
    QList<BankFeedAccount> accounts;
    QStringList errors; // the feed's own error list, as texts
    // Lines left out because their id, date or amount was missing or not of its type.
    int skippedTransactions = 0;
    friend bool operator==(const BankFeedFetchResult &, const BankFeedFetchResult &) = default;
};

// The claim address a setup token stands for. Blanks and line breaks around
// or inside the token are dropped. Anything that is not the base64 of an
// http(s) address throws FormatFailure; an address off the loopback that is
// not https throws it too, with its own sentence. Neither names the address.
[[nodiscard]] QUrl claimUrlOf(QStringView setupToken);

// The accounts request of an access URL: the address without its user
// information and query, its path followed by "/accounts" and "version=2",
// and the Basic authorization of the user information split at its first
// colon, as written. Throws FormatFailure, naming no part of the URL, for
// one that does not parse, holds no user information or breaks the address rule.
struct SimpleFinRequest {
    QUrl url;
    SecretBytes authorization; // the whole header value
};
[[nodiscard]] SimpleFinRequest accountsRequestOf(const SecretBytes &accessUrl);

// Reads the feed's accounts answer. A list of the wrong type, or an account
// name or organisation that is not text, fails the whole answer with
// FormatFailure; a transaction with a missing or mistyped field is left out
// and counted instead. Texts are cleaned as every statement line is.
[[nodiscard]] BankFeedFetchResult readAccountsAnswer(const QByteArray &body);

// Where transactions come from for a connection; the screens' tests put in their own.
class BankFeedProvider {
public:
    virtual ~BankFeedProvider() = default;
    [[nodiscard]] virtual QString id() const = 0;
    // The access URL a setup token is exchanged for.
    [[nodiscard]] virtual QCoro::Task<SecretBytes> claim(QString setupToken) = 0;
    [[nodiscard]] virtual QCoro::Task<BankFeedFetchResult> fetchTransactions(SecretBytes accessUrl) = 0;
};

// The SimpleFIN bridge over the one HTTP client. The claim is sent once and
// never again by itself: the token is good for one exchange, so a time-out
// cannot tell a refusal from an answer lost on its way. The fetch is retried
// as the failure's kind allows. Failures are the project's, never naming an
// address. UI thread; the client and the clock outlive it.
class SimpleFinProvider final : public BankFeedProvider {
public:
    struct Options {
        std::chrono::milliseconds claimTimeout {15'000};
        std::chrono::milliseconds fetchTimeout {20'000};
    };
    SimpleFinProvider(net::HttpClient &http, Clock &clock, Options options);
    SimpleFinProvider(net::HttpClient &http, Clock &clock)
        : SimpleFinProvider(http, clock, Options {})
    {
    }

    [[nodiscard]] QString id() const override { return QStringLiteral("simplefin"); }
    [[nodiscard]] QCoro::Task<SecretBytes> claim(QString setupToken) override;
    [[nodiscard]] QCoro::Task<BankFeedFetchResult> fetchTransactions(SecretBytes accessUrl) override;

private:
    net::HttpClient &m_http;
    Clock &m_clock;
    Options m_options;
};

} // namespace tl
