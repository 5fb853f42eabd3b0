// Publishing a split group of 500 expenses to the stand-in, in-process on
// loopback, against the raw commits of the same documents made beforehand:
// what the remapping, the net positions and the documents' building cost on
// top of the store's own work.
//   build-rel/bench/split_share_bench [rounds]
#include "paired_rounds.h"
#include "tl_cloud_rest/backend_functions.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/time/clock.h"
#include "tl_split/balance_engine.h"
#include "tl_split_cloud/atelio_split_share_service.h"
#include "tl_split_cloud/rest_split_publish_backend.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::split;

namespace {

// Takes the place of kMe in the published documents, and is also the uid the token is minted for.
const QString kOwner = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr int kExpenses = 500;

// The members other than the owner, who gets a separate commit in rawCommits. The uids must match
// those used in expenses().
QList<SplitPerson> people()
{
    SplitPerson ann;
    ann.uid = QStringLiteral("p-ann");
    ann.name = QStringLiteral("Ann");
    SplitPerson bob;
    bob.uid = QStringLiteral("p-bob");
    bob.name = QStringLiteral("Bob");
    return {ann, bob};
}

QList<SplitExpense> expenses()
{
    QList<SplitExpense> list;
    for (int i = 0; i < kExpenses; ++i) {
        SplitExpense e;
        e.uid = QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0'));
        e.currency = QStringLiteral("USD");
        // Totals cycle from 10.37 to 99.37 with i, so expense 0 and expense 90 both cost 10.37.
        e.total = Decimal::parse(QStringLiteral("%1.37").arg(10 + i % 90));
        // The local user pays every third expense and Ann the others, while all three take part in
        // each, so the net positions have debts to work out.
        e.payments = {{i % 3 == 0 ? kMe : QStringLiteral("p-ann"), e.total}};
        e.participantIds = {kMe, QStringLiteral("p-ann"), QStringLiteral("p-bob")};
        e.description = QStringLiteral("Groceries %1").arg(i);
        list.append(e);
    }
    return list;
}

// The three commits a publish makes, built before the clock starts.
QList<SplitMergeBatch> rawCommits(const QString &groupId, const QList<SplitExpense> &all)
{
    using namespace SplitShareWire;
    // The local id kMe means nothing to other members, so it is replaced by the owner's uid before
    // any document or snapshot is built from the expenses.
    QList<SplitExpense> remapped;
    for (const SplitExpense &e : all)
        remapped.append(e.remapMemberIds({{kMe, kOwner}}));
    // Collects the largest commit: 2 members, 500 expenses and the snapshot, 503 writes in all.
    SplitMergeBatch batch;
    for (const SplitPerson &p : people())
        batch.append({memberPath(groupId, p.uid), memberDoc(p.name)});
    for (const SplitExpense &e : remapped)
        batch.append({expensePath(groupId, e.uid), expenseFields(e)});
    // The snapshot is computed from the remapped list, so its positions name the same member ids
    // as the expense documents. It goes to the group's own path, which the first commit has
    // already written.
    batch.append({groupPath(groupId),
        shareSnapshotFields(shareSnapshot(remapped, QStringLiteral("USD")), QStringLiteral("USD"), 2)});
    // The order matters to the loop in main, which sends the batches one after another: the group
    // first, then its owner as a member, then everything else.
    return {{{groupPath(groupId), groupDoc(QStringLiteral("Trip"), kOwner, QStringLiteral("USD"))}},
        {{memberPath(groupId, kOwner), memberDoc(QStringLiteral("Sam"))}}, batch};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    // Declared before the server that keeps its data there, so the folder is removed only after
    // the server is gone.
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path(), .project = QStringLiteral("bench")});
    // The origin and token below are asked for only once the server is running; a failed start
    // ends the program with code 1.
    if (!cloud.start())
        return 1;
    SystemClock clock;
    const QString token = cloud.mintToken(kOwner);
    // The token callback hands out the one token minted above, and no way to force a fresh one is
    // supplied.
    cloud::CloudStoreRestClient client({net::parseEndpoint(cloud.origin()).value(), QStringLiteral("bench")},
        {.current
            = [token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        nullptr, clock);
    // The raw commits and the share service go through this same backend, so requests, encoding
    // and server work weigh on both sides and the difference is what the service adds.
    RestSplitPublishBackend backend(client);
    cloud::BackendFunctions functions(net::parseEndpoint(cloud.origin()).value(), clock);
    StubAuthService auth;
    AtelioSplitShareService share(
        {.auth = auth, .backend = backend, .functions = functions, .inviteBase = QUrl(cloud.origin())});
    const QList<SplitExpense> all = expenses();

    std::vector<double> publish, raw;
    for (int round = 0; round < rounds; ++round) {
        // Building the documents stays outside the timing. Each round uses new group names, raw0
        // and pub0, then raw1 and pub1, so neither side writes over documents from an earlier
        // round.
        const QList<SplitMergeBatch> commits = rawCommits(QStringLiteral("raw%1").arg(round), all);
        raw.push_back(millisOf([&] {
            for (const SplitMergeBatch &batch : commits)
                (void)awaited([](RestSplitPublishBackend &b, SplitMergeBatch one) -> QCoro::Task<bool> {
                    // The lambda takes its inputs as parameters instead of captures: a coroutine
                    // keeps its parameters in its own frame, whereas captures would live only as
                    // long as the lambda object.
                    co_await b.commitMergeBatch(std::move(one));
                    co_return true;
                }(backend, batch));
        }));
        publish.push_back(millisOf([&] {
            (void)awaited(
                [](AtelioSplitShareService &s, QString group, QList<SplitExpense> list) -> QCoro::Task<bool> {
                    // Gets the expenses still carrying kMe, so the remapping, snapshot and
                    // document building that rawCommits did beforehand fall inside the measured
                    // time here.
                    co_await s.publishGroup(QStringLiteral("USD"), std::move(list), std::move(group),
                        QStringLiteral("Trip"), people(), QStringLiteral("Sam"), kOwner);
                    co_return true;
                }(share, QStringLiteral("pub%1").arg(round), all));
        }));
    }
    printHeader();
    printRow("publish of a group of 500 expenses / its raw commits", figuresOf(publish), figuresOf(raw), 1.3);
    return 0;
}
