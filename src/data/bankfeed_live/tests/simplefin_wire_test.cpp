#include "tl_bankfeed_live/simplefin.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

SecretBytes secret(const QByteArray &text)
{
    return SecretBytes({reinterpret_cast<const unsigned char *>(text.constData()), std::size_t(text.size())});
}

QByteArray textOf(const SecretBytes &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())};
}

QString tokenOf(const QByteArray &url, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(url.toBase64(options));
}

// The message a call fails with, or none when it does not fail.
template<class F> std::optional<Message> failureOf(F &&call, const QByteArray &mustNotName = {})
{
    try {
        (void)call();
    } catch (const Failure &failure) {
        if (!mustNotName.isEmpty()) {
            EXPECT_FALSE(QByteArray(failure.what()).contains(mustNotName)) << failure.what();
        }
        return failure.message();
    }
    return std::nullopt;
}

TEST(SimpleFinSetupToken, DecodesTheClaimAddressOrRefusesWithoutNamingIt)
{
    const QByteArray claim = "https://bridge.example/simplefin/claim/abc123";
    struct Case {
        const char *what;
        QString token;
        std::optional<Message> failure; // none: the claim address
    };
    const QString wrapped = tokenOf(claim).insert(12, u"\n "_s);
    const Case cases[] = {
        {"blanks and line breaks around and inside", u"  \n"_s + wrapped + u"\r\n\t"_s, std::nullopt},
        {"the url-safe alphabet", tokenOf(claim + "?k=~~~~", QByteArray::Base64UrlEncoding), std::nullopt},
        {"not base64", u"not a token!"_s, msg::bankfeedNotSetupToken()},
        {"only blanks", u"   "_s, msg::bankfeedNotSetupToken()},
        {"base64 of a sentence", tokenOf("hello there"), msg::bankfeedNotSetupToken()},
        {"base64 of another scheme", tokenOf("ftp://bridge.example/claim"), msg::bankfeedNotSetupToken()},
        {"base64 of bytes that are not UTF-8", tokenOf("https://bridge.example/\xff\xfe"),
            msg::bankfeedNotSetupToken()},
        {"plain http off the loopback", tokenOf("http://bridge.example/claim/abc123"),
            msg::bankfeedInsecureAddress()},
        {"plain http on the loopback", tokenOf("http://127.0.0.1:8790/simplefin/claim/abc123"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf([&] { return claimUrlOf(c.token); }, "bridge.example"), c.failure);
    }
    EXPECT_EQ(claimUrlOf(wrapped), QUrl(QString::fromLatin1(claim)));
}

TEST(SimpleFinAccessUrl, SplitsTheUserInformationAtItsFirstColonAndKeepsOnlyTheAddress)
{
    struct Case {
        const char *accessUrl;
        const char *requestUrl;
        const char *credentials; // user:password as sent, before base64
    };
    const Case cases[] = {
        {"https://user:pass@bridge.example/simplefin", "https://bridge.example/simplefin/accounts?version=2",
            "user:pass"},
        {"https://user:pa:ss@bridge.example/simplefin/",
            "https://bridge.example/simplefin/accounts?version=2", "user:pa:ss"},
        {"https://onlyuser@bridge.example/sf", "https://bridge.example/sf/accounts?version=2", "onlyuser"},
        {"https://u:p@bridge.example:8443/sf?start-date=1&x=y#f",
            "https://bridge.example:8443/sf/accounts?version=2", "u:p"},
        {"https://u%40x:p%2Fq@bridge.example/sf", "https://bridge.example/sf/accounts?version=2",
            "u%40x:p%2Fq"},
        {"  http://u:p@127.0.0.1:9/simplefin\n", "http://127.0.0.1:9/simplefin/accounts?version=2", "u:p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accessUrl);
        const SimpleFinRequest request = accountsRequestOf(secret(c.accessUrl));
        EXPECT_EQ(request.url.toString(QUrl::FullyEncoded), QString::fromLatin1(c.requestUrl));
        EXPECT_EQ(textOf(request.authorization), "Basic " + QByteArray(c.credentials).toBase64());
    }
}

TEST(SimpleFinAccessUrl, RefusesWhatCannotBeSentSafelyWithoutNamingAnyOfIt)
{
    const std::pair<const char *, Message> cases[] = {
        {"https://bridge.example/sf", msg::bankfeedConnectionUnreadable()},
        {"not a url at all", msg::bankfeedConnectionUnreadable()},
        {"ftp://u:secretpw@bridge.example/sf", msg::bankfeedConnectionUnreadable()},
        {"http://u:secretpw@bridge.example/sf", msg::bankfeedInsecureAddress()},
        {"http://u:secretpw@10.0.0.1/sf", msg::bankfeedInsecureAddress()},
    };
    for (const auto &[url, message] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(failureOf([&] { return accountsRequestOf(secret(url)); }, "secretpw"), message);
    }
}

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TEST(SimpleFinAnswer, MapsAccountsAndLinesAndCountsTheLinesItLeavesOut)
{
    const BankFeedFetchResult result = readAccountsAnswer(fixture("accounts_answer.json"));
    ASSERT_EQ(result.accounts.size(), 2);
    const BankFeedAccount &checking = result.accounts[0];
    EXPECT_EQ(checking.id, u"ACT-1"_s);
    EXPECT_EQ(checking.name, u"Everyday Checking"_s);
    EXPECT_EQ(checking.orgName, u"First Demo Bank"_s);
    // Noon UTC falls on the same calendar day in nearly every zone.
    const QDate noonDay = QDateTime::fromSecsSinceEpoch(1'700'049'600).date();
    ASSERT_EQ(checking.transactions.size(), 3);
    const TransactionInfo &full = checking.transactions[0];
    EXPECT_EQ(full.fitId, u"TX-1"_s);
    EXPECT_EQ(full.date, noonDay);
    EXPECT_EQ(full.payee, u"Corner Grocer"_s);
    EXPECT_EQ(full.memo, u"weekly shop"_s);
    EXPECT_EQ(full.amount, Decimal::parse(u"-33.29"));
    const TransactionInfo &described = checking.transactions[1];
    EXPECT_EQ(described.payee, u"PAYROLL ACME"_s);
    EXPECT_EQ(described.memo, u"PAYROLL ACME"_s);
    EXPECT_EQ(described.amount, Decimal::parse(u"1250.00"));
    EXPECT_EQ(checking.transactions[2].date, QDateTime::fromSecsSinceEpoch(0).date());
    EXPECT_TRUE(checking.transactions[2].payee.isEmpty());

    const BankFeedAccount &card = result.accounts[1];
    EXPECT_EQ(card.orgName, QString()) << "its connection is not listed";
    EXPECT_TRUE(card.transactions.isEmpty());
    // No posted, posted as text, an amount as a number, no id, a payee as a number, not an object.
    EXPECT_EQ(result.skippedTransactions, 6);
    EXPECT_EQ(
        result.errors, (QStringList {u"Connection to First Demo Bank needs attention"_s, u"Card locked"_s}));
}

TEST(SimpleFinAnswer, FailsWholeOnTheWrongShapeOfALevelAboveTheLines)
{
    const char *cases[] = {
        "[]",
        "not json",
        R"({"accounts": {"id": "A"}})",
        R"({"accounts": [{"id": "A", "transactions": "none"}]})",
        R"({"accounts": [{"id": "A", "name": 7}]})",
        R"({"accounts": [{"id": 7, "name": "A"}]})",
        R"({"connections": [{"conn_id": "C", "org_name": 3}]})",
        R"({"errlist": "down"})",
    };
    for (const char *body : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(failureOf([&] { return readAccountsAnswer(body); }), msg::bankfeedAnswerUnreadable());
    }
    const BankFeedFetchResult empty
        = readAccountsAnswer(R"({"connections": [{"conn_id": 5}], "accounts": null})");
    EXPECT_EQ(empty, BankFeedFetchResult {});
}

} // namespace
} // namespace tl
