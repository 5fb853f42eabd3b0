// Writes a PNG of each document password dialog in each of its steps, light
// and dark, over a temporary encrypted document: password_screenshots <folder>.
#include "tl_store/document_key.h"
#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/recovery_code_display.h"
#include "tl_ui_passwords/unlock_document_dialog.h"

#include "tl_core/time/clock.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_design/entry_fields.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_state/document_passwords.h"
#include "tl_testing/typing.h"

#include "picture_tool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <functional>

using namespace tl;
using namespace tl::ui;
using tl::test_support::typeKeys;

namespace {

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

void spin(const std::function<bool()> &until)
{
    QElapsedTimer timer;
    timer.start();
    while (!until() && timer.elapsed() < 60'000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

template<class T> T await(QCoro::Task<T> task)
{
    spin([&] { return task.isReady(); });
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr failure;
    [](QCoro::Task<T> &t, auto &o, std::exception_ptr &f) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                o = true;
            } else {
                o = co_await t;
            }
        } catch (...) {
            f = std::current_exception();
        }
    }(task, out, failure);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

std::span<const unsigned char> bytesOf(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    typeKeys(field, text);
}

struct Shots {
    QString out;
    QString suffix;

    void save(QDialog &dialog, const QString &name)
    {
        QApplication::processEvents();
        dialog.adjustSize();
        QApplication::processEvents();
        const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
        dialog.grab().save(path);
        QTextStream(stdout) << path << '\n';
    }
    void show(QDialog &dialog)
    {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QApplication::processEvents();
    }
};

} // namespace

namespace {

int drawPictures(const QString &out)
{

    QTemporaryDir dir;
    const QString support = QDir(dir.path()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(support);
    ManualClock clock(QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::LocalTime));
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    document::BackupService backups(support, dir.path(), clock);
    Probe probe(1000, document::Liveness::unknown);
    document::MachineIdentity machine(dir.path());
    document::DocumentLock lock(probe, machine, clock);
    document::DocumentManager manager({.clock = &clock,
        .backups = &backups,
        .homePath = QDir(support).filePath(QStringLiteral("tillora.db")),
        .lock = &lock,
        .sodium = &sodium});
    manager.start();
    await(manager.bootFinished());
    DocumentPasswords passwords(
        {.manager = [&] { return &manager; }, .copySecret = [](QString) -> QCoro::Task<void> { co_return; }});

    const QString doc = QDir(dir.path()).filePath(QStringLiteral("Budget.tldb"));
    const QString plain = QDir(dir.path()).filePath(QStringLiteral("Plain.tldb"));
    const QString password = QStringLiteral("tr0ub4dor&3");
    const QByteArray code(15, '\x21');
    await(manager.openDocument(doc, {.allowMissingFile = true}));
    (void)await(manager.enableEncryption(bytesOf(password.toUtf8()), bytesOf(code)));
    await(manager.closeDocument());
    const QString typedCode = DocumentPasswords::encodeRecoveryCode(bytesOf(code));

    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        Shots shots {
            out, brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark")};
        QWidget window;
        design::applyTheme(
            window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(900, 700);
        window.show();

        {
            UnlockDocumentDialog dialog(doc, passwords, &window);
            shots.show(dialog);
            shots.save(dialog, QStringLiteral("unlock_password"));
            type(dialog.passwordField(), QStringLiteral("wrong-password"));
            QTest::mouseClick(dialog.unlockButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("unlock_password_busy"));
            spin([&] { return !dialog.isBusy(); });
            shots.save(dialog, QStringLiteral("unlock_password_wrong"));

            // A lock record whose process could not be checked.
            {
                db::DocumentKey key = await(manager.unlockWithPassword(doc, bytesOf(password.toUtf8())));
                Probe other(2000);
                document::DocumentLock stale(other, machine, clock);
                stale.acquire(doc, key.bytes());
                type(dialog.passwordField(), password);
                QTest::mouseClick(dialog.unlockButton(), Qt::LeftButton);
                spin([&] { return !dialog.isBusy(); });
                shots.save(dialog, QStringLiteral("unlock_open_anyway"));
                document::DocumentLock::release(doc, key.bytes());
            }

            QTest::mouseClick(dialog.forgotButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("unlock_recovery"));
            type(dialog.recoveryCodeField(), QStringLiteral("ABCDE-FGHIJ"));
            QTest::keyClick(dialog.recoveryCodeField(), Qt::Key_Return);
            shots.save(dialog, QStringLiteral("unlock_recovery_malformed"));
            type(dialog.recoveryCodeField(),
                DocumentPasswords::encodeRecoveryCode(bytesOf(QByteArray(15, '\x07'))));
            QTest::keyClick(dialog.recoveryCodeField(), Qt::Key_Return);
            spin([&] { return !dialog.isBusy(); });
            shots.save(dialog, QStringLiteral("unlock_recovery_invalid"));
            type(dialog.recoveryCodeField(), typedCode);
            QTest::keyClick(dialog.recoveryCodeField(), Qt::Key_Return);
            spin([&] { return dialog.mode() == UnlockDocumentDialog::Mode::forcedReset; });
            shots.save(dialog, QStringLiteral("unlock_reset"));
            type(dialog.newPasswordField(), QStringLiteral(" new-password"));
            type(dialog.confirmField(), QStringLiteral(" new-password"));
            QTest::mouseClick(dialog.finishButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("unlock_reset_confirm_first"));
            QTest::keyClicks(dialog.codeDisplay()->lastGroupField(),
                RecoveryCodeDisplay::lastGroupOf(dialog.freshRecoveryCode()));
            QTest::mouseClick(dialog.finishButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("unlock_reset_warning"));
            dialog.reject();
        }

        await(manager.openDocument(plain, {.allowMissingFile = true}));
        {
            EnableEncryptionDialog dialog(passwords, &window);
            shots.show(dialog);
            shots.save(dialog, QStringLiteral("enable_password"));
            type(dialog.newPasswordField(), QStringLiteral("short"));
            type(dialog.confirmField(), QStringLiteral("short"));
            QTest::keyClick(dialog.confirmField(), Qt::Key_Return);
            shots.save(dialog, QStringLiteral("enable_password_error"));
            type(dialog.newPasswordField(), QStringLiteral("long enough "));
            type(dialog.confirmField(), QStringLiteral("long enough "));
            QTest::keyClick(dialog.confirmField(), Qt::Key_Return);
            spin([&] { return dialog.step() == EnableEncryptionDialog::Step::passwordWarning; });
            shots.save(dialog, QStringLiteral("enable_warning"));
            QTest::mouseClick(dialog.warningContinueButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("enable_code"));
            QTest::keyClicks(dialog.codeDisplay()->lastGroupField(),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(dialog.codeDisplay()->copyButton(), Qt::LeftButton);
            spin([&] { return dialog.codeDisplay()->copied(); });
            shots.save(dialog, QStringLiteral("enable_code_confirmed"));
            QTest::mouseClick(dialog.actionButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("enable_converting"));
            spin([&] { return dialog.step() != EnableEncryptionDialog::Step::working; });
            shots.save(dialog, QStringLiteral("enable_done"));
            dialog.accept();
        }
        {
            // The open document is encrypted now: a second try is refused.
            EnableEncryptionDialog dialog(passwords, &window);
            shots.show(dialog);
            type(dialog.newPasswordField(), QStringLiteral("long enough"));
            type(dialog.confirmField(), QStringLiteral("long enough"));
            QTest::keyClick(dialog.confirmField(), Qt::Key_Return);
            spin([&] { return dialog.step() == EnableEncryptionDialog::Step::recoveryCode; });
            QTest::keyClicks(dialog.codeDisplay()->lastGroupField(),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(dialog.actionButton(), Qt::LeftButton);
            spin([&] { return dialog.step() != EnableEncryptionDialog::Step::working; });
            shots.save(dialog, QStringLiteral("enable_failed"));
            dialog.reject();
        }
        {
            ChangePasswordDialog dialog(passwords, &window);
            shots.show(dialog);
            shots.save(dialog, QStringLiteral("change_passwords"));
            type(dialog.currentField(), QStringLiteral("wrong one"));
            type(dialog.newPasswordField(), QStringLiteral("new secret"));
            type(dialog.confirmField(), QStringLiteral("new secrets"));
            QTest::keyClick(dialog.confirmField(), Qt::Key_Return);
            shots.save(dialog, QStringLiteral("change_passwords_error"));
            type(dialog.newPasswordField(), QStringLiteral("new secret\u00A0"));
            type(dialog.confirmField(), QStringLiteral("new secret\u00A0"));
            QTest::keyClick(dialog.confirmField(), Qt::Key_Return);
            spin([&] { return dialog.step() == ChangePasswordDialog::Step::passwordWarning; });
            shots.save(dialog, QStringLiteral("change_warning"));
            QTest::mouseClick(dialog.warningContinueButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("change_code"));
            QTest::keyClicks(dialog.codeDisplay()->lastGroupField(),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(dialog.actionButton(), Qt::LeftButton);
            shots.save(dialog, QStringLiteral("change_applying"));
            spin([&] { return dialog.step() != ChangePasswordDialog::Step::working; });
            shots.save(dialog, QStringLiteral("change_failed"));
            QTest::mouseClick(dialog.tryAgainButton(), Qt::LeftButton);
            type(dialog.currentField(), QStringLiteral("long enough "));
            type(dialog.newPasswordField(), QStringLiteral("new secret"));
            type(dialog.confirmField(), QStringLiteral("new secret"));
            QTest::keyClick(dialog.confirmField(), Qt::Key_Return);
            spin([&] { return dialog.step() == ChangePasswordDialog::Step::recoveryCode; });
            QTest::keyClicks(dialog.codeDisplay()->lastGroupField(),
                RecoveryCodeDisplay::lastGroupOf(dialog.recoveryCode()));
            QTest::mouseClick(dialog.actionButton(), Qt::LeftButton);
            spin([&] { return dialog.step() != ChangePasswordDialog::Step::working; });
            shots.save(dialog, QStringLiteral("change_done"));
            dialog.accept();
        }
        await(manager.closeDocument());
        // The next pass starts from a plain document again.
        QFile::remove(plain);
        QFile::remove(plain + QStringLiteral(".tlkeys"));
        for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("Plain*")}))
            QFile::remove(QDir(dir.path()).filePath(name));
    }
    await(manager.dispose());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/passwords"), drawPictures);
}
