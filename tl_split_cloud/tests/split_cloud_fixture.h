/*
 * Gives the split cloud tests two full client stacks that talk over HTTP to one local server. Each
 * Side wires a fake session into a store client and a functions client, and builds the share and
 * claim services on top of them. Both clients send through their own recording HTTP client, so a
 * test can check what went out as well as what the server stored. SplitCloudTest starts the server
 * first, because a Side needs its origin and a minted token, and then creates the owner and the
 * joiner. Tests steer a side by changing its fake session between calls.
 */
#pragma once

// Two accounts over an in-process stand-in: the owner who publishes and
// mints, and the person who claims; every request the services send is kept.

#include "tl_cloud_rest/backend_functions.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/identity/auth_service.h"
#include "tl_split/split_sharing.h"
#include "tl_split_cloud/atelio_split_claim_service.h"
#include "tl_split_cloud/atelio_split_share_service.h"
#include "tl_split_cloud/rest_split_publish_backend.h"
#include "tl_testing/await.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace tl::split::test {

using test_support::await;

inline const QString kOwner = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kFriend = QStringLiteral("fedcba9876543210fedcba9876543210");
inline const QString kStranger = QStringLiteral("aaaabbbbccccddddaaaabbbbccccdddd");

inline SplitPerson person(const QString &uid, const QString &name = {})
{
    return {.uid = uid, .name = name};
}

// Forwards to the real client and keeps each request.
class RecordingHttp final : public net::HttpClient {
public:
    QList<net::HttpRequest> sent;
    [[nodiscard]] QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        // Kept before forwarding, since the next line moves the request away. A request that fails
        // or gets no answer is therefore recorded too.
        sent.append(request);
        co_return co_await m_real.send(std::move(request));
    }
    // The JSON bodies sent to paths ending with `suffix`, in order.
    [[nodiscard]] QList<QJsonObject> bodiesTo(const QString &suffix) const
    {
        QList<QJsonObject> bodies;
        // A body that isn't a JSON object is added as an empty object, so the list still has one
        // entry per matching request.
        for (const net::HttpRequest &r : sent)
            if (r.url.path().endsWith(suffix))
                bodies.append(QJsonDocument::fromJson(r.body).object());
        return bodies;
    }

private:
    net::QtHttpClient m_real;
};

// A signed-in (or signed-out) session whose tokens the stand-in minted.
class FakeAuth final : public AuthService {
public:
    // The three values are independent: uid decides the session, token answers the ordinary
    // request and fresh the forced one. A test can thus be signed in without a usable token, or
    // signed out with one.
    std::optional<QString> uid;
    std::optional<QString> token;
    std::optional<QString> fresh;
    int forced = 0;
    [[nodiscard]] std::unique_ptr<Subscription> watchSessions(
        std::function<void(AsyncValue<AuthSession>)> deliver) override
    {
        // Delivers the present session once, before returning. A later change of uid is seen
        // through current() but isn't delivered to watchers.
        deliver(AsyncValue<AuthSession>::data(current()));
        return std::make_unique<Subscription>();
    }
    [[nodiscard]] AuthSession current() const override { return {.userId = uid}; }
    // A copy: GCC 12 moves a member named in co_return.
    [[nodiscard]] QCoro::Task<std::optional<QString>> freshIdToken() override
    {
        co_return std::optional<QString>(token);
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> forceFreshIdToken() override
    {
        // Counts each forced refresh, whatever fresh holds, so tests can tell whether a refusal
        // led to a second attempt.
        ++forced;
        co_return std::optional<QString>(fresh);
    }
};

class MemoryPreference final : public SplitTextPreference {
public:
    QString text;
    [[nodiscard]] QCoro::Task<QString> load() override { co_return QString(text); }
    [[nodiscard]] QCoro::Task<void> save(QString value) override
    {
        text = std::move(value);
        co_return;
    }
};

// One account's side: its session, its store client and its services.
struct Side {
    Side(standin::CloudStandin &standin, ManualClock &clock, const QString &uid)
    {
        auth.uid = uid;
        auth.token = standin.mintToken(uid);
        // A forced refresh returns the same token as before unless a test sets fresh to something
        // else.
        auth.fresh = auth.token;
        const net::Endpoint origin = net::parseEndpoint(standin.origin()).value();
        auto recording = std::make_unique<RecordingHttp>();
        // The plain pointer is taken before ownership moves into the client; it is valid only as
        // long as that client lives.
        storeHttp = recording.get();
        // The token callbacks capture this and read auth at each call, so a token changed by a
        // test takes effect on the next request. It also means a Side must stay at one address,
        // which holding it by unique_ptr ensures.
        client = std::make_unique<cloud::CloudStoreRestClient>(
            cloud::CloudStoreAddress {.origin = origin, .project = standin.project()},
            cloud::IdTokens {.current
                = [this]() -> QCoro::Task<std::optional<QString>> { co_return co_await auth.freshIdToken(); },
                .forceFresh = [this]() -> QCoro::Task<std::optional<QString>> {
                    co_return co_await auth.forceFreshIdToken();
                }},
            std::move(recording), clock);
        backend = std::make_unique<RestSplitPublishBackend>(*client);
        // A second recorder keeps function calls apart from store requests, so a test can show
        // that one kind was sent and the other was not.
        auto functionsRecording = std::make_unique<RecordingHttp>();
        functionsHttp = functionsRecording.get();
        functions = std::make_unique<cloud::BackendFunctions>(origin, clock, std::move(functionsRecording));
        const QUrl base = origin.url(QString());
        share = std::make_unique<AtelioSplitShareService>(AtelioSplitShareService::Parts {.auth = auth,
            .backend = *backend,
            .functions = *functions,
            .inviteBase = base,
            .reader = client.get()});
        claims = std::make_unique<AtelioSplitClaimService>(AtelioSplitClaimService::Parts {.auth = auth,
            .functions = *functions,
            .pending = pending,
            .prefix = standin.splitClaimPrefix(),
            .inviteBase = base});
    }

    // Order matters: members are destroyed in reverse, so the services go first, then the clients
    // and backend they were built on, and the session and preference last.
    FakeAuth auth;
    MemoryPreference pending;
    RecordingHttp *storeHttp = nullptr;
    RecordingHttp *functionsHttp = nullptr;
    std::unique_ptr<cloud::CloudStoreRestClient> client;
    std::unique_ptr<RestSplitPublishBackend> backend;
    std::unique_ptr<cloud::BackendFunctions> functions;
    std::unique_ptr<AtelioSplitShareService> share;
    std::unique_ptr<AtelioSplitClaimService> claims;
};

class SplitCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin = std::make_unique<standin::CloudStandin>(standin::StandinOptions {.dataDir = dir.path()});
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs with owner and joiner unset.
        ASSERT_TRUE(standin->start());
        owner = std::make_unique<Side>(*standin, clock, kOwner);
        joiner = std::make_unique<Side>(*standin, clock, kFriend);
    }

    // A dinner for the user and one person, paid by the user.
    static SplitExpense dinner(const QString &personUid)
    {
        SplitExpense e;
        e.uid = QStringLiteral("e1");
        e.currency = QStringLiteral("USD");
        e.total = Decimal(30);
        // The user pays all 30 for two participants. Split evenly that is 15 each, so the user's
        // balance is 30 - 15 = 15 and the other person's is -15.
        e.payments = {{kMe, Decimal(30)}};
        e.participantIds = {kMe, personUid};
        e.description = QStringLiteral("Dinner");
        return e;
    }

    // Publishes the dinner as group "g1" and mints Ann's link: its token.
    QString publishAndMint(const QString &groupName = QStringLiteral("Dinner"))
    {
        const SplitPerson ann = person(QStringLiteral("p-ann"), QStringLiteral("Ann"));
        // The group has to be published before the invite is minted for it. Ann is its one other
        // member, which leaves the joiner outside the group.
        await(owner->share->shareGroup(QStringLiteral("USD"), {dinner(ann.uid)}, QStringLiteral("g1"),
            groupName, {ann}, QStringLiteral("Sam")));
        const SplitShareLink link = await(owner->share->mintPersonalInvite(QStringLiteral("g1"), ann));
        // An absent claimToken comes back as an empty string, not as an error.
        return QUrlQuery(QUrl(link.url)).queryItemValue(QStringLiteral("claimToken"));
    }

    // Destroyed last, after both sides and the server, so the server's data directory exists for
    // as long as the server does.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<standin::CloudStandin> standin;
    std::unique_ptr<Side> owner;
    std::unique_ptr<Side> joiner;
};

} // namespace tl::split::test
