// The ring's device documents: their tolerant decoding, the revoke shape
// test, and the REST arm against the in-process stand-in.
#include "ring_cloud_fixture.h"
#include "ring_fixture.h"

#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_sync_ring/ring_transport.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::test;

namespace {

const QString kDevice = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kOther = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

// The base64 text of 32 equal bytes, 44 characters long. Different fill letters keep the keys
// apart, so a mix-up of two key fields shows in a comparison.
QString b64(char fill)
{
    return QString::fromLatin1(QByteArray(32, fill).toBase64());
}

// A document that both decodes and accepts a revoke, which the tables below then spoil one field
// at a time. It carries no name, appKind or accountKeyVersion. The id sets the deviceId field
// alone; the path it is stored under is the caller's choice.
QVariantMap deviceFields(const QString &id = kDevice)
{
    return {{QStringLiteral("deviceId"), id}, {QStringLiteral("pubkey"), b64('p')},
        {QStringLiteral("signPubkey"), b64('s')}, {QStringLiteral("model"), QStringLiteral("ThinkPad")},
        {QStringLiteral("os"), QStringLiteral("linux")},
        {QStringLiteral("enrolledAt"), qint64(1700000000123)},
        {QStringLiteral("status"), QStringLiteral("pending")}};
}

// Returns a changed copy, so calls can be nested. An invalid QVariant removes the field, while an
// empty QString is a valid value and is stored as an empty text.
QVariantMap with(QVariantMap fields, const QString &name, const QVariant &value)
{
    if (value.isValid())
        fields.insert(name, value);
    else
        fields.remove(name);
    return fields;
}

TEST(RingDocuments, DecodingToleratesWhatTheRecordDoesNotNeedAndRefusesWhatItDoes)
{
    // The two answers are independent. An extra field decodes but blocks the revoke shape, while a
    // pubkey that is not base64 does not decode yet still passes as a short enough text.
    struct Case {
        const char *label;
        QVariantMap fields;
        bool decodes;
        bool acceptsRevoke;
    };
    const QVariant none;
    const Case cases[] = {
        {"whole", deviceFields(), true, true},
        {"extra field", with(deviceFields(), QStringLiteral("colour"), QStringLiteral("red")), true, false},
        {"name a number", with(deviceFields(), QStringLiteral("name"), qint64(7)), true, false},
        {"app kind other", with(deviceFields(), QStringLiteral("appKind"), QStringLiteral("other")), true,
            false},
        {"enrolledAt a double", with(deviceFields(), QStringLiteral("enrolledAt"), 12.9), true, true},
        {"enrolledAt missing", with(deviceFields(), QStringLiteral("enrolledAt"), none), false, false},
        {"pubkey not base64", with(deviceFields(), QStringLiteral("pubkey"), QStringLiteral("@@@")), false,
            true},
        {"status missing", with(deviceFields(), QStringLiteral("status"), none), false, true},
        {"device id not a uid", deviceFields(QStringLiteral("../../x")), false, false},
        {"os a number", with(deviceFields(), QStringLiteral("os"), qint64(1)), false, false},
    };
    for (const Case &c : cases) {
        // The document id is taken from the deviceId field, so the two agree in every row, even
        // for "../../x". Disagreement between them is tested after the loop.
        const RingDeviceList list = splitRingDeviceDocs({{c.fields, c.fields.value("deviceId").toString()}});
        EXPECT_EQ(list.records.size(), c.decodes ? 1 : 0) << c.label;
        EXPECT_EQ(ringDocAcceptsRevoke(c.fields.value("deviceId").toString(), c.fields), c.acceptsRevoke)
            << c.label;
        // The entry is compared only if there is one: a document that does not decode need not be
        // reported, and first() must not be called on an empty list.
        if (!c.decodes && !list.undecodable.isEmpty()) {
            EXPECT_EQ(list.undecodable.first().acceptsRevoke, c.acceptsRevoke) << c.label;
        }
    }
    // The field names kOther but the document sits at kDevice. It is refused, and reported under
    // the id of the document, not the one it claims.
    const RingDeviceList elsewhere = splitRingDeviceDocs({{deviceFields(kOther), kDevice}});
    EXPECT_TRUE(elsewhere.records.isEmpty());
    ASSERT_EQ(elsewhere.undecodable.size(), 1);
    EXPECT_EQ(elsewhere.undecodable.first().deviceId, kDevice);
    EXPECT_FALSE(elsewhere.undecodable.first().acceptsRevoke);

    const DeviceEnrollmentRecord truncated
        = *decodeRingDevice(with(deviceFields(), QStringLiteral("enrolledAt"), -12.9));
    // The fraction is cut towards zero: -12.9 gives -12, where rounding down would give -13.
    EXPECT_EQ(truncated.enrolledAt, -12);
    const DeviceEnrollmentRecord named
        = *decodeRingDevice(with(with(deviceFields(), QStringLiteral("name"), QStringLiteral("Desk")),
            QStringLiteral("appKind"), QStringLiteral("receipts-web")));
    EXPECT_EQ(named.name, QStringLiteral("Desk"));
    EXPECT_EQ(named.appKind, RingAppKind::receiptsWeb);
    EXPECT_EQ(named.pubkey, QByteArray(32, 'p'));
}

// Each row changes one field of a document that passes as it stands, so a refusal can come from
// that field alone. The rows sit on both sides of a limit: a model of 128 characters passes and
// 129 fails, a name of 64 passes while 65 or none fails. An accountKeyVersion must be an integer
// of at least 1, so 2.0 fails as a double, though enrolledAt may be one.
TEST(RingDocuments, TheRevokeShapeTestHoldsItsBounds)
{
    struct Case {
        QString field;
        QVariant value;
        bool accepts;
    };
    const QVariant none;
    const Case cases[] = {
        {QStringLiteral("model"), QString(128, u'm'), true},
        {QStringLiteral("model"), QString(129, u'm'), false},
        {QStringLiteral("pubkey"), QString(129, u'A'), false},
        {QStringLiteral("name"), QString(64, u'n'), true},
        {QStringLiteral("name"), QString(65, u'n'), false},
        {QStringLiteral("name"), QString(), false},
        {QStringLiteral("accountKeyVersion"), qint64(1), true},
        {QStringLiteral("accountKeyVersion"), qint64(0), false},
        {QStringLiteral("accountKeyVersion"), 2.0, false},
        {QStringLiteral("appKind"), QStringLiteral("atelio-mobile"), true},
        {QStringLiteral("appKind"), QStringLiteral("Atelio-Mobile"), false},
        {QStringLiteral("deviceId"), kOther, false},
        {QStringLiteral("status"), none, true},
    };
    // Rows for the same field differ mostly in length, so the message prints the size of the
    // value: it tells the 128 row from the 129 row. The removed status prints 0.
    for (const Case &c : cases)
        EXPECT_EQ(ringDocAcceptsRevoke(kDevice, with(deviceFields(), c.field, c.value)), c.accepts)
            << c.field.toStdString() << " " << c.value.toString().size();
}

class RingTransport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cloud.started); }

    template<class T> T run(QCoro::Task<T> task) { return await(std::move(task)); }
    void putDevice(const QString &id, const QVariantMap &fields)
    {
        cloud.putRaw(ringDevicePath(kRingUid, id), cloud::encodeFields(fields));
    }
    // Empty when there is no document at the path, which is how the tests prove that a failed
    // write created nothing.
    std::optional<QJsonObject> stored(const QString &path) { return cloud.standin->dump(path); }
    // Gives an empty text when the call succeeds, so comparing with an expected label also catches
    // a missing failure. Exceptions of other types pass through and fail the test.
    QString failureLabel(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const cloud::RestTransportFailure &failure) {
            return failure.label();
        }
        return {};
    }

    RingCloud cloud;
    // Must stay between cloud and transport: its token source points into cloud, and transport
    // dereferences it while being built.
    std::unique_ptr<cloud::CloudStoreRestClient> client = cloud.client();
    RestEnrollmentRingTransport transport {*client};
};

TEST_F(RingTransport, APendingDeviceIsWrittenWholeAndReadsBack)
{
    run(transport.createPendingDevice(kDevice, 1700000000123, QStringLiteral("  ThinkPad  "),
        QStringLiteral("linux"), QByteArray(32, 'p'), QByteArray(32, 's'), kRingUid));
    const std::optional<DeviceEnrollmentRecord> record = run(transport.fetchDevice(kDevice, kRingUid));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, ringStatusPending);
    EXPECT_EQ(record->enrolledAt, 1700000000123);
    EXPECT_EQ(record->signPubkey, QByteArray(32, 's'));
    // No name was passed: it comes from the model text, with the surrounding spaces trimmed. The
    // app kind is likewise filled in by the transport.
    EXPECT_EQ(record->name, QStringLiteral("ThinkPad"));
    EXPECT_EQ(record->appKind, RingAppKind::atelioDesktop);

    // With no model and no OS left after cleaning, no name at all.
    run(transport.createPendingDevice(
        kOther, 1, QStringLiteral(" "), QString(), QByteArray(32, 'q'), QByteArray(32, 't'), kRingUid));
    EXPECT_FALSE(stored(ringDevicePath(kRingUid, kOther))->value("fields").toObject().contains("name"));
    // A well-formed id without a document is a normal answer, nullopt; the malformed id after it
    // is a caller's error and throws.
    EXPECT_EQ(run(transport.fetchDevice(QStringLiteral("cccccccccccccccccccccccccccccccc"), kRingUid)),
        std::nullopt);
    EXPECT_THROW(
        run(transport.fetchDevice(QStringLiteral("../escrowPublicKey"), kRingUid)), std::invalid_argument);
}

TEST_F(RingTransport, OneMalformedDeviceNeverHidesTheOthers)
{
    putDevice(kDevice, deviceFields());
    // The invalid QVariant takes enrolledAt out, and without it a record cannot be built.
    putDevice(kOther, with(deviceFields(kOther), QStringLiteral("enrolledAt"), QVariant()));
    // The plain listing drops the bad document silently; the reporting one returns it beside the
    // good record.
    EXPECT_EQ(run(transport.listDevices(kRingUid)).size(), 1);
    const RingDeviceList reported = run(transport.listDevicesReporting(kRingUid));
    ASSERT_EQ(reported.records.size(), 1);
    ASSERT_EQ(reported.undecodable.size(), 1);
    // What can still be read, the id and the status, is kept. The final false agrees with the
    // decoding table, where a missing enrolledAt also blocks the revoke.
    EXPECT_EQ(reported.undecodable.first(),
        (UndecodableRingDevice {kOther, ringStatusPending, std::nullopt, false}));
    // A document that exists but does not decode is a Failure, not the nullopt of an absent one,
    // so a caller cannot take a damaged device for one that never enrolled. The reporting fetch
    // returns it as undecodable instead of throwing.
    EXPECT_THROW(run(transport.fetchDevice(kOther, kRingUid)), Failure);
    EXPECT_TRUE(run(transport.fetchDeviceReporting(kOther, kRingUid)).undecodable);
}

TEST_F(RingTransport, FieldUpdatesNeedTheDocumentAndCreateNothing)
{
    // Nothing is stored for kDevice yet, so each of these calls has to fail, and under its own
    // method's label. The calls are lambdas so that none runs before failureLabel can catch it.
    const std::pair<const char *, std::function<void()>> updates[] = {
        {"RestEnrollmentRingTransport.renameDevice",
            [&] { run(transport.renameDevice(kDevice, QStringLiteral("x"), kRingUid)); }},
        {"RestEnrollmentRingTransport.backfillAppKind",
            [&] { run(transport.backfillAppKind(kDevice, kRingUid)); }},
        {"RestEnrollmentRingTransport.activateDevice",
            [&] { run(transport.activateDevice(1, kDevice, kRingUid)); }},
        {"RestEnrollmentRingTransport.revokeDevice", [&] { run(transport.revokeDevice(kDevice, kRingUid)); }},
        // Atomic: the delivery does not land without the activation.
        {"RestEnrollmentRingTransport.writeAccountPrivkeyAndActivate",
            [&] {
                run(transport.writeAccountPrivkeyAndActivate(
                    1, kOther, 5, kDevice, QByteArray(64, 'g'), kRingUid, QByteArray(80, 'k')));
            }},
    };
    for (const auto &[label, call] : updates)
        EXPECT_EQ(failureLabel(call), QString::fromLatin1(label));
    EXPECT_FALSE(stored(ringDevicePath(kRingUid, kDevice)));
    // The place where the account key delivery, version 1 for kDevice, would have landed had its
    // write not been tied to the activation.
    EXPECT_FALSE(stored(ringPath(kRingUid,
        {QStringLiteral("wrapped_privkeys"), kDevice, QStringLiteral("versions"), QStringLiteral("1")})));

    // The other half of the rule: with the document there, a revoke changes the status and leaves
    // name and model as they were. A write of the whole document would lose them.
    putDevice(kDevice, with(deviceFields(), QStringLiteral("name"), QStringLiteral("Old")));
    run(transport.revokeDevice(kDevice, kRingUid));
    const DeviceEnrollmentRecord revoked = *run(transport.fetchDevice(kDevice, kRingUid));
    EXPECT_EQ(revoked.status, ringStatusRevoked);
    EXPECT_EQ(revoked.name, QStringLiteral("Old"));
    EXPECT_EQ(revoked.model, QStringLiteral("ThinkPad"));
}

TEST_F(RingTransport, DeliveriesGoTogetherAndReadBackChecked)
{
    // An approval that carries no key at all is refused as an argument error.
    EXPECT_THROW(run(transport.writeApprovalKeys({}, kOther, 5, kDevice, kRingUid)), std::invalid_argument);
    putDevice(kDevice, deviceFields());
    // Just the cabinet key is given, at version 3. It must read back at that version, and the
    // anchor key at the same version must stay absent.
    run(transport.writeApprovalKeys(
        {.cabinetKey = ApprovalKeyDocument {3, QByteArray(80, 'c'), QByteArray(64, 'g')}}, kOther, 5, kDevice,
        kRingUid));
    const std::optional<WrappedKeyWire> cabinet
        = run(transport.fetchWrappedCabinetKeyAtVersion(kDevice, 3, kRingUid));
    ASSERT_TRUE(cabinet);
    EXPECT_EQ(cabinet->sealed, QByteArray(80, 'c'));
    EXPECT_EQ(cabinet->approverDeviceId, kOther);
    EXPECT_EQ(run(transport.fetchWrappedAnchorKeyAtVersion(kDevice, 3, kRingUid)), std::nullopt);

    const QString anchor = ringPath(kRingUid,
        {QStringLiteral("wrapped_anchor_keys"), kDevice, QStringLiteral("versions"), QStringLiteral("2")});
    // Differs from a proper delivery in three ways: keyVersion is a double, sealed holds 32 bytes
    // where the cabinet key above has 80, and the signature 32 where that one has 64. The fetch
    // must throw instead of handing such a key on.
    cloud.putRaw(anchor,
        cloud::encodeFields({{QStringLiteral("keyVersion"), 2.0}, {QStringLiteral("sealed"), b64('c')},
            {QStringLiteral("approverDeviceId"), kOther}, {QStringLiteral("provenanceSig"), b64('g')}}));
    EXPECT_THROW(run(transport.fetchWrappedAnchorKeyAtVersion(kDevice, 2, kRingUid)), Failure);
}

// Both founders use account key version 1, so their batches compete for the same escrow document.
// The fill letter keeps their contents apart.
GenesisRootBatch genesisOf(const QString &deviceId, char fill)
{
    return {.accountKeyVersion = 1,
        .createdAt = 1700000000000,
        .deviceId = deviceId,
        .escrowProvenanceSig = QByteArray(64, fill),
        .escrowPublicKey = QByteArray(32, fill),
        .ownDeliverySig = QByteArray(64, fill),
        .sealedAccountKey = QByteArray(80, fill)};
}

TEST_F(RingTransport, OfTwoDevicesFoundingTheRingAtOnceExactlyOneWins)
{
    // The second device gets a client of its own, declared before the transport that uses it so
    // that it is destroyed after it.
    auto otherClient = cloud.client();
    RestEnrollmentRingTransport otherTransport(*otherClient);
    // Each enrolled itself first, as pending.
    run(transport.createPendingDevice(
        kDevice, 1, {}, QStringLiteral("linux"), QByteArray(32, 'p'), QByteArray(32, 's'), kRingUid));
    run(otherTransport.createPendingDevice(
        kOther, 1, {}, QStringLiteral("linux"), QByteArray(32, 'q'), QByteArray(32, 't'), kRingUid));

    // A QCoro task starts running when it is called, so with no await between these two lines both
    // foundings are under way together. Running them through run() would make them take turns, and
    // there would be no race to test.
    auto first = transport.writeGenesisRootBatch(genesisOf(kDevice, 'a'), kRingUid);
    auto second = otherTransport.writeGenesisRootBatch(genesisOf(kOther, 'b'), kRingUid);
    // Turns the event loop until both are done. It has to be an ASSERT, since the results are
    // taken from the finished tasks right after.
    ASSERT_TRUE(test_support::spinUntil([&] { return first.isReady() && second.isReady(); }));
    const GenesisRootBatchResult results[] = {test_support::resultOf(first), test_support::resultOf(second)};
    // Which device wins is left open; the checks below work out the winner from the results and
    // hold for either outcome.
    EXPECT_EQ(std::count(std::begin(results), std::end(results), GenesisRootBatchResult::won), 1);
    EXPECT_EQ(std::count(std::begin(results), std::end(results), GenesisRootBatchResult::lost), 1);

    const QString winner = results[0] == GenesisRootBatchResult::won ? kDevice : kOther;
    const QString loser = winner == kDevice ? kOther : kDevice;
    EXPECT_EQ(run(transport.fetchDevice(winner, kRingUid))->status, ringStatusActive);
    // The loser's batch left no trace on its own device either: it is still pending, so its
    // activation was not applied without the rest.
    EXPECT_EQ(run(transport.fetchDevice(loser, kRingUid))->status, ringStatusPending);
    const QJsonObject escrow
        = stored(ringPath(kRingUid, {QStringLiteral("escrowPublicKey"), QStringLiteral("1")}))
              ->value("fields")
              .toObject();
    // The escrow document names its signer, which proves that it came from the winner's batch and
    // was not overwritten by the loser's.
    EXPECT_EQ(escrow.value("signerDeviceId").toObject().value("stringValue").toString(), winner);
}

TEST_F(RingTransport, AFoundingThatFailsOtherwiseIsUnknownAndRaisesNothing)
{
    run(transport.createPendingDevice(
        kDevice, 1, {}, QStringLiteral("linux"), QByteArray(32, 'p'), QByteArray(32, 's'), kRingUid));
    cloud.standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 503});
    // After a 503 the caller cannot tell whether the batch landed, so the answer is unknown, not
    // lost, and no exception is raised.
    EXPECT_EQ(run(transport.writeGenesisRootBatch(genesisOf(kDevice, 'a'), kRingUid)),
        GenesisRootBatchResult::unknown);
    // The fault is used up by one request, so the same batch now goes through. Winning also shows
    // that the failed try left nothing behind.
    EXPECT_EQ(
        run(transport.writeGenesisRootBatch(genesisOf(kDevice, 'a'), kRingUid)), GenesisRootBatchResult::won);
    // A founded ring answers lost even to the device that founded it. A caller that retries after
    // unknown can therefore see lost although its own earlier batch was the one that landed.
    EXPECT_EQ(run(transport.writeGenesisRootBatch(genesisOf(kDevice, 'a'), kRingUid)),
        GenesisRootBatchResult::lost);

    cloud.standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:runQuery"), .status = 500});
    // Listing has no such third answer: a server error comes out as a transport failure labelled
    // with the method.
    EXPECT_EQ(failureLabel([&] { run(transport.listDevices(kRingUid)); }),
        QStringLiteral("RestEnrollmentRingTransport.listDevices"));
}

} // namespace
