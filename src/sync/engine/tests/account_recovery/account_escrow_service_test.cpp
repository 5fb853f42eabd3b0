// The recovery code's enrolment and the restores: one commit per set, a used
// or incomplete set superseded, the walk over escrows of other codes, and the
// checks that tell a forged or stale escrow from the real one.

#include "recovery_world.h"

#include "tl_core/async/job.h"
#include "tl_core/message_ids.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::recovery_test;

namespace {

// The three collections one enrolment writes to. Tests append "/1" or "/2" for the escrow version,
// and the first entry gives the createdAt that the others are compared with.
const QStringList kCollections {QStringLiteral("recovery_wrapped_privkey"),
    QStringLiteral("recovery_wrapped_anchor"), QStringLiteral("recovery_wrapped_cabinet")};

// Device `a` enrols and device `b` restores, each through its own escrow service but against one
// shared cloud, so whatever `b` learns has to come from the stored escrows and the code.
class AccountEscrowServiceTest : public RecoveryWorld {
protected:
    void SetUp() override
    {
        RecoveryWorld::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the founding would run on a half-built world.
        if (!HasFatalFailure())
            foundOnA();
    }
    // A refusal comes back as a value of the result variant and not as an exception, so tests look
    // at which alternative it holds.
    AccountPrivkeyRecoveryResult restoreOnB(const QString &code)
    {
        return await(b->escrow.restoreAccountPrivkeyViaRecoveryCode(code, two->b().accountKeys(), uid));
    }
    // As the flow does once the keys are stored: the escrows the restore names burn.
    AccountPrivkeyRecoveryResult restoreAndBurnOnB(const QString &code)
    {
        AccountPrivkeyRecoveryResult result = restoreOnB(code);
        // A refused restore gives a null pointer here, so nothing is burnt. The check expects
        // `burnt`, so it also fails when a named escrow was used before.
        if (const auto *keys = std::get_if<AccountPrivkeyRecovered>(&result)) {
            EXPECT_EQ(await(b->escrow.burnRecoveryEscrows(uid, keys->toBurn)), EscrowBurn::burnt);
        }
        return result;
    }
    // The account-key escrow as another code (or this one) would have written it.
    cloud::KeyEscrowBlob accountBlob(const SecretBytes &code, std::uint32_t version)
    {
        // The secret is always the real one held by `a`, whatever `version` and `code` say;
        // value() throws if `a` has no account key yet.
        const AccountKeyRecord account = await(two->a().accountKeys().read(uid)).value();
        return await(cloud::mintKeyEscrowBlob(
            account.secretKey, version, cloud::EscrowKeyKind::accountPrivateKey, code, fuzz::cheapKdf()));
    }
    void putAccountBlob(const cloud::KeyEscrowBlob &blob)
    {
        // Writes the account-key escrow without the anchor and cabinet ones, which leaves the set
        // incomplete.
        await(a->escrow.transport().createRecoveryEscrows(
            uid, {{RecoveryEscrowKind::accountPrivkey, blob}}, 500));
    }
    // The document must exist: the optional is dereferenced without a check.
    bool usedAt(const QString &relative) { return stored(relative)->value(QStringLiteral("used")).toBool(); }
};

// A job's value must copy; the code it shows does not, so it lands beside the job.
QCoro::Task<bool> enrolInto(AccountEscrowService &service, const EscrowEnrolmentRequest &request,
    JobControl &control, std::optional<SecretBytes> &code)
{
    // The coroutine holds references to its arguments, so the service, the request, the control
    // and the code slot must outlive the job.
    auto enrolling = service.ensureRecoveryCodeEnrolled(request, &control);
    code = co_await std::move(enrolling);
    co_return code.has_value();
}

QString refusalReason(const AccountPrivkeyRecoveryResult &result)
{
    const auto *refused = std::get_if<AccountPrivkeyRecoveryQuarantined>(&result);
    // The placeholder makes an unexpected success readable in a failed comparison, where there is
    // no reason to show.
    return refused ? refused->reason : QStringLiteral("<recovered>");
}

// Follows one code through its whole life: enrolment, a restore on the other device, the burning
// and the refusal of a second use.
TEST_F(AccountEscrowServiceTest, EnrolsOnceAndTheCodeRestoresEveryKeyOnce)
{
    EXPECT_EQ(await(a->escrow.recoveryCodeState(uid)), RecoveryCodeState::notSetUp);
    const EscrowEnrolmentRequest request = requestOf(two->a());
    std::optional<SecretBytes> code;
    auto job
        = Job<bool>::start([&](JobControl &control) { return enrolInto(a->escrow, request, control, code); });
    ASSERT_TRUE(await(valueOf(job)));
    // Progress ends at three of three, and the derivation count is three as well, in line with the
    // three escrows written.
    EXPECT_EQ(job.progress().value(), (JobProgress {3, 3}));
    EXPECT_EQ(*derivations, 3);
    EXPECT_EQ(await(a->escrow.recoveryCodeState(uid)), RecoveryCodeState::setUp);
    // One time for all three documents.
    const qint64 createdAt
        = stored(kCollections[0] + QStringLiteral("/1"))->value(QStringLiteral("createdAt")).toLongLong();
    for (const QString &collection : kCollections)
        EXPECT_EQ(stored(collection + QStringLiteral("/1"))->value(QStringLiteral("createdAt")).toLongLong(),
            createdAt)
            << collection.toStdString();

    // Enrolled: a second call writes nothing and mints no code.
    const int requests = two->cloud().requestCount();
    // An empty result is how the service says that a usable set is already there; the old code
    // cannot be shown again.
    EXPECT_EQ(await(a->escrow.ensureRecoveryCodeEnrolled(request)), std::nullopt);
    EXPECT_EQ(two->cloud().requestCount() - requests, 3) << "the three reads alone";

    // Typed in lower case with spaces, the code restores all three keys.
    const QString typed = textOf(*code).toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
    AccountPrivkeyRecoveryResult result = restoreOnB(typed);
    // Must be a fatal check, because std::get below throws when the result is a refusal.
    ASSERT_TRUE(std::holds_alternative<AccountPrivkeyRecovered>(result))
        << refusalReason(result).toStdString();
    const auto &keys = std::get<AccountPrivkeyRecovered>(result);
    EXPECT_EQ(plain(keys.accountPrivkey), plain(request.accountSecret));
    EXPECT_EQ(keys.accountKeyVersion, 1);
    EXPECT_EQ(plain(keys.anchorKey.value()), plain(anchorKey));
    EXPECT_EQ(keys.cabinetKeyVersion, 1);
    EXPECT_EQ(plain(keys.cabinetKey.value()), plain(cabinetKey));
    // The restore burns nothing; burning the three it names is one step.
    for (const QString &collection : kCollections)
        EXPECT_FALSE(usedAt(collection + QStringLiteral("/1"))) << collection.toStdString();
    EXPECT_EQ(keys.toBurn.size(), 3);
    EXPECT_EQ(await(b->escrow.burnRecoveryEscrows(uid, keys.toBurn)), EscrowBurn::burnt);
    for (const QString &collection : kCollections)
        EXPECT_TRUE(usedAt(collection + QStringLiteral("/1"))) << collection.toStdString();
    // Burning the same escrows twice is reported as its own outcome and does not throw.
    EXPECT_EQ(await(b->escrow.burnRecoveryEscrows(uid, keys.toBurn)), EscrowBurn::usedAlready);
    // Seen from `a`, although `b` did the burning, and a burnt set counts as not set up. That is
    // what lets the next enrolment mint a new code.
    EXPECT_EQ(await(a->escrow.recoveryCodeState(uid)), RecoveryCodeState::notSetUp);

    const AccountPrivkeyRecoveryResult second = restoreOnB(typed);
    const auto *again = std::get_if<AccountPrivkeyRecoveryQuarantined>(&second);
    ASSERT_TRUE(again);
    // The refusal value and its text are both checked, so a change to either shows up here.
    EXPECT_EQ(again->refusal, RecoveryRefusal::alreadyUsed);
    EXPECT_EQ(again->reason, QStringLiteral("recovery code already used"));
}

// Shows that the three escrows are written together: when the commit fails, none of them may be
// left behind to block or confuse the next attempt.
TEST_F(AccountEscrowServiceTest, AFailedCommitLeavesNoEscrowAndEnrollingAgainWorks)
{
    // Matches the commit request alone, so the reads before it still succeed. The fault must no
    // longer apply when the second enrolment commits, since that one is expected to work.
    two->cloud().addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .status = 503});
    const EscrowEnrolmentRequest request = requestOf(two->a());
    EXPECT_ANY_THROW(await(a->escrow.ensureRecoveryCodeEnrolled(request)));
    // stored() gives an empty optional for a document that does not exist.
    for (const QString &collection : kCollections)
        EXPECT_FALSE(stored(collection + QStringLiteral("/1"))) << collection.toStdString();
    EXPECT_EQ(await(a->escrow.recoveryCodeState(uid)), RecoveryCodeState::notSetUp);

    const std::optional<SecretBytes> code = await(a->escrow.ensureRecoveryCodeEnrolled(request));
    ASSERT_TRUE(code);
    EXPECT_TRUE(std::holds_alternative<AccountPrivkeyRecovered>(restoreOnB(textOf(*code))));
}

// An escrow that already exists must not stop an enrolment when its set is incomplete or used.
// Both cases have to return a fresh code.
TEST_F(AccountEscrowServiceTest, AUsedOrIncompleteSetIsSupersededByANewCode)
{
    // Incomplete: an account-key escrow alone, of a code nobody holds.
    putAccountBlob(accountBlob(randomKey(), 1));
    const EscrowEnrolmentRequest request = requestOf(two->a());
    const std::optional<SecretBytes> first = await(a->escrow.ensureRecoveryCodeEnrolled(request));
    ASSERT_TRUE(first);
    // The burning matters here: it turns the first set into a used one, which the second enrolment
    // has to supersede.
    ASSERT_TRUE(std::holds_alternative<AccountPrivkeyRecovered>(restoreAndBurnOnB(textOf(*first))));

    // Used: the next enrolment mints another code beside the burnt set.
    const std::optional<SecretBytes> second = await(a->escrow.ensureRecoveryCodeEnrolled(request));
    ASSERT_TRUE(second);
    EXPECT_NE(textOf(*second), textOf(*first));
    EXPECT_EQ(await(a->escrow.recoveryCodeState(uid)), RecoveryCodeState::setUp);
    const AccountPrivkeyRecoveryResult byOldCode = restoreOnB(textOf(*first));
    const auto *old = std::get_if<AccountPrivkeyRecoveryQuarantined>(&byOldCode);
    ASSERT_TRUE(old);
    // The answer must be "already used" and not "wrong code", although a newer unburnt set exists.
    // The restore therefore has to look past the newest escrows and recognise the burnt one that
    // belongs to this code.
    EXPECT_EQ(old->refusal, RecoveryRefusal::alreadyUsed);
    EXPECT_TRUE(std::holds_alternative<AccountPrivkeyRecovered>(restoreOnB(textOf(*second))));
}

// The newest escrow (version 2) is of another kind of trouble in each case;
// ours is at version 1 beneath it.
TEST_F(AccountEscrowServiceTest, TheWalkSkipsOtherCodesAndStopsAtADamagedEscrowOfThisOne)
{
    // Made directly and not by enrolling, so that the test knows the code and can write more
    // escrows under it.
    const SecretBytes code = randomKey();
    putAccountBlob(accountBlob(code, 1));
    const QString typed = cloud::encodeRecoveryCode(code.bytes());
    // `newest` is a function, so each blob is built only when its case runs.
    struct Case {
        const char *name;
        std::function<cloud::KeyEscrowBlob()> newest;
        QString reason; // empty: restored
    };
    const Case cases[] = {
        {"another code", [&] { return accountBlob(randomKey(), 2); }, {}},
        {"an unknown blob version",
            [&] {
                cloud::KeyEscrowBlob blob = accountBlob(code, 2);
                // Changed after minting, and under the right code. The expected result is still a
                // restore, so an escrow of an unknown version is passed over and the one beneath
                // it is used.
                blob.v = 2;
                return blob;
            },
            {}},
        {"an unknown parameter set under this code",
            [&] {
                cloud::KeyEscrowBlob blob = accountBlob(code, 2);
                blob.kdfParamsVersion = 3;
                // The MAC is made again over the changed blob, so the escrow still proves to
                // belong to this code. The refusal then comes from the parameter set, where a
                // failing MAC would look like the escrow of another code.
                blob.mac = fuzz::escrowMac(blob, code, u"account-prvkey");
                return blob;
            },
            QStringLiteral("unknown/unsupported Argon2id params version: 3")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stand-in keeps escrows once written; put replaces past the rules.
        const cloud::KeyEscrowBlob blob = c.newest();
        // Each case overwrites the same version 2 document, so only one troublesome escrow exists
        // at a time. The key version matches the number in the path and the one passed to
        // accountBlob.
        two->cloud().put(path(QStringLiteral("recovery_wrapped_privkey/2")),
            cloud::encodeFields(
                {{QStringLiteral("v"), blob.v}, {QStringLiteral("kdfParamsVersion"), blob.kdfParamsVersion},
                    {QStringLiteral("keyVersion"), qint64(2)},
                    {QStringLiteral("salt"), QString::fromLatin1(blob.salt.toBase64())},
                    {QStringLiteral("wrapped"), QString::fromLatin1(blob.wrapped.toBase64())},
                    {QStringLiteral("mac"), QString::fromLatin1(blob.mac.toBase64())},
                    {QStringLiteral("used"), false}, {QStringLiteral("createdAt"), qint64(600)}}));
        const AccountPrivkeyRecoveryResult result = restoreAndBurnOnB(typed);
        if (c.reason.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<AccountPrivkeyRecovered>(result))
                << refusalReason(result).toStdString();
            // No anchor escrow: no anchor or cabinet key, and ours alone burnt.
            EXPECT_FALSE(std::get<AccountPrivkeyRecovered>(result).anchorKey);
            EXPECT_FALSE(std::get<AccountPrivkeyRecovered>(result).cabinetKey);
            EXPECT_TRUE(usedAt(QStringLiteral("recovery_wrapped_privkey/1")));
            EXPECT_FALSE(usedAt(QStringLiteral("recovery_wrapped_privkey/2")));
            // The service stores nothing: unburn ours for the next case.
            QVariantMap ours = stored(QStringLiteral("recovery_wrapped_privkey/1")).value();
            // Without this the next case would find version 1 already used. The document is read
            // back and changed in one field, so the salt, the wrapped key and the MAC stay as
            // enrolled.
            ours.insert(QStringLiteral("used"), false);
            two->cloud().put(path(QStringLiteral("recovery_wrapped_privkey/1")), cloud::encodeFields(ours));
        } else {
            // The intact escrow at version 1 is not used as a fallback: once an escrow is known to
            // be of this code, its fault ends the walk, and nothing is burnt.
            EXPECT_EQ(refusalReason(result), c.reason);
            EXPECT_FALSE(usedAt(QStringLiteral("recovery_wrapped_privkey/1")));
        }
    }
}

// Goes through the refusals in turn on one enrolled set. None of them may burn an escrow, so the
// same code stays usable from step to step.
TEST_F(AccountEscrowServiceTest, RefusalsComeBeforeAnyKeyIsTakenOrBurnt)
{
    const std::optional<SecretBytes> code = await(a->escrow.ensureRecoveryCodeEnrolled(requestOf(two->a())));
    ASSERT_TRUE(code);
    // Enrolment has run derivations of its own, so the later check compares with this count and
    // not with zero.
    const int minted = *derivations;

    // A wrong code: refused by the MAC, no derivation, and said to be wrong.
    const AccountPrivkeyRecoveryResult byWrongCode
        = restoreOnB(cloud::encodeRecoveryCode(randomKey().bytes()));
    const auto *wrong = std::get_if<AccountPrivkeyRecoveryQuarantined>(&byWrongCode);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->refusal, RecoveryRefusal::wrongCode);
    // Only the start of the text is fixed; what follows it may change without breaking the test.
    EXPECT_TRUE(wrong->reason.startsWith(QLatin1String("MAC verification failed")));
    EXPECT_EQ(recoveryRefusalMessage(wrong->refusal), msg::syncRecoveryCodeWrong());
    // The count has not moved, so a wrong code is turned away before the costly key derivation.
    EXPECT_EQ(*derivations, minted);

    const AccountPrivkeyRecoveryResult byBadText = restoreOnB(QStringLiteral("ABCDE-12345"));
    const auto *malformed = std::get_if<AccountPrivkeyRecoveryQuarantined>(&byBadText);
    ASSERT_TRUE(malformed);
    // Text that is not a valid code has its own refusal, separate from a well-formed code that
    // matches nothing.
    EXPECT_EQ(malformed->refusal, RecoveryRefusal::malformedCode);

    // A device that holds another account key at this version keeps it.
    const cloud::AccountKeyPair other = cloud::generateAccountKeyPair();
    // This key stays in the store of `b` for the rest of the test, including the last case below.
    ASSERT_TRUE(await(two->b().accountKeys().write(1, uid, other.publicKey, other.privateKey)));
    const AccountPrivkeyRecoveryResult onHolder = restoreOnB(textOf(*code));
    const auto *held = std::get_if<AccountPrivkeyRecoveryQuarantined>(&onHolder);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->refusal, RecoveryRefusal::otherKeyHeld);
    // Checked after three refusals: the wrong code, the malformed one and the one for a key
    // already held.
    for (const QString &collection : kCollections)
        EXPECT_FALSE(usedAt(collection + QStringLiteral("/1"))) << collection.toStdString();

    // A served escrow public key that is not the escrowed key's.
    two->cloud().put(path(QStringLiteral("escrowPublicKey/1")),
        cloud::encodeFields(
            {{QStringLiteral("escrowPublicKey"), QString::fromLatin1(other.publicKey.toBase64())},
                {QStringLiteral("accountKeyVersion"), qint64(1)}}));
    const AccountPrivkeyRecoveryResult served = restoreOnB(textOf(*code));
    const auto *substituted = std::get_if<AccountPrivkeyRecoveryQuarantined>(&served);
    ASSERT_TRUE(substituted);
    // Device `b` still holds the other key, yet the reason given is the served public key. That
    // check therefore comes before the one for a held key.
    EXPECT_TRUE(substituted->reason.startsWith(QLatin1String("servedEscrowPublicKeyMismatch")));
}

// Calls the document key restore directly with one sealed key and varies only the MAC beside it
// and the anchor version held, so each outcome has a single cause.
TEST_F(AccountEscrowServiceTest, ADocumentKeyComesBackOnlyWhenTheAnchorKeyVouchesForIt)
{
    const AccountKeyRecord account = await(two->a().accountKeys().read(uid)).value();
    // Sealing needs only the account's public key, so a blob that opens does not show who wrote
    // it. The MAC under the anchor key does.
    const cloud::AccountDekEscrow escrow = cloud::wrapDekToAccount(dek, 1, kDocument, account.publicKey, uid);
    const QByteArray mac = cloud::mintDekEscrowAnchorMac(1, 1, kDocument, anchorKey, escrow.sealed, uid);
    // Passes the account keys of `a` to the service of `b`; the held anchor version is the only
    // argument that changes between calls.
    const auto restore = [&](qint64 heldAnchorVersion) {
        return await(b->escrow.restoreDekFromAccount(
            account.publicKey, account.secretKey, 1, kDocument, anchorKey, heldAnchorVersion, uid));
    };
    // The outer optional is empty when there is no escrow to judge; a judged escrow gives one of
    // the result alternatives.
    EXPECT_EQ(restore(1).has_value(), false) << "no escrow at that version";

    putDekEscrow(escrow.sealed, {}, 1);
    // An escrow without a MAC is reported apart from one with a wrong MAC, so the caller can treat
    // the two differently.
    EXPECT_TRUE(std::holds_alternative<AccountDekUnanchored>(restore(1).value()));
    putDekEscrow(
        escrow.sealed, cloud::mintDekEscrowAnchorMac(1, 1, kDocument, randomKey(), escrow.sealed, uid), 1);
    // The MAC is well formed and covers the right data, but it was made with another key.
    EXPECT_TRUE(std::holds_alternative<AccountDekAnchorForged>(restore(1).value()));
    putDekEscrow(escrow.sealed, mac, 1);
    // The MAC is now the right one, yet a device that holds anchor version 2 must not accept it.
    EXPECT_TRUE(std::holds_alternative<AccountDekAnchorForged>(restore(2).value()))
        << "written under version 1";
    // The same stored document as in the check before; only the held version differs, and now the
    // key opens.
    std::optional<AccountDekRestoreResult> opened = restore(1);
    ASSERT_TRUE(std::holds_alternative<cloud::AccountDekUnwrapped>(opened.value()));
    EXPECT_EQ(plain(std::get<cloud::AccountDekUnwrapped>(*opened).dek), plain(dek));
}

} // namespace
