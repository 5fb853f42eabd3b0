// The document key lanes' cloud documents, against the in-process stand-in.
#include "tl_cloud_rest/cloud_value.h"
#include "tl_sync_transport/dek_lane_transport.h"
#include "transport_fixture.h"

namespace tl::sync {
namespace {

using test::kDoc;
using test::kUid;

const QString kTarget = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString kApprover = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kOtherApprover = QStringLiteral("cccccccccccccccccccccccccccccccc");

class DekLanesTransportTest : public test::StandinTransportTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since the transport is built on the client.
        StandinTransportTest::SetUp();
        lanes = std::make_unique<RestDocumentDekLaneTransport>(*client);
    }
    // Stores version 3 of the lane with creation time 1700. The fill byte marks the 64-byte
    // signature and the 80-byte sealed key, so a later read shows which write it came from.
    void write(const QString &approver, char fill)
    {
        run(lanes->writeDekLane(
            approver, 1700, 3, kDoc, QByteArray(64, fill), QByteArray(80, fill), kTarget, kUid, 1));
    }
    // Reads the raw document past the transport; an absent one gives an empty map.
    QVariantMap stored(const QString &approver)
    {
        return cloud::decodeFields(standin->dump(dekLanePath(kUid, kDoc, kTarget, 3, approver))
                                       .value_or(QJsonObject())
                                       .value(QLatin1String("fields"))
                                       .toObject());
    }
    std::optional<DocumentDekLaneWire> fetch(const QString &approver, qint64 version = 3)
    {
        return run(lanes->fetchDekLane(approver, version, kDoc, kTarget, kUid));
    }

    std::unique_ptr<RestDocumentDekLaneTransport> lanes;
};

// The approver is part of the lane's path, so approver a's second write replaces the first while
// approver c's lane stays separate.
TEST_F(DekLanesTransportTest, ALaneReadsBackAndASecondWriteReplacesItBesideAnotherApprovers)
{
    EXPECT_FALSE(fetch(kApprover)) << "never written";
    write(kApprover, 'a');
    write(kApprover, 'b');
    write(kOtherApprover, 'c');

    const DocumentDekLaneWire lane = *fetch(kApprover);
    EXPECT_EQ(lane.v, 1);
    EXPECT_EQ(lane.sealedDek, QByteArray(80, 'b'));
    EXPECT_EQ(lane.provenanceSig, QByteArray(64, 'b'));
    EXPECT_EQ(lane.approverDeviceId, kApprover);
    EXPECT_EQ(fetch(kOtherApprover)->sealedDek, QByteArray(80, 'c'));
    // Version 4 was never written, so the version must also be part of what is looked up.
    EXPECT_FALSE(fetch(kApprover, 4));

    const QVariantMap fields = stored(kApprover);
    EXPECT_EQ(fields.value("deviceId"), kTarget);
    EXPECT_EQ(fields.value("documentUid"), kDoc);
    EXPECT_EQ(fields.value("dekVersion"), qint64(3));
    EXPECT_EQ(fields.value("createdAt"), qint64(1700));
    EXPECT_EQ(fields.value("sealedDek"), QString::fromLatin1(QByteArray(80, 'b').toBase64()));
}

// Starts from a document the transport wrote itself and spoils one member at a time, so a throw
// can be put down to that member.
TEST_F(DekLanesTransportTest, AMissingOrMistypedMemberFailsTheReadButARealCreationTimeIsTaken)
{
    write(kApprover, 'a');
    const QVariantMap good = stored(kApprover);
    const QString path = dekLanePath(kUid, kDoc, kTarget, 3, kApprover);

    QVariantMap real = good;
    // A creation time stored as a double, 1700.5, must not make the read fail.
    real.insert(QStringLiteral("createdAt"), 1700.5);
    standin->put(path, cloud::encodeFields(real));
    EXPECT_EQ(fetch(kApprover)->sealedDek, QByteArray(80, 'a'));

    // The numbers given as text show that nothing is converted, "%%" is Base64 in neither
    // alphabet, and the invalid variant stands for removing the member.
    const std::pair<const char *, QVariant> broken[] = {
        {"v", QStringLiteral("1")},
        {"documentUid", qint64(1)},
        {"dekVersion", QStringLiteral("3")},
        {"sealedDek", QStringLiteral("%%")},
        {"createdAt", QStringLiteral("now")},
        {"approverDeviceId", qint64(2)},
        {"provenanceSig", QVariant()},
    };
    for (const auto &[name, value] : broken) {
        QVariantMap fields = good;
        if (value.isValid())
            fields.insert(QString::fromLatin1(name), value);
        else
            fields.remove(QString::fromLatin1(name));
        standin->put(path, cloud::encodeFields(fields));
        EXPECT_THROW(fetch(kApprover), std::invalid_argument) << name;
    }
    // A slash would split the id into two path segments, so it must be refused.
    EXPECT_THROW(
        run(lanes->fetchDekLane(QStringLiteral("a/b"), 3, kDoc, kTarget, kUid)), std::invalid_argument);
}

} // namespace
} // namespace tl::sync
