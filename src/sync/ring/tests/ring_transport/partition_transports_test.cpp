// The owner-device markers, push tokens and join invites of a capture
// partition, over the REST client against the in-process stand-in.
#include "ring_cloud_fixture.h"
#include "ring_fixture.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_sync_ring/partition_transports.h"
#include "tl_sync_ring/ring_transport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;

namespace {

// Any 32-character id serves here: the tests use it just as a path segment, and it differs from
// kRingUid and kOwnDevice so that swapped arguments would land on another path.
const QString kPartitionDoc = QStringLiteral("dddddddddddddddddddddddddddddddd");
const QString kPartition = QStringLiteral("p1");
const QString kOwnDevice = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

class RingPartitionDocs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cloud.started); }
    template<class T> T run(QCoro::Task<T> task) { return await(std::move(task)); }
    // Gives a path inside the partition, ending in a slash before rest. An empty rest therefore
    // leaves that slash at the end, which invites() has to cut.
    QString under(const QString &rest) const
    {
        return QStringLiteral("sync_docs/%1/documents/%2/partitions/%3/")
                   .arg(kRingUid, kPartitionDoc, kPartition)
            + rest;
    }
    void put(const QString &rest, const QVariantMap &fields)
    {
        cloud.putRaw(under(rest), cloud::encodeFields(fields));
    }
    // Reads the invite ids back with a query of its own, not through the join transport, so the
    // minting tests do not rely on the code they check.
    QStringList invites()
    {
        QStringList ids;
        // The query's parent is the partition document itself, so chopped(1) drops the trailing
        // slash of under(""). Section -1 of a document name is its last segment, the id.
        for (const cloud::CloudQueryDocument &doc : await(cloud::RestOps(*client).query(
                 QStringLiteral("t"), QStringLiteral("join_invites"), under(QString()).chopped(1))))
            ids.append(doc.name.section(QLatin1Char('/'), -1));
        return ids;
    }

    RingCloud cloud;
    // Member order matters: the client's token source points into cloud, and both transports
    // dereference client as they are built. Destruction runs the other way, so the transports go
    // first and cloud last.
    std::unique_ptr<cloud::CloudStoreRestClient> client = cloud.client();
    RestOwnerDevicesTransport owners {*client};
    RestJoinInviteTransport joins {*client, cloud.clock};
};

TEST_F(RingPartitionDocs, MintingLeavesOneFreshInviteThatExpiresInHalfAnHour)
{
    put(QStringLiteral("join_invites/old1"), {{QStringLiteral("v"), qint64(1)}});
    put(QStringLiteral("join_invites/old2"), {{QStringLiteral("v"), qint64(1)}});
    const QString id = run(joins.mintFreshInvite(kPartitionDoc, kRingUid, kPartition));
    EXPECT_EQ(invites(), QStringList {id});
    const QJsonObject fields
        = cloud.standin->dump(under(QStringLiteral("join_invites/") + id))->value("fields").toObject();
    // The wire form carries a 64-bit integer as a decimal string under integerValue, hence the
    // detour through toString().
    auto integer = [&](const char *name) {
        return fields.value(name).toObject().value("integerValue").toString().toLongLong();
    };
    // Exact equality needs the manual clock to stand still between the mint and this check.
    EXPECT_EQ(integer("createdAtMillis"), cloud.clock.now().toMSecsSinceEpoch());
    // 30 min * 60 s * 1000 ms = 1800000.
    EXPECT_EQ(integer("expiresAtMillis") - integer("createdAtMillis"), 1800000);
    EXPECT_EQ(integer("v"), 1);
    EXPECT_EQ(integer("requestCount"), 0);

    // A second mint replaces the first one's invite too, not just the seeded ones.
    const QString next = run(joins.mintFreshInvite(kPartitionDoc, kRingUid, kPartition));
    EXPECT_EQ(invites(), QStringList {next});

    // A failed commit keeps the old invite and gives no id.
    cloud.standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 503});
    EXPECT_THROW(
        run(joins.mintFreshInvite(kPartitionDoc, kRingUid, kPartition)), cloud::RestTransportFailure);
    // The fault matched commits alone, so this listing, which runs as a query, still goes through.
    EXPECT_EQ(invites(), QStringList {next});
}

TEST_F(RingPartitionDocs, InviteIdsAre22UrlSafeCharacters)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{22}$"));
    QSet<QString> seen;
    // 22 characters of 6 bits leave room for 132 bits, so even one repeat among 64 ids would mean
    // a broken generator, not bad luck.
    for (int i = 0; i < 64; ++i) {
        const QString id = generateJoinInviteId();
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64);
}

TEST_F(RingPartitionDocs, JoinRequestsReadTheirOptionalTextsAndOneBadKeyFailsTheListing)
{
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    // An empty deviceName and an absent email both come back as nullopt, as the comparison with
    // capturer1's entry below shows.
    put(QStringLiteral("join_requests/capturer1"),
        {{QStringLiteral("devicePubKey"), key}, {QStringLiteral("deviceName"), QString()}});
    put(QStringLiteral("join_requests/capturer2"),
        {{QStringLiteral("devicePubKey"), key}, {QStringLiteral("deviceName"), QStringLiteral("Pixel")},
            {QStringLiteral("email"), QStringLiteral("a@b.test")}});
    const QList<JoinRequestEntry> requests = run(joins.listJoinRequests(kPartitionDoc, kRingUid, kPartition));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0],
        (JoinRequestEntry {QStringLiteral("capturer1"), QByteArray(32, 'k'), std::nullopt, std::nullopt}));
    EXPECT_EQ(requests[1].deviceName, QStringLiteral("Pixel"));
    EXPECT_EQ(requests[1].email, QStringLiteral("a@b.test"));

    run(joins.deleteJoinRequest(kPartitionDoc, QStringLiteral("capturer1"), kRingUid, kPartition));
    // Deleting a request that does not exist passes quietly, and the count after it shows that
    // capturer2 was left alone.
    run(joins.deleteJoinRequest(kPartitionDoc, QStringLiteral("never-there"), kRingUid, kPartition));
    EXPECT_EQ(run(joins.listJoinRequests(kPartitionDoc, kRingUid, kPartition)).size(), 1);
    // An id that would step up the path is an argument error, unlike an unknown id.
    EXPECT_THROW(run(joins.deleteJoinRequest(kPartitionDoc, QStringLiteral(".."), kRingUid, kPartition)),
        std::invalid_argument);

    put(QStringLiteral("join_requests/capturer3"),
        {{QStringLiteral("devicePubKey"), QStringLiteral("not base64")}});
    // capturer2 is still stored and well formed, yet the caller gets no partial list.
    EXPECT_THROW(run(joins.listJoinRequests(kPartitionDoc, kRingUid, kPartition)), Failure);
}

TEST_F(RingPartitionDocs, MarkersListWithTruncatedTimesAndDeletesNeedNothingThere)
{
    // The time is stored as a double; its fraction is cut, not rounded: 1700000000123.7 reads as
    // 1700000000123.
    put(QStringLiteral("owner_devices/") + kOwnDevice,
        {{QStringLiteral("deviceId"), kOwnDevice}, {QStringLiteral("joinedAtMillis"), 1700000000123.7}});
    EXPECT_EQ(run(owners.listOwnerDevices(kPartitionDoc, kRingUid, kPartition)),
        (QList<OwnerDeviceMarker> {{kOwnDevice, 1700000000123}}));
    run(owners.deleteOwnerDevice(kOwnDevice, kPartitionDoc, kRingUid, kPartition));
    // The repeat finds nothing to delete and must still succeed.
    run(owners.deleteOwnerDevice(kOwnDevice, kPartitionDoc, kRingUid, kPartition));
    EXPECT_TRUE(run(owners.listOwnerDevices(kPartitionDoc, kRingUid, kPartition)).isEmpty());

    // The push token hangs under the ring's device document, not under the partition, so the put()
    // helper with its partition prefix does not fit.
    cloud.putRaw(ringDevicePath(kRingUid, kOwnDevice) + QStringLiteral("/push/fcm"),
        cloud::encodeFields({{QStringLiteral("token"), QStringLiteral("t")}}));
    run(owners.deleteDevicePushToken(kOwnDevice, kRingUid));
    EXPECT_FALSE(cloud.standin->dump(ringDevicePath(kRingUid, kOwnDevice) + QStringLiteral("/push/fcm")));
    run(owners.deleteDevicePushToken(kOwnDevice, kRingUid));

    put(QStringLiteral("owner_devices/x"), {{QStringLiteral("deviceId"), kOwnDevice}});
    // A try block instead of EXPECT_THROW, because the failure's detail must also name the method
    // that refused the marker.
    try {
        run(owners.listOwnerDevices(kPartitionDoc, kRingUid, kPartition));
        ADD_FAILURE() << "a marker without its time was listed";
    } catch (const Failure &failure) {
        EXPECT_TRUE(
            failure.detail().startsWith(QStringLiteral("RestOwnerDevicesTransport.listOwnerDevices")));
    }
}

} // namespace
