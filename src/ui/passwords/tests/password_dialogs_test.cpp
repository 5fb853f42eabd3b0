// The document password dialogs over a real document manager (with the
// crypto library at its test cost) and a temporary encrypted document,
// driven by real key and mouse events.
#include "tl_document/document_database_calls.h"
#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/protection_offer.h"
#include "tl_ui_passwords/recovery_code_display.h"
#include "tl_ui_passwords/unlock_document_dialog.h"

#include "tl_core/time/clock.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_design/entry_fields.h"
#include "tl_design/job_progress_line.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_document/process_probe.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/document_passwords.h"
#include "tl_store/app_database.h"
#include "tl_store/document_key.h"
#include "tl_testing/await.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"
#include "tl_testing/typing.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace tl::ui {
namespace {

using document::Liveness;
using test_support::spinUntil;
using test_support::typeKeys;
using tl::test_support::child;
using tl::test_support::childOrNull;

// Expected texts are mostly taken from this object, so a rewording in the English localization
// does not break those checks. The exceptions are the literal "another computer" and the two
// backup sentences, which have to be edited by hand.
const AppLocalizationsEn texts;
// Eleven characters with no space at either end, so it passes the length check and goes straight
// on without the warning step that padded passwords bring up.
const QString password = QStringLiteral("tr0ub4dor&3");

// Stands in for the operating system when a lock asks about its holder. Every instance gives the
// same host, image and OS name, so the holders made in these tests differ by pid and by the
// MachineIdentity passed next to the probe.
class FakeProbe final : public document::ProcessProbe {
public:
    explicit FakeProbe(qint64 own = 1000)
        : m_own(own)
    {
    }
    Liveness isAlive(qint64 pid, const std::optional<QString> &) const override
    {
        // A pid that was not entered counts as dead. With liveness[2000] set to unknown, pid 2000
        // reads as uncheckable while 1000 or 3000 still reads as dead. The method is const, so it
        // looks up with find, which adds no entry.
        const auto it = liveness.find(pid);
        return it == liveness.end() ? Liveness::dead : it->second;
    }
    qint64 ownPid() const override { return m_own; }
    std::optional<QString> hostName() const override { return QStringLiteral("here"); }
    QString ownImage() const override { return QStringLiteral("tillora"); }
    QString osName() const override { return QStringLiteral("linux"); }
    std::map<qint64, Liveness> liveness;

private:
    qint64 m_own;
};

// A view, not a copy: the array must outlive its use. Passing a temporary such as
// password.toUtf8() works here because the temporary lives until the end of the full expression,
// and the await around the call finishes inside it.
std::span<const unsigned char> bytesOf(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

using tl::test_support::await;

// Member order matters. Members are built from top to bottom and destroyed in reverse: dir comes
// first because the paths below derive from it, and the manager comes after the clock, backups,
// lock and crypto handle it is given pointers to, so it goes before they do.
struct PasswordDialogs : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::LocalTime)};
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    // support() already runs here, during construction, and reads dir. It yields just a path at
    // this point; SetUp creates the folder.
    document::BackupService backups {support(), dir.path(), clock};
    // This probe belongs to the manager's own lock, so its liveness map decides how the manager
    // judges other holders. Entries in a second FakeProbe have no effect on that.
    FakeProbe probe;
    document::MachineIdentity machine {dir.path()};
    document::DocumentLock lock {probe, machine, clock};
    std::unique_ptr<document::DocumentManager> manager;
    QStringList copied;
    // Read on each copy, so a test can switch it between two clicks. The exception is thrown
    // before the text is appended, which keeps failed copies out of the list.
    bool copyFails = false;
    // The manager is reached through a function because it is still null when this member is
    // built; SetUp fills it in afterwards. The callbacks left out here, such as currentUser, are
    // supplied by the test of the protection offer in an object of its own.
    DocumentPasswords passwords {{.manager = [this] { return manager.get(); },
        .copySecret = [this](QString text) -> QCoro::Task<void> {
            if (copyFails)
                throw std::runtime_error("clipboard busy");
            copied << text;
            co_return;
        }}};
    QWidget window;
    // Just a path at first. The file appears when encryptedDocument writes it or when a test opens
    // the path with allowMissingFile.
    const QString doc = file(QStringLiteral("Budget.tldb"));

    QString support() const { return QDir(dir.path()).filePath(QStringLiteral("Tillora")); }
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }

    // An upper bound for waits that include key derivation or a conversion. It is a function and
    // not a constant because a QDeadlineTimer starts counting when it is made, so each wait needs
    // a new one.
    static QDeadlineTimer patience() { return QDeadlineTimer(std::chrono::seconds(60)); }

    void SetUp() override
    {
        // The folder has to exist before the manager starts, since the home database path lies
        // inside it.
        QDir().mkpath(support());
        manager
            = std::make_unique<document::DocumentManager>(document::DocumentManagerOptions {.clock = &clock,
                .backups = &backups,
                .homePath = QDir(support()).filePath(QStringLiteral("tillora.db")),
                .lock = &lock,
                .sodium = &sodium});
        // Boot is awaited below so that each test begins with a manager that has finished
        // starting.
        manager->start();
        (void)await(manager->bootFinished());
    }
    // Waits for the manager to shut down while the lock, backups and clock it points to still
    // exist; they are destroyed with the fixture afterwards.
    void TearDown() override { (void)await(manager->dispose()); }

    std::optional<QString> openPath() const { return manager->current().path; }
    // Reads through the session of whatever document is current, so check openPath() first. The
    // value "kept" shows that the content written before encryption is still readable with the key
    // now in use.
    std::optional<QString> marker()
    {
        return await(manager->current().session->run(
            [](db::AppDatabase &d) { return d.getSetting(QStringLiteral("test.marker")); }));
    }

    // A document with a marker, encrypted under `password` and the code, then closed.
    void encryptedDocument(const QByteArray &code)
    {
        // The database is written and closed directly before the manager opens the same file, so
        // two owners do not hold it at once.
        auto database = db::AppDatabase::forFile(doc, clock);
        database->ensureSeeded();
        database->setSetting(QStringLiteral("test.marker"), QStringLiteral("kept"));
        database->close();
        await(manager->openDocument(doc));
        (void)await(manager->enableEncryption(bytesOf(password.toUtf8()), bytesOf(code)));
        await(manager->closeDocument());
        // Makes a later openPath() == doc meaningful: the document is not current when the test
        // begins its own steps. A failed ASSERT leaves just this helper, and the calling test goes
        // on with the failure recorded.
        ASSERT_NE(openPath(), doc);
    }
    // Tries the secret against the file and drops the key it gets. Any std::exception counts as
    // "does not open", whatever its cause, so a false result is best paired with a check that
    // another secret does open the file, as the tests below do.
    bool opens(const QString &secret)
    {
        try {
            (void)await(manager->unlockWithPassword(doc, bytesOf(secret.toUtf8())));
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }
    // The counterpart of opens() for the recovery code. It takes raw bytes, so a code read from a
    // dialog has to go through decodeRecoveryCode first.
    bool codeOpens(std::span<const unsigned char> code)
    {
        try {
            (void)await(manager->unlockWithRecoveryCode(doc, code));
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

    // Waits until the dialog is the active window, because QWidget::hasFocus() is false in an
    // inactive one and the focus checks after this call would fail.
    void show(QDialog &dialog)
    {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    // Replaces what the field holds: the text is selected, so the first key overwrites it. An
    // empty text sends no key at all, hence the Backspace that deletes the selection. Tests that
    // call QTest::keyClicks directly add to the existing text instead.
    void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            typeKeys(field, text);
    }
    // Checks the button first because a mouse event sent to a disabled button does nothing, and
    // the test would then fail at some later wait. The message carries the button's text to show
    // which one was not ready.
    void click(QPushButton *button)
    {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static bool settled(const UnlockDocumentDialog &d) { return !d.isBusy(); }
};

// Fifteen bytes, the size of a raw recovery code in these tests. The code of "another document"
// further down has the same length and differs in its bytes.
const QByteArray firstCode(15, '\x21');

// ---- recovery code display ----------------------------------------------------------

TEST_F(PasswordDialogs, TheLastGroupConfirmsInAnyCaseAndWithdrawsOnAnyOtherText)
{
    // The last group is what follows the last dash; a text without a dash is returned whole.
    EXPECT_EQ(RecoveryCodeDisplay::lastGroupOf(QStringLiteral("ABCDE-FGHJK")), QStringLiteral("FGHJK"));
    EXPECT_EQ(RecoveryCodeDisplay::lastGroupOf(QStringLiteral("ABCDE")), QStringLiteral("ABCDE"));

    // Starts empty, so the first case passes only if the callback really reports true.
    std::optional<bool> confirmed;
    // The display lives on the stack although window is its parent. It is destroyed at the end of
    // the test body, before the fixture's window, and takes itself out of the parent's children
    // then.
    RecoveryCodeDisplay display(
        passwords, [&](bool ok) { confirmed = ok; }, &window);
    display.setCode(QStringLiteral("0123A-4567B-89CDE-FGHJK-MNPQ7"));
    window.show();
    struct Case {
        QString typed;
        bool confirms;
    };
    // The cases alternate between true and false, so each false has to come from withdrawing the
    // confirmation before it. For the group MNPQ7, "mnpq7 " confirms because case and outer spaces
    // are ignored, "MNPQ7X" is one character too long and "MNPQ" one too short.
    for (const Case &c : {Case {QStringLiteral("mnpq7 "), true}, Case {QStringLiteral("MNPQ7X"), false},
             Case {QStringLiteral(" MNPQ7"), true}, Case {QStringLiteral("MNPQ"), false}}) {
        type(child<QLineEdit>(display, "recoveryCodeLastGroup"), c.typed);
        EXPECT_EQ(confirmed, c.confirms) << c.typed.toStdString();
    }

    // The copy goes through the secret clipboard; a failed one keeps the button's look.
    copyFails = true;
    QTest::mouseClick(child<QPushButton>(display, "copyButton"), Qt::LeftButton);
    EXPECT_FALSE(display.copied());
    EXPECT_EQ(child<QPushButton>(display, "copyButton")->text(), texts.passwordsCopy());
    copyFails = false;
    QTest::mouseClick(child<QPushButton>(display, "copyButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return display.copied(); }));
    // One entry after two clicks: the failed attempt left nothing behind, and the code is copied
    // whole, dashes included.
    EXPECT_EQ(copied, QStringList {QStringLiteral("0123A-4567B-89CDE-FGHJK-MNPQ7")});
    EXPECT_EQ(child<QPushButton>(display, "copyButton")->text(), texts.passwordsCopied());

    // Wiping must clear both places that hold parts of the code, the label and the typed last
    // group.
    display.wipe();
    EXPECT_TRUE(child<QLabel>(display, "codeLabel")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(display, "recoveryCodeLastGroup")->text().isEmpty());
}

// ---- unlock -------------------------------------------------------------------------

TEST_F(PasswordDialogs, ThePasswordStepChecksItsTextThenTheContainerThenOpens)
{
    encryptedDocument(firstCode);
    UnlockDocumentDialog dialog(doc, passwords, &window);
    show(dialog);
    EXPECT_EQ(dialog.title(), texts.passwordsUnlockTitle());
    EXPECT_TRUE(child<design::PasswordField>(dialog, "passwordField")->hasFocus());
    EXPECT_FALSE(child<QPushButton>(dialog, "openAnywayButton")->isVisible());
    EXPECT_TRUE(child<design::PasswordField>(dialog, "passwordField")->toggleAction()->toolTip()
        == texts.widgetsShowPassword());

    // Empty: refused before the manager is asked.
    QTest::keyClick(child<design::PasswordField>(dialog, "passwordField"), Qt::Key_Return);
    // Read straight after the key press with no wait, so the refusal has to happen inside the key
    // handler.
    EXPECT_EQ(dialog.error(), texts.passwordsEnterPassword());
    EXPECT_FALSE(dialog.isBusy());

    type(child<design::PasswordField>(dialog, "passwordField"), QStringLiteral("wrong-password"));
    QTest::keyClick(child<design::PasswordField>(dialog, "passwordField"), Qt::Key_Return);
    // The dialog must turn busy within the same key press. If it did so later, a second Return
    // could start another attempt in between.
    EXPECT_TRUE(dialog.isBusy());
    EXPECT_FALSE(child<QPushButton>(dialog, "unlockButton")->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "Escape does not close it while the password is tried";
    // A second password typed meanwhile is not taken in to go unread.
    QTest::keyClicks(child<design::PasswordField>(dialog, "passwordField"), QStringLiteral("second"));
    // The field still holds the text under trial and ignores the new keys. It is read-only during
    // the attempt, as the check after the wait shows by expecting that state to be lifted.
    EXPECT_EQ(
        child<design::PasswordField>(dialog, "passwordField")->text(), QStringLiteral("wrong-password"));
    ASSERT_TRUE(spinUntil([&] { return settled(dialog); }, patience()));
    EXPECT_FALSE(child<design::PasswordField>(dialog, "passwordField")->isReadOnly());
    EXPECT_EQ(dialog.error(), texts.passwordsIncorrect());
    EXPECT_EQ(dialog.mode(), UnlockDocumentDialog::Mode::password);
    EXPECT_EQ(child<design::PasswordField>(dialog, "passwordField")->text(), QStringLiteral("wrong-password"))
        << "the typed text stays";
    EXPECT_NE(openPath(), doc);

    // type() selects the wrong password that was left in the field and overwrites it, so no
    // separate clearing is needed.
    type(child<design::PasswordField>(dialog, "passwordField"), password);
    click(child<QPushButton>(dialog, "unlockButton"));
    // Success is seen by the dialog hiding itself. The object is on the stack, so its result and
    // its emptied field can still be read afterwards.
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }, patience()));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(openPath(), doc);
    EXPECT_EQ(marker(), QStringLiteral("kept"));
    EXPECT_TRUE(child<design::PasswordField>(dialog, "passwordField")->text().isEmpty())
        << "the field is wiped when the dialog closes";
}

// Both parts type the right password and differ in who holds the lock. The first lock is released
// before the second is taken, since both are for the same document.
TEST_F(PasswordDialogs, OpenAnywayIsOfferedOnlyForALockWhoseProcessCouldNotBeChecked)
{
    encryptedDocument(firstCode);
    // The raw key is needed to play the other lock holder, as acquire and release both take its
    // bytes. Unlocking returns the key without making the document current.
    db::DocumentKey key = await(manager->unlockWithPassword(doc, bytesOf(password.toUtf8())));

    // Held by another computer: its text, no offer.
    FakeProbe elsewhere(3000);
    QTemporaryDir otherMachine;
    document::MachineIdentity otherIdentity(otherMachine.path());
    {
        document::DocumentLock other(elsewhere, otherIdentity, clock);
        other.acquire(doc, key.bytes());
        UnlockDocumentDialog dialog(doc, passwords, &window);
        show(dialog);
        type(child<design::PasswordField>(dialog, "passwordField"), password);
        click(child<QPushButton>(dialog, "unlockButton"));
        ASSERT_TRUE(spinUntil([&] { return settled(dialog); }, patience()));
        ASSERT_TRUE(dialog.error());
        EXPECT_TRUE(dialog.error()->contains(QStringLiteral("another computer")))
            << dialog.error()->toStdString();
        EXPECT_FALSE(child<QPushButton>(dialog, "openAnywayButton")->isVisible());
        // Without this the lock would still stand for the other machine when the second part tries
        // to take it.
        document::DocumentLock::release(doc, key.bytes());
    }

    // A process of this machine that could not be checked: the offer, which
    // opens with the key already held.
    FakeProbe unchecked(2000);
    // Uses the fixture's own machine identity with pid 2000, so the manager, whose pid is 1000,
    // sees another process on the same machine.
    document::DocumentLock here(unchecked, machine, clock);
    here.acquire(doc, key.bytes());
    // Set on the fixture's probe, which is the one the manager's lock asks. Left out, pid 2000
    // would read as dead, and that is not the case tested here.
    probe.liveness[2000] = Liveness::unknown;
    UnlockDocumentDialog dialog(doc, passwords, &window);
    show(dialog);
    type(child<design::PasswordField>(dialog, "passwordField"), password);
    click(child<QPushButton>(dialog, "unlockButton"));
    ASSERT_TRUE(spinUntil([&] { return settled(dialog); }, patience()));
    EXPECT_TRUE(dialog.error() && dialog.error()->contains(texts.passwordsOpenAnyway()));
    ASSERT_TRUE(child<QPushButton>(dialog, "openAnywayButton")->isVisible());
    // With the field empty, opening can succeed only on the key kept from the first attempt, not
    // by reading the password again.
    child<design::PasswordField>(dialog, "passwordField")->clear();
    click(child<QPushButton>(dialog, "openAnywayButton"));
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }, patience()));
    EXPECT_EQ(openPath(), doc);
}

// Follows the whole path of a forgotten password: code entry, forced reset, warning, and then the
// proof that both old secrets are replaced. The steps build on each other, so moving one changes
// what the later ones start from.
TEST_F(PasswordDialogs, ARecoveryCodeIsTriedAgainstTheContainerBeforeTheResetStep)
{
    encryptedDocument(firstCode);
    const QString typed = DocumentPasswords::encodeRecoveryCode(bytesOf(firstCode));
    UnlockDocumentDialog dialog(doc, passwords, &window);
    show(dialog);
    click(child<QPushButton>(dialog, "forgotButton"));
    EXPECT_EQ(dialog.mode(), UnlockDocumentDialog::Mode::recoveryCode);
    EXPECT_TRUE(child<QLineEdit>(dialog, "recoveryCodeField")->hasFocus());

    // Letters outside the alphabet and a wrong check character never reach the container.
    QString misspelt = typed;
    misspelt[0] = QLatin1Char('I');
    QString wrongCheck = typed;
    // Picks a replacement that is sure to differ: a code ending in 0 gets 1, and any other ending
    // gets 0. Only the last character is wrong, so the check character alone has to catch it.
    wrongCheck[typed.size() - 1] = typed.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    for (const QString &bad : {misspelt, wrongCheck, QStringLiteral("ABCDE")}) {
        type(child<QLineEdit>(dialog, "recoveryCodeField"), bad);
        QTest::keyClick(child<QLineEdit>(dialog, "recoveryCodeField"), Qt::Key_Return);
        EXPECT_EQ(dialog.error(), texts.passwordsCheckCode()) << bad.toStdString();
        // Not busy right after the key press, which shows that the text was refused before any
        // attempt on the file began.
        EXPECT_FALSE(dialog.isBusy());
    }

    // A well-formed code of another document stays here.
    type(child<QLineEdit>(dialog, "recoveryCodeField"),
        DocumentPasswords::encodeRecoveryCode(bytesOf(QByteArray(15, '\x07'))));
    click(child<QPushButton>(dialog, "continueButton"));
    ASSERT_TRUE(spinUntil([&] { return settled(dialog); }, patience()));
    EXPECT_EQ(dialog.mode(), UnlockDocumentDialog::Mode::recoveryCode);
    // A different message from the one for malformed text: this code was well formed, was tried
    // against the file and did not fit.
    EXPECT_EQ(dialog.error(), texts.passwordsCodeInvalid());

    // Lower case with spaces for dashes reads as the code; each pass draws a new fresh code.
    type(child<QLineEdit>(dialog, "recoveryCodeField"),
        typed.toLower().replace(QLatin1Char('-'), QLatin1Char(' ')));
    click(child<QPushButton>(dialog, "continueButton"));
    ASSERT_TRUE(
        spinUntil([&] { return dialog.mode() == UnlockDocumentDialog::Mode::forcedReset; }, patience()));
    EXPECT_EQ(dialog.title(), texts.passwordsResetTitle());
    const QString fresh = dialog.freshRecoveryCode();
    // Five groups of five characters and four dashes: 25 + 4 = 29.
    ASSERT_EQ(fresh.size(), 29);
    EXPECT_EQ(child<QLabel>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "codeLabel")->text(), fresh);

    // The checks in their order; the confirmation of the fresh code comes last.
    struct Check {
        QString newPassword, confirmation, error;
    };
    // Each row passes the checks of the rows before it, so the message shows the order. "seven77"
    // has 7 characters, one too few; "eight888" has 8 but differs from "eight889"; the third pair
    // matches yet holds a refused character; the fourth is acceptable and stops at the unconfirmed
    // code.
    for (const Check &c :
        {Check {QStringLiteral("seven77"), QStringLiteral("seven77"), texts.passwordsMinLength()},
            Check {QStringLiteral("eight888"), QStringLiteral("eight889"), texts.passwordsNewMismatch()},
            Check {QStringLiteral("eight888\U000E0080"), QStringLiteral("eight888\U000E0080"),
                texts.passwordsUnknownCharacter()},
            Check {
                QStringLiteral("eight888"), QStringLiteral("eight888"), texts.passwordsConfirmCodeFirst()}}) {
        type(child<design::PasswordField>(dialog, "newPasswordField"), c.newPassword);
        QTest::keyClick(child<design::PasswordField>(dialog, "newPasswordField"), Qt::Key_Return);
        EXPECT_TRUE(child<design::PasswordField>(dialog, "confirmField")->hasFocus());
        type(child<design::PasswordField>(dialog, "confirmField"), c.confirmation);
        click(child<QPushButton>(dialog, "finishButton"));
        EXPECT_EQ(dialog.error(), c.error) << c.newPassword.toStdString();
        EXPECT_EQ(dialog.mode(), UnlockDocumentDialog::Mode::forcedReset);
    }

    // A leading space goes through the warning, whose Back withdraws the confirmation.
    const QString renewed = QStringLiteral(" fresh-secret");
    type(child<design::PasswordField>(dialog, "newPasswordField"), renewed);
    type(child<design::PasswordField>(dialog, "confirmField"), renewed);
    // Return in the confirmation field moves on to the last group here. In the dialog that enables
    // encryption the same key submits the password, because the code comes on a later step.
    QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
    EXPECT_TRUE(child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup")
                    ->hasFocus());
    QTest::keyClicks(
        child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(fresh).toLower());
    click(child<QPushButton>(dialog, "finishButton"));
    ASSERT_EQ(dialog.mode(), UnlockDocumentDialog::Mode::forcedResetWarning);
    EXPECT_EQ(dialog.title(), texts.passwordsWarningFinishTitle());
    click(child<QPushButton>(dialog, "warningBackButton"));
    // Finish is pressed again with the passwords unchanged, so the refusal comes from the
    // withdrawn confirmation alone.
    click(child<QPushButton>(dialog, "finishButton"));
    EXPECT_EQ(dialog.error(), texts.passwordsConfirmCodeFirst());
    // Keys are added without selecting first, so this also needs the field to have been emptied by
    // Back. Had the old group stayed, the field would hold it twice and Finish would be refused.
    QTest::keyClicks(
        child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(fresh));
    click(child<QPushButton>(dialog, "finishButton"));
    click(child<QPushButton>(dialog, "warningContinueButton"));
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }, patience()));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(openPath(), doc);
    EXPECT_EQ(marker(), QStringLiteral("kept"));

    // Only the new password and the fresh code open it now.
    EXPECT_FALSE(opens(password));
    EXPECT_TRUE(opens(renewed));
    EXPECT_FALSE(codeOpens(bytesOf(firstCode)));
    const std::optional<SecretBytes> freshBytes = DocumentPasswords::decodeRecoveryCode(fresh);
    ASSERT_TRUE(freshBytes);
    EXPECT_TRUE(codeOpens(freshBytes->bytes()));
}

// ---- enable encryption ---------------------------------------------------------------

TEST_F(PasswordDialogs, EnablingChecksThePasswordAndWaitsForTheLastGroupOfANewCodeEachTime)
{
    // The file does not exist yet; allowMissingFile lets the manager open the path as a new,
    // unencrypted document.
    await(manager->openDocument(doc, {.allowMissingFile = true}));
    ASSERT_EQ(openPath(), doc);
    EnableEncryptionDialog dialog(passwords, &window);
    show(dialog);
    EXPECT_EQ(dialog.title(), texts.passwordsEnableTitle());
    EXPECT_TRUE(child<design::PasswordField>(dialog, "newPasswordField")->hasFocus());

    type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("seven77"));
    QTest::keyClick(child<design::PasswordField>(dialog, "newPasswordField"), Qt::Key_Return);
    EXPECT_TRUE(child<design::PasswordField>(dialog, "confirmField")->hasFocus());
    type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("seven77"));
    QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
    EXPECT_EQ(dialog.error(), texts.passwordsMinLength());
    // The trailing space is the only difference between the two fields, so the mismatch shows that
    // passwords are compared without trimming.
    type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("eight888 "));
    type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("eight888"));
    click(child<QPushButton>(dialog, "continueButton"));
    EXPECT_EQ(dialog.error(), texts.passwordsMismatch());

    // A trailing space warns first.
    type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("eight888 "));
    click(child<QPushButton>(dialog, "continueButton"));
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::passwordWarning; }));
    EXPECT_EQ(dialog.title(), texts.passwordsWarningContinueTitle());
    click(child<QPushButton>(dialog, "warningContinueButton"));
    ASSERT_EQ(dialog.step(), EnableEncryptionDialog::Step::recoveryCode);
    const QString first = dialog.recoveryCode();
    // The action stays disabled until the last group has been typed, so the conversion cannot
    // start on an unconfirmed code.
    EXPECT_FALSE(child<QPushButton>(dialog, "actionButton")->isEnabled());

    // Back and Continue draw another code, which has to be confirmed in its turn.
    QTest::keyClicks(
        child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(first));
    EXPECT_TRUE(child<QPushButton>(dialog, "actionButton")->isEnabled());
    click(child<QPushButton>(dialog, "codeBackButton"));
    // This password has no outer space, so Continue goes past the warning and straight to the
    // code.
    type(child<design::PasswordField>(dialog, "newPasswordField"), password);
    type(child<design::PasswordField>(dialog, "confirmField"), password);
    click(child<QPushButton>(dialog, "continueButton"));
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::recoveryCode; }));
    const QString second = dialog.recoveryCode();
    EXPECT_NE(second, first);
    EXPECT_FALSE(child<QPushButton>(dialog, "actionButton")->isEnabled());
    QTest::keyClicks(
        child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(first));
    EXPECT_FALSE(child<QPushButton>(dialog, "actionButton")->isEnabled())
        << "the old code's group does not count";
    // type() replaces the old group that was just refused. The added space shows that outer spaces
    // are tolerated here as well.
    type(child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(second) + QLatin1Char(' '));
    click(child<QPushButton>(dialog, "actionButton"));
    // Checked without a wait: the step must change during the click, and from then on Escape has
    // no effect.
    EXPECT_EQ(dialog.step(), EnableEncryptionDialog::Step::working);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "the conversion is not left";
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::done; }, patience()));
    EXPECT_EQ(dialog.doneNote(), std::nullopt);
    click(child<QPushButton>(dialog, "doneButton"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(manager->currentDocumentIsEncrypted());
    EXPECT_TRUE(opens(password));
    // The second code is the one that has to open the file, as the first was dropped when the user
    // went back.
    const std::optional<SecretBytes> code = DocumentPasswords::decodeRecoveryCode(second);
    ASSERT_TRUE(code);
    EXPECT_TRUE(codeOpens(code->bytes()));
}

// The page the dialog is opened from goes when the conversion begins (the
// root swaps it for the neutral page): the dialog lives above it, counts the
// steps on its line and ends on "done".
TEST_F(PasswordDialogs, EnablingOutlivesThePageItWasOpenedFromAndCountsItsSteps)
{
    new L10nScope(std::make_shared<AppLocalizationsEn>(), &window);
    window.resize(800, 600);
    window.show();
    // The pointer becomes null when the page is deleted. That lets the handler below run again
    // without harm, since deleting null does nothing, and lets the test confirm at the end that
    // the page is gone.
    QPointer<QWidget> page = new QWidget(&window);
    await(manager->openDocument(doc, {.allowMissingFile = true}));
    QList<bool> converting;
    QObject::connect(manager.get(), &document::DocumentManager::sessionChanged, &window, [&] {
        // Records the flag at each change of session. The test later asks for at least one true,
        // because otherwise the page would not have been deleted and nothing would have been
        // proved.
        converting << manager->current().converting;
        if (manager->current().converting)
            delete page.data();
    });
    QList<std::int64_t> seen;
    std::int64_t total = 0;

    showEnableEncryptionDialog(page, passwords);
    // findChild searches all levels, so finding the dialog here does not yet show that it sits
    // above the page. That is shown when it is still there after the page is deleted.
    QPointer<EnableEncryptionDialog> dialog = window.findChild<EnableEncryptionDialog *>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    type(child<design::PasswordField>(dialog, "newPasswordField"), password);
    type(child<design::PasswordField>(dialog, "confirmField"), password);
    click(child<QPushButton>(dialog, "continueButton"));
    ASSERT_TRUE(spinUntil([&] { return dialog->step() == EnableEncryptionDialog::Step::recoveryCode; }));
    type(child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(dialog->recoveryCode()));
    auto *line = dialog->findChild<design::JobProgressLine *>();
    ASSERT_TRUE(line);
    // The maximum is read along with each value, so total ends up as the maximum in force at the
    // last step shown.
    QObject::connect(line->bar(), &QProgressBar::valueChanged, line, [&](int value) {
        seen << value;
        total = line->bar()->maximum();
    });
    click(child<QPushButton>(dialog, "actionButton"));
    EXPECT_TRUE(line->isVisible());
    // The first condition ends the wait at once if the dialog is destroyed, and keeps step() from
    // being called on a null pointer. The ASSERT after it then reports the real cause.
    ASSERT_TRUE(spinUntil(
        [&] { return !dialog || dialog->step() == EnableEncryptionDialog::Step::done; }, patience()));
    ASSERT_TRUE(dialog) << "the dialog went with its page";
    EXPECT_FALSE(page);
    EXPECT_TRUE(converting.contains(true));
    EXPECT_FALSE(manager->current().converting);
    EXPECT_EQ(total, 9);
    // QProgressBar signals only when its value changes, so fewer entries than the nine steps are
    // accepted. The order matters more: the values must not go backwards.
    EXPECT_GE(seen.size(), 5);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    click(child<QPushButton>(dialog, "doneButton"));
    EXPECT_TRUE(manager->currentDocumentIsEncrypted());
    EXPECT_EQ(openPath(), doc);
}

// The refusal is provoked by asking to encrypt a document that is encrypted already, so the same
// action fails each time it is tried.
TEST_F(PasswordDialogs, ARefusedEncryptionIsShownInItsOwnWordsAndTriedAgainWithTheSameCode)
{
    encryptedDocument(firstCode);
    // The key returned by the inner await is a temporary whose bytes are handed on. It lives until
    // the end of this whole statement, and so until the outer await has finished.
    await(manager->openDocument(
        doc, {.documentKey = await(manager->unlockWithPassword(doc, bytesOf(password.toUtf8()))).bytes()}));
    EnableEncryptionDialog dialog(passwords, &window);
    show(dialog);
    type(child<design::PasswordField>(dialog, "newPasswordField"), QStringLiteral("another-one"));
    type(child<design::PasswordField>(dialog, "confirmField"), QStringLiteral("another-one"));
    QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::recoveryCode; }));
    const QString code = dialog.recoveryCode();
    QTest::keyClicks(
        child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
        RecoveryCodeDisplay::lastGroupOf(code));
    click(child<QPushButton>(dialog, "actionButton"));
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::failed; }, patience()));
    EXPECT_EQ(dialog.title(), texts.passwordsEnableFailedTitle());
    EXPECT_EQ(dialog.failureText(), texts.documentEncryptAlready());
    click(child<QPushButton>(dialog, "tryAgainButton"));
    // Trying again returns to the code step with the same code and its confirmation still valid.
    // The dialog for changing the password differs: there it goes back to the password fields and
    // draws a new code.
    EXPECT_EQ(dialog.step(), EnableEncryptionDialog::Step::recoveryCode);
    EXPECT_EQ(dialog.recoveryCode(), code);
    EXPECT_TRUE(child<QPushButton>(dialog, "actionButton")->isEnabled());
    click(child<QPushButton>(dialog, "actionButton"));
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == EnableEncryptionDialog::Step::failed; }, patience()));
    click(child<QPushButton>(dialog, "closeButton"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(opens(password)) << "the refusal changed nothing";

    // The texts are checked directly because no test here ends with backup copies left over. One
    // copy has a sentence of its own without a number; 3 puts the number into the plural sentence.
    EXPECT_EQ(texts.passwordsEnabledUndeleted(1),
        QStringLiteral("Encryption is on, but an old backup copy of this document could not be removed "
                       "automatically. Delete it from Settings ▸ Backups."));
    EXPECT_EQ(texts.passwordsEnabledUndeleted(3),
        QStringLiteral("Encryption is on, but 3 old backup copies of this document could not be removed "
                       "automatically. Delete them from Settings ▸ Backups."));
}

// ---- change password --------------------------------------------------------------------

TEST_F(PasswordDialogs, TheCurrentPasswordIsLookedAtWhenTheChangeIsApplied)
{
    encryptedDocument(firstCode);
    await(manager->openDocument(
        doc, {.documentKey = await(manager->unlockWithPassword(doc, bytesOf(password.toUtf8()))).bytes()}));
    ChangePasswordDialog dialog(passwords, &window);
    show(dialog);
    EXPECT_EQ(dialog.title(), texts.passwordsChangeTitle());
    EXPECT_TRUE(child<design::PasswordField>(dialog, "currentField")->hasFocus());
    const QString renewed = QStringLiteral("brand-new-secret");

    // Goes through the form from the current password to the action button and returns without
    // waiting for the outcome. It reaches the code step even with an empty or wrong current
    // password, which shows that nothing is checked before the action is pressed. type()
    // overwrites the fields kept from the previous pass.
    const auto throughTheCode = [&](const QString &current) {
        type(child<design::PasswordField>(dialog, "currentField"), current);
        QTest::keyClick(child<design::PasswordField>(dialog, "currentField"), Qt::Key_Return);
        EXPECT_TRUE(child<design::PasswordField>(dialog, "newPasswordField")->hasFocus());
        type(child<design::PasswordField>(dialog, "newPasswordField"), renewed);
        QTest::keyClick(child<design::PasswordField>(dialog, "newPasswordField"), Qt::Key_Return);
        type(child<design::PasswordField>(dialog, "confirmField"), renewed);
        QTest::keyClick(child<design::PasswordField>(dialog, "confirmField"), Qt::Key_Return);
        EXPECT_TRUE(spinUntil([&] { return dialog.step() == ChangePasswordDialog::Step::recoveryCode; }));
        EXPECT_FALSE(child<QPushButton>(dialog, "actionButton")->isEnabled());
        QTest::keyClicks(
            child<QLineEdit>(child<RecoveryCodeDisplay>(dialog, "codeDisplay"), "recoveryCodeLastGroup"),
            RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
        click(child<QPushButton>(dialog, "actionButton"));
    };

    // Empty, then wrong: each ends in the failed step and changes nothing.
    struct Case {
        QString current, failure;
    };
    QStringList codes;
    for (const Case &c : {Case {QString(), texts.passwordsEnterCurrent()},
             Case {QStringLiteral("not-the-password"), texts.passwordsIncorrectCurrent()}}) {
        throughTheCode(c.current);
        // Taken before "Try again", while the dialog still shows the code of this pass; the
        // successful pass is compared with the collected codes later.
        codes << dialog.recoveryCode();
        ASSERT_TRUE(
            spinUntil([&] { return dialog.step() == ChangePasswordDialog::Step::failed; }, patience()));
        EXPECT_EQ(dialog.failureText(), c.failure);
        click(child<QPushButton>(dialog, "tryAgainButton"));
        EXPECT_EQ(dialog.step(), ChangePasswordDialog::Step::password);
        EXPECT_EQ(child<design::PasswordField>(dialog, "newPasswordField")->text(), renewed)
            << "the fields are kept";
    }
    // After both failures the old password and the old code still open the file, so a refused
    // change leaves the two of them in place.
    EXPECT_TRUE(opens(password));
    EXPECT_TRUE(codeOpens(bytesOf(firstCode)));

    throughTheCode(password);
    EXPECT_EQ(dialog.step(), ChangePasswordDialog::Step::working);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "the change is not left while it runs";
    ASSERT_TRUE(spinUntil([&] { return dialog.step() == ChangePasswordDialog::Step::done; }, patience()));
    const QString code = dialog.recoveryCode();
    EXPECT_FALSE(codes.contains(code)) << "each pass drew its own code";
    click(child<QPushButton>(dialog, "doneButton"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // A successful change replaces the password and the recovery code together, and the open
    // session can still read its data.
    EXPECT_FALSE(opens(password));
    EXPECT_TRUE(opens(renewed));
    EXPECT_FALSE(codeOpens(bytesOf(firstCode)));
    EXPECT_EQ(marker(), QStringLiteral("kept"));
}

// ---- protection offer --------------------------------------------------------------------

TEST_F(PasswordDialogs, TheProtectionOfferIsAskedOnceForADocumentAnotherDeviceProtected)
{
    // These two are captured by reference and read at each question, so assigning to them changes
    // the next answer without building a new object.
    std::optional<QString> user = QStringLiteral("user-1");
    bool deviceKnown = true;
    DocumentPasswords offering {{.manager = [this] { return manager.get(); },
        .currentUser = [&] { return user; },
        .enrollmentDeviceId = [&]() -> QCoro::Task<QString> {
            if (!deviceKnown)
                throw std::runtime_error("not enrolled");
            co_return QStringLiteral("this-device");
        }}};
    // Asks and waits for the answer. It shows nothing on screen, so it can be called as often as
    // the test needs.
    const auto asks = [&] { return await(offering.shouldOfferProtection()); };

    EXPECT_FALSE(asks()) << "the home document never gets the offer";
    await(manager->openDocument(doc, {.allowMissingFile = true}));
    const auto protectFrom = [&](const QString &device) {
        (void)await(manager->current().session->run(
            [device](db::AppDatabase &d) { return d.setDocumentProtected(device); }));
    };
    // A mark from this device alone gives no offer. The mark from "other-device" is added next and
    // makes the answer true, with user and enrolment id unchanged.
    protectFrom(QStringLiteral("this-device"));
    EXPECT_FALSE(asks()) << "protected only from here";
    protectFrom(QStringLiteral("other-device"));
    EXPECT_TRUE(asks());
    // One condition is taken away at a time and then restored, so each false has a single cause.
    user.reset();
    EXPECT_FALSE(asks()) << "nobody signed in";
    user = QStringLiteral("user-1");
    // The id callback now throws. The question has to answer false, not pass the exception on to
    // the caller.
    deviceKnown = false;
    EXPECT_FALSE(asks()) << "no enrolment id";
    deviceKnown = true;

    // "Not now" is an answer: the document is not asked again.
    QPointer<QWidget> over(&window);
    window.show();
    // Started but not awaited yet: the task finishes when the dialog is answered, so waiting here
    // would keep the test from reaching the click below.
    auto offered = maybeOfferProtection(over, offering);
    ProtectionOfferDialog *dialog = nullptr;
    // The dialog appears some time after the call, so the search is repeated until it exists and
    // is visible. The assignment inside the condition keeps the pointer for the steps that follow.
    ASSERT_TRUE(spinUntil(
        [&] { return (dialog = window.findChild<ProtectionOfferDialog *>()) && dialog->isVisible(); }));
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_TRUE(dialog->isModal());
    click(child<QPushButton>(dialog, "notNowButton"));
    // True although the answer was "Not now", so the result does not tell whether encryption was
    // chosen. The last check covers that: no dialog to enable it was opened.
    EXPECT_TRUE(await(std::move(offered)));
    EXPECT_FALSE(asks());
    EXPECT_EQ(window.findChild<EnableEncryptionDialog *>(), nullptr);
}

} // namespace
} // namespace tl::ui
