#include "tl_auth/two_step_reset_cancel.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_testing/await.h"
#include <stdexcept>

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::auth {
namespace {

using O = TwoStepResetCancelOutcome;

TEST(TwoStepResetCancel, TheEndpointHasOneSlashBeforeItsPath)
{
    net::QtHttpClient http;
    const auto token = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // A base with or without a trailing slash gives the same URL, an existing path such as /v1 is
    // kept in front, and a query moves behind the whole path: /v1?x=1 becomes
    // /v1/account/two-step-reset/cancel?x=1.
    const struct {
        const char *base;
        const char *endpoint;
    } cases[] = {
        {"https://api.example.test", "https://api.example.test/account/two-step-reset/cancel"},
        {"https://api.example.test/", "https://api.example.test/account/two-step-reset/cancel"},
        {"https://api.example.test/v1/", "https://api.example.test/v1/account/two-step-reset/cancel"},
        {"http://127.0.0.1:8790/v1?x=1", "http://127.0.0.1:8790/v1/account/two-step-reset/cancel?x=1"},
    };
    for (const auto &c : cases) {
        const TwoStepResetCancelClient client(QUrl(QString::fromLatin1(c.base)), token, http);
        EXPECT_EQ(client.endpoint().toString(), QString::fromLatin1(c.endpoint)) << c.base;
    }
}

TEST(TwoStepResetCancel, AnswersMapToOutcomes)
{
    // Under 200 the body must be a JSON object whose result is one of three known strings; a
    // boolean, an array or bare text is failed. The status comes first: 401 gives signInRequired
    // even with a "paused" body.
    const struct {
        int status;
        QByteArray body;
        O outcome;
    } cases[] = {
        {200, R"({"result":"paused"})", O::paused},
        {200, R"({"result":"none"})", O::none},
        {200, R"({"result":"too_late"})", O::tooLate},
        {200, R"({"result":true})", O::failed},
        {200, R"({"result":"later"})", O::failed},
        {200, R"({"other":"paused"})", O::failed},
        {200, R"(["paused"])", O::failed},
        {200, "paused", O::failed},
        {401, R"({"result":"paused"})", O::signInRequired},
        {403, {}, O::failed},
        {429, {}, O::tooManyTries},
        {500, {}, O::failed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(twoStepResetCancelAnswer(c.status, c.body), c.outcome)
            << c.status << " " << c.body.constData();
}

// The call against the stand-in's account API.
struct CancelTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<standin::CloudStandin> cloud;
    net::QtHttpClient http;
    const QString uid = u"0123456789abcdef0123456789abcdef"_s;
    // What the token function gives: the user's token, none, or a failure.
    enum class Token { valid, none, refused, broken } token = Token::valid;
    int tokenCalls = 0;

    void SetUp() override
    {
        cloud = std::make_unique<standin::CloudStandin>(standin::StandinOptions {.dataDir = dir.path()});
        ASSERT_TRUE(cloud->start());
    }

    // Builds a new client per call and awaits it before it goes out of scope, so the token lambda
    // stays alive while its coroutine runs.
    O cancel(std::chrono::milliseconds timeout = TwoStepResetCancelClient::kTimeout)
    {
        TwoStepResetCancelClient client(
            QUrl(cloud->origin() + u"/"_s),
            [this]() -> QCoro::Task<std::optional<QString>> {
                ++tokenCalls;
                switch (token) {
                case Token::none:
                    co_return std::nullopt;
                case Token::refused:
                    // A negative lifetime makes a token that ran out ten seconds ago, which the
                    // API refuses with 401.
                    co_return cloud->mintToken(uid, std::chrono::seconds(-10));
                case Token::broken:
                    throw std::runtime_error("no token");
                case Token::valid:
                    break;
                }
                co_return cloud->mintToken(uid);
            },
            http, timeout);
        return test_support::await(client.cancel());
    }
    [[nodiscard]] QString noticeState()
    {
        // Fields are wrapped by type, as in {"state":{"stringValue":"paused"}}. A missing step
        // gives an empty object and a missing document an empty string, which equals none of the
        // expected states.
        const auto document = cloud->dump(u"users/"_s + uid + u"/account_notices/two_step_reset"_s);
        return document ? document->value(u"fields"_s)
                              .toObject()
                              .value(u"state"_s)
                              .toObject()
                              .value(u"stringValue"_s)
                              .toString()
                        : QString();
    }
};

TEST_F(CancelTest, PausesAnOpenRequestAndSaysWhenThereIsNone)
{
    EXPECT_EQ(cancel(), O::none) << "no notice";
    cloud->requestTwoStepReset(uid);
    EXPECT_EQ(noticeState(), u"requested"_s);
    EXPECT_EQ(cancel(), O::paused);
    EXPECT_EQ(noticeState(), u"paused"_s);
    EXPECT_EQ(cancel(), O::none) << "already paused";
    // The second argument is when the reset falls due. A minute in the past is too late to stop;
    // seven days ahead can still be paused.
    cloud->requestTwoStepReset(uid, QDateTime::currentDateTimeUtc().addSecs(-60));
    EXPECT_EQ(cancel(), O::tooLate) << "its time has come";
    cloud->requestTwoStepReset(uid, QDateTime::currentDateTimeUtc().addDays(7));
    EXPECT_EQ(cancel(), O::paused);
}

TEST_F(CancelTest, EveryFaultIsAnOutcome)
{
    const auto route = u"/account/two-step-reset/cancel"_s;
    cloud->requestTwoStepReset(uid);
    const struct {
        standin::Fault fault;
        O outcome;
    } faults[] = {
        {{.status = 429}, O::tooManyTries},
        {{.status = 500}, O::failed},
        {{.status = 403}, O::failed},
        // Qt sends again once on a connection closed unanswered.
        {{.drop = true, .count = 2}, O::network},
    };
    for (const auto &f : faults) {
        // The copy gets the method and path that the rows share. Clearing after the call keeps one
        // row's fault from reaching the next.
        standin::Fault fault = f.fault;
        fault.method = u"POST"_s;
        fault.pathGlob = route;
        cloud->addFault(fault);
        EXPECT_EQ(cancel(), f.outcome) << fault.status;
        cloud->clearFaults();
    }
    EXPECT_EQ(noticeState(), u"requested"_s) << "no fault reached the request";
    cloud->addFault({.method = u"POST"_s, .pathGlob = route, .delayMs = 3000});
    EXPECT_EQ(cancel(std::chrono::milliseconds(200)), O::network) << "past its time bound";
    cloud->clearFaults();
    // The client gave up after 200 ms, but the server still applies the call it held for 3,000 ms.
    // Waiting for that pause here keeps it from striking the request made next and upsetting the
    // checks on its state.
    EXPECT_TRUE(test_support::spinUntil([&] { return noticeState() == u"paused"_s; }))
        << "the late answer was applied all the same";

    cloud->requestTwoStepReset(uid);
    token = Token::refused;
    EXPECT_EQ(cancel(), O::signInRequired) << "the API answers 401";
    token = Token::none;
    EXPECT_EQ(cancel(), O::signInRequired) << "signed out: nothing sent";
    token = Token::broken;
    EXPECT_EQ(cancel(), O::failed);
    EXPECT_EQ(noticeState(), u"requested"_s);
    // Comes last because the server then stays away for 30 seconds. The token is valid again, so
    // the failure comes from the network and not from the token.
    cloud->down(std::chrono::seconds(30));
    token = Token::valid;
    EXPECT_EQ(cancel(), O::network);
}

} // namespace
} // namespace tl::auth
