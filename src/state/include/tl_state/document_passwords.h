#pragma once

#include "tl_core/async/job.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/failure.h"
#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tl::document {
class DocumentManager;
}

namespace tl {

// How a step of the document password dialogs failed, for the dialog to
// choose its words.
enum class PasswordStepFailureKind {
    // The key container has a format version this build does not read.
    keysOtherVersion,
    // The key container cannot be read as one.
    keysDamaged,
    // The password or the recovery code does not open its slot.
    wrongSecret,
    // Another process holds the document.
    locked,
    // The database failed its quick check.
    corrupt,
    // A rewritten key container failed its check and the old one is back,
    // the document lacks its key container id, or a refusal of the step.
    refused,
    // Anything else: the file, the database.
    other,
};

// A failed password step. The message is the one the failure carries for
// the step (the open's message for an open, the refusal's own words), and
// the general one for a failure that has none.
class PasswordStepFailure : public Failure {
public:
    PasswordStepFailure(PasswordStepFailureKind kind, std::optional<Message> message, const QString &detail,
        bool livenessUnknown = false);
    [[nodiscard]] PasswordStepFailureKind kind() const noexcept { return m_kind; }
    // A lock record whose process could not be checked: it may be taken over.
    [[nodiscard]] bool livenessUnknown() const noexcept { return m_livenessUnknown; }

private:
    PasswordStepFailureKind m_kind;
    bool m_livenessUnknown;
};

// What the unlock, enable-encryption and change-password dialogs do to the
// open document and its key container, through the document manager of the
// current start attempt. Every operation copies the secrets it is given
// before its first wait, so the caller may let them go at any time, and
// fails only with PasswordStepFailure. UI thread; the functions outlive this.
class DocumentPasswords {
public:
    struct Options {
        // The manager of the running attempt; null while there is none.
        std::function<document::DocumentManager *()> manager;
        // Puts a secret on the clipboard so clipboard history and monitors
        // leave it out; throws when it could not.
        std::function<QCoro::Task<void>(QString text)> copySecret = nullptr;
        // The signed-in user, none while signed out; none: nobody.
        std::function<std::optional<QString>()> currentUser = nullptr;
        // This device's enrolment id for that user; fails when it has none.
        std::function<QCoro::Task<QString>()> enrollmentDeviceId = nullptr;
    };

    // The document setting that records an answer to the protection offer.
    static constexpr auto protectOfferAnsweredSetting = "security.protectOffer.answered";

    explicit DocumentPasswords(Options options);
    ~DocumentPasswords();
    DocumentPasswords(const DocumentPasswords &) = delete;
    DocumentPasswords &operator=(const DocumentPasswords &) = delete;

    // The 15 bytes of a typed document recovery code (case, dashes and
    // spaces do not matter); none for any other text.
    [[nodiscard]] static std::optional<SecretBytes> decodeRecoveryCode(const QString &text);
    // Five groups of five characters joined by "-".
    [[nodiscard]] static QString encodeRecoveryCode(std::span<const unsigned char> code);

    // Completes once the crypto library is ready to draw random bytes.
    [[nodiscard]] QCoro::Task<void> cryptoReady();
    // A new document recovery code (15 random bytes).
    [[nodiscard]] SecretBytes generateRecoveryCode();

    // The key of the encrypted document at the path.
    [[nodiscard]] QCoro::Task<SecretBytes> unlockWithPassword(
        QString path, std::span<const unsigned char> password);
    // Whether the code opens the recovery slot of the document at the path:
    // fails as unlockWithPassword does when it does not.
    [[nodiscard]] QCoro::Task<void> checkRecoveryCode(QString path, std::span<const unsigned char> code);
    // Opens the encrypted document with its key; the failure's sentence is
    // the open's for "open this document".
    [[nodiscard]] QCoro::Task<void> openDocument(
        QString path, std::span<const unsigned char> key, bool forceIfLivenessUnknown);
    // Opens the document with the recovery code and gives it the new
    // password and the fresh code; the sentence of an open failure is for
    // "finish recovering this document".
    [[nodiscard]] QCoro::Task<void> openDocumentAfterRecovery(QString path, bool forceIfLivenessUnknown,
        std::span<const unsigned char> newPassword, std::span<const unsigned char> freshRecoveryCode,
        std::span<const unsigned char> recoveryCode);
    // Encrypts the open document; the backups that could not be deleted.
    [[nodiscard]] QCoro::Task<QStringList> enableEncryption(
        std::span<const unsigned char> password, std::span<const unsigned char> recoveryCode);
    [[nodiscard]] QCoro::Task<void> changePassword(std::span<const unsigned char> newPassword,
        std::span<const unsigned char> newRecoveryCode, std::span<const unsigned char> currentPassword);
    // The two as jobs whose progress counts their steps (known from the
    // start) and whose failure is a PasswordStepFailure; neither can stop
    // halfway, so neither takes a cancel.
    [[nodiscard]] Job<QStringList> startEnableEncryption(
        std::span<const unsigned char> password, std::span<const unsigned char> recoveryCode);
    [[nodiscard]] Job<void> startChangePassword(std::span<const unsigned char> newPassword,
        std::span<const unsigned char> newRecoveryCode, std::span<const unsigned char> currentPassword);

    // Whether to offer protecting the open document here: it is a file of
    // its own, not encrypted here, the offer was never answered, someone is
    // signed in, this device's enrolment id is known, and another device
    // has protected the document. Reading the document may fail.
    [[nodiscard]] QCoro::Task<bool> shouldOfferProtection();
    // Records in the open document that the offer was answered.
    [[nodiscard]] QCoro::Task<void> markProtectionOfferAnswered();

    // Whether a secret can be copied at all.
    [[nodiscard]] bool canCopySecrets() const { return bool(m_options.copySecret); }
    // Throws a Failure when the secret did not reach the clipboard.
    [[nodiscard]] QCoro::Task<void> copySecret(QString text);

private:
    [[nodiscard]] document::DocumentManager &manager();

    Options m_options;
    // A step resumed after this is gone touches nothing of it.
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl
