/*
 * Carries out the password dialogs' steps: unlocking, recovery, encryption, password changes and
 * the offer to protect a document. Most of the work is done by the document manager, which is
 * looked up anew for each step. The tasks pass through step, which turns whatever they throw into
 * a PasswordStepFailure, so the dialogs can branch on one kind of failure. Secrets come in as
 * spans that own nothing, so the caller must keep the bytes alive while they are in use.
 */
#include "tl_state/document_passwords.h"

#include "tl_core/message_ids.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/encryption_state_failure.h"
#include "tl_cloud/recovery_code_codec.h"
#include "tl_crypto_local/tl_keys_container.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_open.h"
#include "tl_document/document_session.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/document_key.h"

#include <QLoggingCategory>

#include <optional>

namespace tl {

Q_LOGGING_CATEGORY(lcDocumentPasswords, "DocumentPasswords")

namespace {

using document::OpenAction;

// The failure as the dialogs branch on it; an open's failure carries the
// open's message for the action.
PasswordStepFailure classified(const std::exception_ptr &error, std::optional<OpenAction> action)
{
    using Kind = PasswordStepFailureKind;
    // With an action, the wording for that kind of opening replaces the failure's own message. The
    // key file, wrong secret and refused cases do not use this and keep their own text.
    const auto openMessage = [&](std::optional<Message> own) {
        return action ? std::optional(document::describeOpenFailureMessage(error, *action)) : own;
    };
    try {
        // Handlers are tried from top to bottom, so the broad ones must stay last.
        // PasswordStepFailure is itself a Failure: below that handler, a failure already
        // classified would lose its kind and become "other".
        std::rethrow_exception(error);
    } catch (const PasswordStepFailure &f) {
        return f;
    } catch (const crypto::TlKeysVersionException &f) {
        return {Kind::keysOtherVersion, f.message(), f.detail()};
    } catch (const crypto::TlKeysException &f) {
        return {Kind::keysDamaged, f.message(), f.detail()};
    } catch (const crypto::KeyUnwrapFailure &f) {
        return {Kind::wrongSecret, f.message(), f.detail()};
    } catch (const document::DocumentLockedFailure &f) {
        // A lock taken on another computer is never taken over from here.
        return {Kind::locked, openMessage(f.message()), f.detail(), f.livenessUnknown() && !f.heldByHost()};
    } catch (const document::DocumentCorruptFailure &f) {
        return {Kind::corrupt, openMessage(f.message()), f.detail()};
    } catch (const crypto::EncryptionStateFailure &f) {
        return {Kind::refused, f.message(), f.detail()};
    } catch (const Failure &f) {
        return {Kind::other, openMessage(f.message()), f.detail()};
    } catch (const std::exception &f) {
        return {Kind::other, openMessage(std::nullopt), QString::fromUtf8(f.what())};
    } catch (...) {
        return {Kind::other, openMessage(std::nullopt), QStringLiteral("an unknown failure")};
    }
}

// Runs the step and passes any failure on as a PasswordStepFailure, which
// also goes to the log (its detail holds no secret).
template<class T>
QCoro::Task<T> step(const char *name, QCoro::Task<T> task, std::optional<OpenAction> action = std::nullopt)
{
    std::exception_ptr failure;
    try {
        co_return co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the detail is logged; the message for the user travels in the failure.
    PasswordStepFailure out = classified(failure, action);
    qCInfo(lcDocumentPasswords).noquote() << name << "failed:" << out.detail();
    throw out;
}

} // namespace

// A failure without a message gets the general one. The base reason is the same for all of them,
// so callers must tell them apart by the kind.
PasswordStepFailure::PasswordStepFailure(
    PasswordStepFailureKind kind, std::optional<Message> message, const QString &detail, bool livenessUnknown)
    : Failure(FailureReason::internal, message ? std::move(*message) : msg::passwordsUnexpected(), detail)
    , m_kind(kind)
    , m_livenessUnknown(livenessUnknown)
{
}

DocumentPasswords::DocumentPasswords(Options options)
    : m_options(std::move(options))
{
}

DocumentPasswords::~DocumentPasswords() = default;

document::DocumentManager &DocumentPasswords::manager()
{
    // Nothing is cached, so a manager that has been replaced is picked up by the next call. An
    // unset callback counts like a missing manager.
    document::DocumentManager *manager = m_options.manager ? m_options.manager() : nullptr;
    // The methods call manager() while building the arguments for step, so this throw does not
    // pass through it. It therefore has to be of the right type already, and it is not logged
    // there.
    if (!manager)
        throw PasswordStepFailure(
            PasswordStepFailureKind::other, {}, QStringLiteral("no document manager is running"));
    return *manager;
}

std::optional<SecretBytes> DocumentPasswords::decodeRecoveryCode(const QString &text)
{
    return crypto::DocumentEncryptionService::decodeRecoveryCode(text);
}

QString DocumentPasswords::encodeRecoveryCode(std::span<const unsigned char> code)
{
    return cloud::encodeRecoveryCode(code);
}

QCoro::Task<void> DocumentPasswords::cryptoReady()
{
    // The library starts with the manager's first use of it; drawing one
    // code here makes sure that it can.
    (void)generateRecoveryCode();
    co_return;
}

SecretBytes DocumentPasswords::generateRecoveryCode()
{
    return manager().generateRecoveryCode();
}

QCoro::Task<SecretBytes> DocumentPasswords::unlockWithPassword(
    QString path, std::span<const unsigned char> password)
{
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would vanish with the lambda object, which is gone before
    // a suspended task resumes.
    auto unlocking = [](document::DocumentManager &manager, QString path,
                         std::span<const unsigned char> password) -> QCoro::Task<SecretBytes> {
        auto key = manager.unlockWithPassword(std::move(path), password);
        const db::DocumentKey unlocked = co_await key;
        // The caller receives the key's bytes in a SecretBytes of its own; the DocumentKey ends
        // with this coroutine.
        co_return SecretBytes(unlocked.bytes());
    };
    co_return co_await step("unlock", unlocking(manager(), std::move(path), password));
}

QCoro::Task<void> DocumentPasswords::checkRecoveryCode(QString path, std::span<const unsigned char> code)
{
    // The check is a real unlock whose key is thrown away. Returning normally means that the code
    // fits, and a code that does not arrives as a failure.
    auto checking = [](document::DocumentManager &manager, QString path,
                        std::span<const unsigned char> code) -> QCoro::Task<void> {
        auto key = manager.unlockWithRecoveryCode(std::move(path), code);
        (void)co_await key;
    };
    co_await step("recovery code check", checking(manager(), std::move(path), code));
}

// forceIfLivenessUnknown belongs to a second attempt, after a locked failure that has its
// livenessUnknown set. classified leaves that flag unset for a lock held by another computer, so
// such a lock gives no ground for retrying.
QCoro::Task<void> DocumentPasswords::openDocument(
    QString path, std::span<const unsigned char> key, bool forceIfLivenessUnknown)
{
    co_await step("open",
        manager().openDocument(
            std::move(path), {.documentKey = key, .forceIfLivenessUnknown = forceIfLivenessUnknown}),
        OpenAction::open);
}

// The three spans share one type, so swapping two of them would still compile: the order is new
// password, fresh recovery code, then the recovery code.
QCoro::Task<void> DocumentPasswords::openDocumentAfterRecovery(QString path, bool forceIfLivenessUnknown,
    std::span<const unsigned char> newPassword, std::span<const unsigned char> freshRecoveryCode,
    std::span<const unsigned char> recoveryCode)
{
    co_await step("recovery",
        manager().openDocumentAfterRecovery(
            std::move(path), forceIfLivenessUnknown, newPassword, freshRecoveryCode, recoveryCode),
        OpenAction::finishRecovery);
}

QCoro::Task<QStringList> DocumentPasswords::enableEncryption(
    std::span<const unsigned char> password, std::span<const unsigned char> recoveryCode)
{
    co_return co_await step("encryption", manager().enableEncryption(password, recoveryCode));
}

Job<QStringList> DocumentPasswords::startEnableEncryption(
    std::span<const unsigned char> password, std::span<const unsigned char> recoveryCode)
{
    // The secrets are copied before the job first waits.
    return Job<QStringList>::start([this, password, recoveryCode](JobControl &control) {
        // The progress callback refers to the job's control object, so it must not be called once
        // the job has ended.
        return step("encryption",
            manager().enableEncryption(
                password, recoveryCode, [&control](JobProgress progress) { control.report(progress); }));
    });
}

Job<void> DocumentPasswords::startChangePassword(std::span<const unsigned char> newPassword,
    std::span<const unsigned char> newRecoveryCode, std::span<const unsigned char> currentPassword)
{
    // The spans are captured as views, so the caller's bytes must still be there when the job's
    // body runs. Note that the current password comes last, after both new secrets.
    return Job<void>::start([this, newPassword, newRecoveryCode, currentPassword](JobControl &control) {
        return step("password change",
            manager().changePassword(newPassword, newRecoveryCode, currentPassword,
                [&control](JobProgress progress) { control.report(progress); }));
    });
}

QCoro::Task<void> DocumentPasswords::changePassword(std::span<const unsigned char> newPassword,
    std::span<const unsigned char> newRecoveryCode, std::span<const unsigned char> currentPassword)
{
    co_await step("password change", manager().changePassword(newPassword, newRecoveryCode, currentPassword));
}

QCoro::Task<bool> DocumentPasswords::shouldOfferProtection()
{
    // This object can be destroyed during a wait. The token is tested after the first two waits,
    // before anything more is done.
    const LifeGuard::Token alive = m_life.token();
    document::DocumentManager &documents = manager();
    const document::OpenDocument open = documents.current();
    // Nothing is offered without a real document of the user's own: none open, a placeholder and
    // the home document all give false.
    if (!open.path || open.isPlaceholder || !open.session
        || document::sameDocumentPath(*open.path, documents.homePath()))
        co_return false;
    // The cheap checks come first; the database and the device id are asked for only when these
    // have passed.
    if (crypto::DocumentEncryptionService::hasTlKeys(*open.path))
        co_return false;
    auto reading = open.session->run([](db::AppDatabase &database) {
        // The presence of the setting counts, not its value, so whatever is stored there ends the
        // offer.
        return database.getSetting(QString::fromLatin1(protectOfferAnsweredSetting)).has_value();
    });
    const bool answered = co_await reading;
    // The token is tested first, since the lines below read m_options, a member of this object.
    if (!alive || answered)
        co_return false;
    // An unset callback and a missing user are treated alike: without both a user and a way to get
    // a device id there is no offer.
    if (!m_options.currentUser || !m_options.currentUser() || !m_options.enrollmentDeviceId)
        co_return false;
    QString deviceId;
    // Failing to get the id means no offer rather than an error, because the user has not asked
    // for anything here.
    try {
        auto id = m_options.enrollmentDeviceId();
        deviceId = co_await id;
    } catch (const std::exception &) {
        co_return false;
    }
    if (!alive)
        co_return false;
    // The last wait needs no further test of the token, as nothing after it uses this object.
    auto protectedElsewhere = open.session->run([deviceId](db::AppDatabase &database) {
        return db::BankStore(database).isProtectedOnAnotherDevice(deviceId);
    });
    co_return co_await protectedElsewhere;
}

QCoro::Task<void> DocumentPasswords::markProtectionOfferAnswered()
{
    const document::OpenDocument open = manager().current();
    // With no session open nothing is recorded, so the offer can come up again.
    if (!open.session)
        co_return;
    auto writing = open.session->run([](db::AppDatabase &database) {
        // The answer is kept in the document's own database, so it holds for this document and not
        // for others.
        database.setSetting(QString::fromLatin1(protectOfferAnsweredSetting), QStringLiteral("1"));
    });
    co_await writing;
}

QCoro::Task<void> DocumentPasswords::copySecret(QString text)
{
    // A missing clipboard callback is raised as a failure, so the user is not left believing that
    // the secret was copied.
    if (!m_options.copySecret)
        throw PasswordStepFailure(PasswordStepFailureKind::other, {}, QStringLiteral("no clipboard"));
    co_await m_options.copySecret(std::move(text));
}

} // namespace tl
