// Writes a PNG of each document password dialog in each of its steps, light
// and dark, over a temporary encrypted document: password_screenshots <folder>.
#include "tl_store/document_key.h"
#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/recovery_code_display.h"
#include "tl_ui_passwords/unlock_document_dialog.h"

#include "tl_core/time/clock.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_design/entry_fields.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_state/document_passwords.h"
#include "tl_samples/picture_world.h"
#include "tl_testing/typing.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;
using tl::test_support::typeKeys;

namespace {

// Answers the lock's questions about processes with fixed values, so no picture depends on what
// runs on this computer. isAlive ignores the process it is asked about and gives m_others each
// time. Two probes with different own pids stand for two processes: 1000 is the world's, 2000 the
// one that leaves a lock behind.
class Probe final : public document::ProcessProbe {
public:
    explicit Probe(qint64 own, document::Liveness others = document::Liveness::dead)
        : m_own(own)
        , m_others(others)
    {
    }
    document::Liveness isAlive(qint64, const std::optional<QString> &) const override { return m_others; }
    qint64 ownPid() const override { return m_own; }
    std::optional<QString> hostName() const override { return QStringLiteral("this-computer"); }
    QString ownImage() const override { return QStringLiteral("tillora"); }
    QString osName() const override { return QStringLiteral("linux"); }

private:
    qint64 m_own;
    document::Liveness m_others;
};

// A view, not a copy: the byte array must outlive the span. A temporary such as password.toUtf8()
// lasts to the end of its full expression, so the call that takes the span has to be finished in
// that same expression, as the calls here do.
std::span<const unsigned char> bytesOf(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

// Selecting all first makes the typed text replace what the field holds. The retries depend on it,
// as one dialog gets several passwords or codes in the same field.
void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    typeKeys(field, text);
}

} // namespace

namespace {

// Prepares one encrypted document, then walks the dialogs once per brightness over the same world.
// Each pass therefore has to leave the files as it found them: the encrypted document keeps its
// password and code, and the plain one is deleted at the end to be made anew.
int drawPictures(const QString &out)
{
    // The cheapest key derivation keeps the many unlocks and conversions short. The world gets
    // pointers to this and to the probe, so both are declared before it and outlive it.
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    Probe probe(1000, document::Liveness::unknown);
    // A fixed local time, so the pictures do not change with the day they are made.
    gallery::PictureWorld world({.now = QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::LocalTime),
        .probe = &probe,
        .sodium = &sodium,
        .keepRecents = false});
    ManualClock &clock = world.clock();
    document::DocumentManager &manager = world.manager();
    // copySecret drops its text and completes at once: pressing Copy counts as done without the
    // code being put anywhere.
    DocumentPasswords passwords(
        {.manager = [&] { return &manager; }, .copySecret = [](QString) -> QCoro::Task<void> { co_return; }});

    const QString doc = world.file(QStringLiteral("Budget.tldb"));
    const QString plain = world.file(QStringLiteral("Plain.tldb"));
    const QString password = QStringLiteral("tr0ub4dor&3");
    // A known code in place of a random one, so that it can be typed into the recovery step in
    // both passes.
    const QByteArray code(15, '\x21');
    // The file does not exist yet, so opening creates it. Encryption works on the open document,
    // which is then closed for the unlock dialog to start from.
    gallery::finish(manager.openDocument(doc, {.allowMissingFile = true}));
    (void)gallery::finish(manager.enableEncryption(bytesOf(password.toUtf8()), bytesOf(code)));
    gallery::finish(manager.closeDocument());
    const QString typedCode = DocumentPasswords::encodeRecoveryCode(bytesOf(code));

    gallery::inBothBrightnesses(out, QSize(900, 700), [&](const gallery::Shots &shots, QWidget &window) {
        {
            // This one dialog goes through all the unlock steps, so their order matters: each
            // picture needs the state the step before left.
            UnlockDocumentDialog dialog(doc, passwords, &window);
            gallery::showActive(dialog);
            shots.fitted(dialog, QStringLiteral("unlock_password"));
            type(child<design::PasswordField>(dialog, "passwordField"), QStringLiteral("wrong-password"));
            QTest::mouseClick(child<QPushButton>(dialog, "unlockButton"), Qt::LeftButton);
            // Taken before the wait below; once spinUntil returns, the attempt is over and the
            // busy state gone.
            shots.fitted(dialog, QStringLiteral("unlock_password_busy"));
            gallery::spinUntil([&] { return !dialog.isBusy(); });
            shots.fitted(dialog, QStringLiteral("unlock_password_wrong"));

            // A lock record whose process could not be checked.
            {
                // The lock is written and released with the document's key, so the key is fetched
                // through the manager first, beside the dialog.
                db::DocumentKey key = gallery::finish(manager.unlockWithPassword(doc, bytesOf(password.toUtf8())));
                // Pid 2000 makes the record another process's. The world's own probe answers
                // "unknown" for it, neither alive nor dead, and that is the case this picture
                // needs.
                Probe other(2000);
                document::DocumentLock stale(other, world.machine(), clock);
                stale.acquire(doc, key.bytes());
                type(child<design::PasswordField>(dialog, "passwordField"), password);
                QTest::mouseClick(child<QPushButton>(dialog, "unlockButton"), Qt::LeftButton);
                gallery::spinUntil([&] { return !dialog.isBusy(); });
                shots.fitted(dialog, QStringLiteral("unlock_open_anyway"));
                // Without this the record would still be there when the next pass opens the
                // dialog.
                document::DocumentLock::release(doc, key.bytes());
            }

            QTest::mouseClick(child<QPushButton>(dialog, "forgotButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("unlock_recovery"));
            // Ten letters cannot hold the 120 bits of a 15-byte code, so the text is refused for
            // its form; the picture needs no wait.
            type(child<QLineEdit>(dialog, "recoveryCodeField"), QStringLiteral("ABCDE-FGHIJ"));
            QTest::keyClick(child<QLineEdit>(dialog, "recoveryCodeField"), Qt::Key_Return);
            shots.fitted(dialog, QStringLiteral("unlock_recovery_malformed"));
            // Well formed but wrong: 15 bytes of 7 where the document has 15 bytes of 0x21. It
            // passes the form check and fails only when tried, hence the wait.
            type(child<QLineEdit>(dialog, "recoveryCodeField"),
                DocumentPasswords::encodeRecoveryCode(bytesOf(QByteArray(15, '\x07'))));
            QTest::keyClick(child<QLineEdit>(dialog, "recoveryCodeField"), Qt::Key_Return);
            gallery::spinUntil([&] { return !dialog.isBusy(); });
            shots.fitted(dialog, QStringLiteral("unlock_recovery_invalid"));
            type(child<QLineEdit>(dialog, "recoveryCodeField"), typedCode);
            QTest::keyClick(child<QLineEdit>(dialog, "recoveryCodeField"), Qt::Key_Return);
            // Waits for the mode, as a right code leads on to choosing a new password.
            gallery::spinUntil([&] { return dialog.mode() == UnlockDocumentDialog::Mode::forcedReset; });
            shots.fitted(dialog, QStringLiteral("unlock_reset"));
            // The leading space is there to bring up the warning pictured last.
            type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral(" new-password"));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral(" new-password"));
            // Pressed before the code's last group is typed, to show the request to confirm it
            // first.
            QTest::mouseClick(child<QPushButton>(dialog, "finishButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("unlock_reset_confirm_first"));
            // The dialog makes this code itself, so its last group is read back from it.
            QTest::keyClicks(
                child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
                RecoveryCodeDisplay::lastGroupOf(dialog.freshRecoveryCode()));
            QTest::mouseClick(child<QPushButton>(dialog, "finishButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("unlock_reset_warning"));
            // Left at the warning, so the reset is not carried out and the next pass can unlock
            // with the same password and code.
            dialog.reject();
        }

        gallery::finish(manager.openDocument(plain, {.allowMissingFile = true}));
        {
            EnableEncryptionDialog dialog(passwords, &window);
            gallery::showActive(dialog);
            shots.fitted(dialog, QStringLiteral("enable_password"));
            // Both fields agree, so the error is about the length and not about a mismatch.
            type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("short"));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("short"));
            QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
            shots.fitted(dialog, QStringLiteral("enable_password_error"));
            // The trailing space leads to the warning step; "long enough" without it, further
            // down, goes straight to the recovery code. The space stays part of the password.
            type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("long enough "));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("long enough "));
            QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
            gallery::spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::passwordWarning; });
            shots.fitted(dialog, QStringLiteral("enable_warning"));
            QTest::mouseClick(child<QPushButton>(dialog, "warningContinueButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("enable_code"));
            QTest::keyClicks(
                child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(
                child<QPushButton>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "copyButton"),
                Qt::LeftButton);
            gallery::spinUntil([&] { return child<RecoveryCodeDisplay>(dialog, "codeDisplay")->copied(); });
            shots.fitted(dialog, QStringLiteral("enable_code_confirmed"));
            QTest::mouseClick(child<QPushButton>(dialog, "actionButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("enable_converting"));
            // Ends on success and on failure alike, so the refused try below can wait the same
            // way.
            gallery::spinUntil([&] { return dialog.step() != EnableEncryptionDialog::Step::working; });
            shots.fitted(dialog, QStringLiteral("enable_done"));
            dialog.accept();
        }
        {
            // The open document is encrypted now: a second try is refused.
            EnableEncryptionDialog dialog(passwords, &window);
            gallery::showActive(dialog);
            type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("long enough"));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("long enough"));
            QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
            // The refusal does not come yet: the dialog still reaches the code step and fails only
            // when the action runs.
            gallery::spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::recoveryCode; });
            QTest::keyClicks(
                child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(child<QPushButton>(dialog, "actionButton"), Qt::LeftButton);
            gallery::spinUntil([&] { return dialog.step() != EnableEncryptionDialog::Step::working; });
            shots.fitted(dialog, QStringLiteral("enable_failed"));
            dialog.reject();
        }
        {
            ChangePasswordDialog dialog(passwords, &window);
            gallery::showActive(dialog);
            shots.fitted(dialog, QStringLiteral("change_passwords"));
            // This wrong password stays in the field through the next two tries. The mismatch of
            // "new secret" and "new secrets" is reported first; the wrong password shows only when
            // the change is applied, which gives the failed picture.
            type(child<design::PasswordField>(dialog, "currentField"), QStringLiteral("wrong one"));
            type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("new secret"));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("new secrets"));
            QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
            shots.fitted(dialog, QStringLiteral("change_passwords_error"));
            // A no-break space at the end brings the warning as a plain one does.
            type(
                child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("new secret\u00A0"));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("new secret\u00A0"));
            QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
            gallery::spinUntil([&] { return dialog.step() == ChangePasswordDialog::Step::passwordWarning; });
            shots.fitted(dialog, QStringLiteral("change_warning"));
            QTest::mouseClick(child<QPushButton>(dialog, "warningContinueButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("change_code"));
            QTest::keyClicks(
                child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(child<QPushButton>(dialog, "actionButton"), Qt::LeftButton);
            shots.fitted(dialog, QStringLiteral("change_applying"));
            gallery::spinUntil([&] { return dialog.step() != ChangePasswordDialog::Step::working; });
            shots.fitted(dialog, QStringLiteral("change_failed"));
            QTest::mouseClick(child<QPushButton>(dialog, "tryAgainButton"), Qt::LeftButton);
            // The password set by the enable dialog, trailing space included; without the space it
            // would not match.
            type(child<design::PasswordField>(dialog, "currentField"), QStringLiteral("long enough "));
            type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("new secret"));
            type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("new secret"));
            QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
            // "new secret" has no blank at its ends, so the warning step is skipped and waiting
            // for it would not end.
            gallery::spinUntil([&] { return dialog.step() == ChangePasswordDialog::Step::recoveryCode; });
            QTest::keyClicks(
                child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(child<QPushButton>(dialog, "actionButton"), Qt::LeftButton);
            gallery::spinUntil([&] { return dialog.step() != ChangePasswordDialog::Step::working; });
            shots.fitted(dialog, QStringLiteral("change_done"));
            dialog.accept();
        }
        // Closed before its files are removed.
        gallery::finish(manager.closeDocument());
        // The next pass starts from a plain document again.
        QFile::remove(plain);
        QFile::remove(plain + QStringLiteral(".tlkeys"));
        // Sweeps up whatever else was written beside the plain document. The pattern does not
        // match Budget.tldb, which the next pass still needs.
        for (const QString &name : QDir(world.folder()).entryList({QStringLiteral("Plain*")}))
            QFile::remove(QDir(world.folder()).filePath(name));
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/passwords"), drawPictures);
}
