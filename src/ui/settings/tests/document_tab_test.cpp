/*
 * Tests the document tab and the doctor dialog through their widgets, and the backup texts as
 * plain functions. DocumentTabTest shows the tab inside the settings page, presses its controls,
 * and uses the clock and blockBackup() to decide whether a backup can succeed. DoctorDialogTest
 * works without a settings page: it damages a document file with exec(), and open() then starts a
 * session on that file and shows the dialog over a real DoctorService. Backups, restores and
 * audits finish later than the press that starts them, so the tests wait on a condition before
 * they check the result.
 */
#include "settings_fixture.h"

#include "tl_document/document_database_calls.h"
#include "tl_ui_settings/doctor_dialog.h"
#include "tl_ui_settings/document_tab.h"

#include "tl_design/gauge_and_reveal.h"
#include "tl_document/document_session.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_testing/find_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;
using testing_support::await;
using testing_support::patience;
using testing_support::SettingsFixture;

// A local time in December 2026. Only the day and the time vary, so the expected texts can be
// written out in full.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), Qt::LocalTime);
}

TEST(BackupTexts, HowLongAgoTheDateAndTheSize)
{
    const AppLocalizationsEn texts;
    const AtelioDateFormat us(DateOrder::monthFirst);
    const QDateTime now = at(15, 12, 0);
    // The hours go by elapsed time, not by the calendar: 23 hours before noon is already the
    // previous day but still reads 23h ago. 30 hours before is December 14 at 6:00 and reads
    // yesterday. Three days are counted, while seven days give the date.
    const std::pair<QDateTime, QString> relative[] = {
        {now.addSecs(-30), u"just now"_s},
        {now.addSecs(60), u"just now"_s}, // a clock set back
        {now.addSecs(-59 * 60), u"59m ago"_s},
        {now.addSecs(-23 * 3600), u"23h ago"_s},
        {now.addSecs(-30 * 3600), u"yesterday"_s},
        {now.addDays(-3), u"3d ago"_s},
        {now.addDays(-7), u"Dec 8, 2026"_s},
    };
    for (const auto &[time, expected] : relative)
        EXPECT_EQ(formatBackupRelative(texts, us, time, now), expected) << time.toString().toStdString();

    // Midnight and noon are the special cases of a 12-hour clock: hour 0 is 12 AM and hour 12 is
    // 12 PM, while 13 becomes 1. Minutes keep two digits, and two spaces separate date and time.
    const std::pair<QDateTime, QString> absolute[] = {
        {at(15, 0, 5), u"Dec 15, 2026  12:05 AM"_s},
        {at(15, 12, 0), u"Dec 15, 2026  12:00 PM"_s},
        {at(15, 13, 7), u"Dec 15, 2026  1:07 PM"_s},
    };
    for (const auto &[time, expected] : absolute)
        EXPECT_EQ(formatBackupAbsolute(us, time), expected);
    // The day-first order rearranges the date only; the time stays on the 12-hour clock.
    EXPECT_EQ(formatBackupAbsolute(AtelioDateFormat(DateOrder::dayFirst), at(15, 23, 59)),
        u"15 Dec 2026  11:59 PM"_s);

    const NumberMarks point;
    const NumberMarks comma {.decimal = u","_s, .group = u"."_s};
    // The unit is chosen from the byte count before rounding, so 1048575 bytes, one short of a
    // megabyte, are 1024 KB and not 1.0 MB. Kilobytes are whole numbers: 1536 / 1024 = 1.5 becomes
    // 2. Megabytes have one decimal and use the given mark: 1572864 / 1048576 = 1.5 is written
    // 1,5.
    const std::tuple<qint64, NumberMarks, QString> sizes[] = {
        {0, point, u"0B"_s},
        {1023, point, u"1023B"_s},
        {1024, point, u"1 KB"_s},
        {1536, point, u"2 KB"_s}, // halves go up
        {1048575, point, u"1024 KB"_s},
        {1048576, point, u"1.0 MB"_s},
        {1572864, comma, u"1,5 MB"_s},
    };
    for (const auto &[bytes, marks, expected] : sizes)
        EXPECT_EQ(formatBackupSize(bytes, marks), expected) << bytes;
}

// Adds what the backup and restore tests need to the settings fixture. showDocumentTab() works
// with or without an opened document, while blockBackup() needs one, because it builds its path
// from the current document.
class DocumentTabTest : public SettingsFixture {
protected:
    DocumentTab &showDocumentTab()
    {
        SettingsPage &shown = showPage();
        // The enum value serves as the tab's index, so the order of SettingsTab has to match the
        // order of the tabs.
        child<QTabWidget>(shown, "settings-tabs")->setCurrentIndex(int(SettingsTab::document));
        return *shown.documentTab();
    }
    // Makes the backup of that reason at the clock's time impossible: a
    // folder stands where its file would go.
    void blockBackup(const QString &reason)
    {
        const QString document = manager->currentPath();
        // The folder must carry the very name the backup is about to use. Call this after the last
        // clock.advance() before the backup, or the backup gets a different name and succeeds.
        QDir().mkpath(
            QDir(backups.backupFolder(document)).filePath(backups.backupFileName(document, reason)));
    }
    // ASSERT leaves only this helper. After a timeout the failure is recorded, but the calling
    // test goes on with its next line.
    void waitIdle(BackupSection &section)
    {
        ASSERT_TRUE(test_support::spinUntil([&] { return !section.isBusy(); }, patience()));
    }
};

// Makes one backup that works and then one that is blocked, to show that the tab swaps its success
// line for the failure and leaves the list as it was.
TEST_F(DocumentTabTest, BackUpNowSaysWhereTheBackupWentOrThatNoneWasMade)
{
    openNewDocument();
    DocumentTab &tab = showDocumentTab();
    BackupSection &section = *child<BackupSection>(tab, "backups");
    EXPECT_EQ(child<QLabel>(section, "settings-backup-last")->text(), u"No backups yet"_s);
    EXPECT_FALSE(child<QPushButton>(section, "settings-restore")->isEnabled());

    QTest::mouseClick(child<QPushButton>(section, "settings-back-up-now"), Qt::LeftButton);
    waitIdle(section);
    ASSERT_EQ(section.backups().size(), 1);
    EXPECT_EQ(section.backups().front().reason, u"manual"_s);
    EXPECT_EQ(child<QLabel>(section, "settings-backup-last")->text(), u"Last backup: just now  ·  Manual"_s);
    EXPECT_TRUE(child<QLabel>(section, "settings-backup-result")->isVisible());
    EXPECT_EQ(child<QLabel>(section, "settings-backup-folder")->text(),
        QDir::toNativeSeparators(backups.backupFolder(manager->currentPath())));
    EXPECT_TRUE(child<QPushButton>(section, "settings-restore")->isEnabled());

    // Five seconds later the next manual backup gets a file name of its own, so the blocking
    // folder does not collide with the backup already made.
    clock.advance(std::chrono::seconds(5));
    blockBackup(u"manual"_s);
    // The second backup is started from the keyboard, so both ways of pressing the button are
    // covered.
    child<QPushButton>(section, "settings-back-up-now")->setFocus();
    QTest::keyClick(child<QPushButton>(section, "settings-back-up-now"), Qt::Key_Space);
    waitIdle(section);
    // The first backup is still the only one listed, and its result line must be hidden so that it
    // is not taken for the outcome of this attempt.
    EXPECT_EQ(section.backups().size(), 1);
    EXPECT_FALSE(child<QLabel>(section, "settings-backup-result")->isVisible());
    EXPECT_TRUE(child<design::InlineFailure>(section, "settings-backup-failure")->isVisible());
    EXPECT_EQ(child<design::InlineFailure>(section, "settings-backup-failure")->text(),
        AppLocalizationsEn().settingsBackupNotMade());
}

// Goes through the restore twice on the same document: first cancelled at the confirmation, then
// accepted. The first round uses the mouse on the list, the second the keyboard.
TEST_F(DocumentTabTest, ARestoreAsksWithTheBackupItPutsBackAndThenRestoresIt)
{
    openNewDocument();
    DocumentTab &tab = showDocumentTab();
    BackupSection &section = *child<BackupSection>(tab, "backups");
    QTest::mouseClick(child<QPushButton>(section, "settings-back-up-now"), Qt::LeftButton);
    waitIdle(section);
    // An edit after the backup, which the restore takes back.
    await(state->registerView().futureBillsMonths().set(24));

    RestoreDialog *list = nullptr;
    QMessageBox *confirm = nullptr;
    // The section announces its dialogs by signal, which is how the test gets hold of them. The
    // list must be announced during the press itself, as it is checked without a wait; the
    // confirmation may come later and is waited for.
    QObject::connect(&section, &BackupSection::restoreDialogShown, [&](RestoreDialog *d) { list = d; });
    QObject::connect(&section, &BackupSection::confirmationShown,
        [&](QDialog *d) { confirm = qobject_cast<QMessageBox *>(d); });

    // Cancelling the confirmation changes nothing.
    QTest::mouseClick(child<QPushButton>(section, "settings-restore"), Qt::LeftButton);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(child<QListWidget>(list, "restore-backups")->count(), 1);
    // The item's text has several lines. section with index 1 returns everything after the first
    // line break, so only the reason and the size are compared here.
    EXPECT_EQ(child<QListWidget>(list, "restore-backups")->item(0)->text().section(u'\n', 1),
        u"Manual  ·  "_s + formatBackupSize(section.backups().front().sizeBytes, {}));
    // Item rectangles are in the coordinates of the viewport, so the click goes to the viewport
    // and not to the list widget.
    QTest::mouseClick(child<QListWidget>(list, "restore-backups")->viewport(), Qt::LeftButton, {},
        child<QListWidget>(list, "restore-backups")
            ->visualItemRect(child<QListWidget>(list, "restore-backups")->item(0))
            .center());
    ASSERT_TRUE(test_support::spinUntil([&] { return confirm != nullptr; }));
    EXPECT_EQ(confirm->text(),
        u"Your current document will be replaced with the backup from Dec 15, 2026  1:07 PM (Manual). This cannot be undone."_s);
    QTest::keyClick(confirm, Qt::Key_Escape);
    waitIdle(section);
    // A restore first makes a backup of the current document. A list that still has one entry
    // therefore shows that no restore was started.
    EXPECT_EQ(section.backups().size(), 1) << "nothing was restored";

    // Cleared so that the checks below cannot be satisfied by the dialogs of the first round,
    // which may no longer exist.
    list = nullptr;
    confirm = nullptr;
    clock.advance(std::chrono::seconds(5));
    QTest::mouseClick(child<QPushButton>(section, "settings-restore"), Qt::LeftButton);
    ASSERT_NE(list, nullptr);
    child<QListWidget>(list, "restore-backups")->setFocus();
    // Return on the focused list takes the current item and leads to the same confirmation as the
    // click did.
    QTest::keyClick(child<QListWidget>(list, "restore-backups"), Qt::Key_Return);
    ASSERT_TRUE(test_support::spinUntil([&] { return confirm != nullptr; }));
    QTest::mouseClick(confirm->findChild<QPushButton *>(u"confirm-accept"_s), Qt::LeftButton);
    // True once the list has an entry with the reason pre-restore, the backup taken of the
    // document as it was just before being replaced.
    const auto restored = [&] {
        return std::any_of(section.backups().cbegin(), section.backups().cend(),
            [](const document::BackupEntry &e) { return e.reason == u"pre-restore"_s; });
    };
    ASSERT_TRUE(test_support::spinUntil(restored, patience()));
    waitIdle(section);
    // A restore that fails shows a snack bar, as the next test expects, so none may be up here.
    EXPECT_EQ(snacks.current(), nullptr);
    ASSERT_TRUE(test_support::spinUntil(
        [&] {
            // months is kept in a local because dataOrNull() points into it. The cell may have no
            // data for a while during the restore, so the pointer is checked before the value is
            // compared with 0, which the edit had changed to 24.
            const auto months = state->registerView().futureBillsMonths().value();
            return months.dataOrNull() && *months.dataOrNull() == 0;
        },
        patience()))
        << "the backup's value is back";
}

// The folder stands where the backup taken before a restore would go. Without that backup the
// restore has to stop and say why, leaving the current document open.
TEST_F(DocumentTabTest, ARestoreWhoseSafetyBackupCannotBeMadeIsRefusedWithASentence)
{
    openNewDocument();
    DocumentTab &tab = showDocumentTab();
    BackupSection &section = *child<BackupSection>(tab, "backups");
    QTest::mouseClick(child<QPushButton>(section, "settings-back-up-now"), Qt::LeftButton);
    waitIdle(section);
    clock.advance(std::chrono::seconds(5));
    // The clock stays where it is from here on, so the name blocked now is the one the restore
    // will try to use.
    blockBackup(u"pre-restore"_s);

    // The key press is queued with a zero timer, so it runs after the signal's handler has
    // returned and the event loop turns again. d is the timer's context, so nothing is sent to a
    // dialog that has been destroyed. The confirmation below is answered in the same way.
    QObject::connect(&section, &BackupSection::restoreDialogShown, [](RestoreDialog *d) {
        QTimer::singleShot(
            0, d, [d] { QTest::keyClick(child<QListWidget>(d, "restore-backups"), Qt::Key_Return); });
    });
    QObject::connect(&section, &BackupSection::confirmationShown, [](QDialog *d) {
        QTimer::singleShot(0, d,
            [d] { QTest::mouseClick(d->findChild<QPushButton *>(u"confirm-accept"_s), Qt::LeftButton); });
    });
    QTest::mouseClick(child<QPushButton>(section, "settings-restore"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return snacks.current() != nullptr; }, patience()));
    waitIdle(section);
    EXPECT_TRUE(snacks.current()->isFailure());
    // The sentence is a general opening followed by the particular reason, here that the backup
    // before the restore could not be made.
    EXPECT_EQ(snacks.current()->text, u"Restore failed: "_s + AppLocalizationsEn().documentRestoreNoBackup());
    EXPECT_EQ(manager->current().path, file(u"Budget.tldb"_s)) << "the document stays open";
}

// Follows one tab from the home document to a plain file and then to an encrypted one. The tab
// itself only emits a request for a dialog, so the test counts the signals.
TEST_F(DocumentTabTest, TheSecurityRowFollowsTheDocumentAndAsksForTheDialogs)
{
    DocumentTab &tab = showDocumentTab();
    int enable = 0, change = 0;
    QObject::connect(&tab, &DocumentTab::enableEncryptionRequested, [&] { ++enable; });
    QObject::connect(&tab, &DocumentTab::changePasswordRequested, [&] { ++change; });
    tab.hide();
    tab.show();
    // The home document has no file of its own to encrypt.
    EXPECT_EQ(child<QLabel>(tab, "settings-security-line")->text(),
        AppLocalizationsEn().settingsEncryptNeedsFile());
    EXPECT_FALSE(child<QPushButton>(tab, "settings-encryption")->isEnabled());

    openNewDocument();
    // The line has to change with the opened document alone; the tab is not hidden and shown in
    // between.
    EXPECT_EQ(child<QLabel>(tab, "settings-security-line")->text(), u"This document is not encrypted."_s);
    ASSERT_TRUE(child<QPushButton>(tab, "settings-encryption")->isEnabled());
    QTest::mouseClick(child<QPushButton>(tab, "settings-encryption"), Qt::LeftButton);
    EXPECT_EQ(enable, 1);

    // A key container beside the file counts as encrypted.
    QFile container(document::BackupService::sidecarPath(manager->currentPath()));
    // An empty file is enough, because its presence decides and not its content.
    ASSERT_TRUE(container.open(QIODevice::WriteOnly));
    container.close();
    // The file was created without the tab being told, so the tab is hidden and shown again to
    // make it look once more.
    tab.hide();
    tab.show();
    EXPECT_EQ(child<QPushButton>(tab, "settings-encryption")->text(), u"Change document password…"_s);
    QTest::mouseClick(child<QPushButton>(tab, "settings-encryption"), Qt::LeftButton);
    // The same button now asks for the other dialog, and the count for enabling must stay at 1.
    EXPECT_EQ(change, 1);
    EXPECT_EQ(enable, 1);
    container.remove();
}

TEST_F(DocumentTabTest, ThePreferencesShowAndStoreTheDocumentsValues)
{
    openNewDocument();
    DocumentTab &tab = showDocumentTab();
    RegisterCells &view = state->registerView();
    EXPECT_EQ(dataOf(view.fiscalYearStart()), FiscalYearStart());

    QStringList bills;
    for (int i = 0; i < child<QComboBox>(tab, "settings-future-bills")->count(); ++i)
        bills << child<QComboBox>(tab, "settings-future-bills")->itemText(i);
    // Texts are compared at the ends of the list and where the wording changes: index 1 is
    // singular, index 12 says 1 year and not 12 months, and index 13 goes on in months with 18.
    EXPECT_EQ(bills.size(), 18);
    EXPECT_EQ(bills[0], u"None"_s);
    EXPECT_EQ(bills[1], u"1 month ahead"_s);
    EXPECT_EQ(bills[12], u"1 year ahead"_s);
    EXPECT_EQ(bills[13], u"18 months ahead"_s);
    EXPECT_EQ(bills[17], u"5 years ahead"_s);

    // December 31, then April: the day is cut to the month's length.
    child<QComboBox>(tab, "settings-fiscal-month")->setFocus();
    // Starting at the first entry makes End a real change, to the last entry, December.
    child<QComboBox>(tab, "settings-fiscal-month")->setCurrentIndex(0);
    QTest::keyClick(child<QComboBox>(tab, "settings-fiscal-month"), Qt::Key_End);
    EXPECT_EQ(dataOf(view.fiscalYearStart()).month(), 12);
    child<QComboBox>(tab, "settings-fiscal-day")->setFocus();
    // December has 31 days, so End reaches 31. That is the day the shorter month has to cut
    // further down.
    QTest::keyClick(child<QComboBox>(tab, "settings-fiscal-day"), Qt::Key_End);
    ASSERT_TRUE(test_support::spinUntil([&] { return dataOf(view.fiscalYearStart()).day() == 31; }));
    child<QComboBox>(tab, "settings-fiscal-month")->setFocus();
    // Eight steps up from December lead to month 12 - 8 = 4, April. It has 30 days, so the stored
    // day goes from 31 to 30 and the list of days shrinks with it.
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(child<QComboBox>(tab, "settings-fiscal-month"), Qt::Key_Up);
    EXPECT_EQ(dataOf(view.fiscalYearStart()), FiscalYearStart::clamped(4, 30));
    EXPECT_EQ(child<QComboBox>(tab, "settings-fiscal-day")->count(), 30);
    EXPECT_EQ(child<QComboBox>(tab, "settings-fiscal-day")->currentText(), u"30"_s);

    child<QCheckBox>(tab, "duplicate-check-warning-switch")->setFocus();
    EXPECT_TRUE(dataOf(view.duplicateCheckWarning()));
    EXPECT_TRUE(child<QCheckBox>(tab, "duplicate-check-warning-switch")->isChecked());
    // The warning starts switched on. The value is read right after the key press without waiting,
    // so the change has to be visible at once.
    QTest::keyClick(child<QCheckBox>(tab, "duplicate-check-warning-switch"), Qt::Key_Space);
    EXPECT_FALSE(dataOf(view.duplicateCheckWarning()));
}

// ---- the doctor --------------------------------------------------------------------------

// Coroutines take their values as parameters, never from a lambda's captures.
template<class T> QCoro::Task<T> ready(T value)
{
    // A parameter is copied into the coroutine's own frame. Captures live in the lambda object,
    // which may be gone by the time the coroutine runs on.
    co_return value;
}

// Gives each test a seeded document file in a temporary folder. Damage goes in through exec()
// before open(), while no session has the file open, and the dialog then audits what it finds
// there.
class DoctorDialogTest : public ::testing::Test {
protected:
    // Creates and seeds the file and closes it again, so that exec() can change it through a
    // connection of its own.
    DoctorDialogTest()
    {
        auto database = db::AppDatabase::forFile(path(), clock);
        database->ensureSeeded();
        database->close();
    }
    // The dialog goes first because its callbacks point into this fixture. The session is closed
    // and awaited before the members are destroyed, so the database is let go before its folder is
    // deleted. A test that never called open() has no session to close.
    ~DoctorDialogTest() override
    {
        dialog.reset();
        if (session)
            await(session->close());
    }
    QString path() const { return QDir(dir.path()).filePath(u"Doc.tldb"_s); }
    void exec(const char *sql)
    {
        db::Connection c(path());
        // SQLite enforces foreign keys per connection. Switching them off here lets a test insert
        // a split for transaction 999, which does not exist, and so gives the doctor something to
        // find.
        c.exec("PRAGMA foreign_keys=OFF");
        c.exec(sql);
    }
    std::optional<QString> setting(const QString &key)
    {
        return await(session->run([key](db::AppDatabase &db) { return db.getSetting(key); }));
    }
    // Can be called again within a test: the session is kept, while the doctor and the dialog are
    // made anew, as when a person opens the check a second time. It returns once the first audit
    // has ended or the wait has run out.
    DoctorDialog &open()
    {
        if (!session)
            session
                = std::make_shared<document::DocumentSession>(db::AppDatabase::forFile(path(), clock), clock);
        doctor = std::make_shared<document::DoctorService>(session, document::AttachmentService(path()),
            NumberMarks {}, document::DoctorService::Services {.snapshotBeforeRepair = [this] {
                // Stands in for the backup before a repair and only counts its calls. With
                // backupFails set it returns nullopt, which is how a test makes a repair fail.
                ++repairBackups;
                return ready(backupFails ? std::nullopt : std::optional(u"backup"_s));
            }});
        dialog = std::make_unique<DoctorDialog>(
            DoctorDialog::Services {.doctor = [this] { return ready(doctor); },
                .setNoticeCount = [this](int count) { counts << count; }});
        dialog->show();
        waitLoaded();
        return *dialog;
    }
    void waitLoaded()
    {
        ASSERT_TRUE(
            test_support::spinUntil([&] { return !dialog->isLoading() && !dialog->isBusy(); }, patience()));
    }
    // Lists the codes in the report's own order, so a test can compare the order too. The report
    // is dereferenced, so one must have been loaded.
    QStringList shownCodes() const
    {
        QStringList codes;
        for (const auto &finding : dialog->shownReport()->findings)
            codes << finding.code;
        return codes;
    }
    // Finds the tile by its code property. Null means either that the code is not listed or that
    // its tile has no button, so a test that expects no button checks the listing separately.
    QPushButton *buttonOf(const QString &code)
    {
        for (QWidget *tile : dialog->findChildren<QWidget *>(u"doctor-finding"_s))
            if (tile->property("code").toString() == code)
                return tile->findChild<QPushButton *>();
        return nullptr;
    }

    // Declared first and so destroyed last, after the session and the dialog that work on the file
    // inside it.
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::LocalTime)};
    std::shared_ptr<document::DocumentSession> session;
    std::shared_ptr<document::DoctorService> doctor;
    std::unique_ptr<DoctorDialog> dialog;
    // Every count the dialog reports for the badge, in order, so a test can check how often it was
    // told as well as the last value.
    QList<int> counts;
    int repairBackups = 0;
    bool backupFails = false;
};

TEST_F(DoctorDialogTest, ACleanDocumentSaysSoWithoutRepairAllSafe)
{
    DoctorDialog &shown = open();
    EXPECT_NE(shown.findChild<QLabel *>(u"doctor-clean"_s), nullptr);
    EXPECT_TRUE(child<QPushButton>(shown, "doctor-repair-all")->isHidden());
    // A single audit without findings reports 0 exactly once.
    EXPECT_EQ(counts, QList<int>({0}));
}

TEST_F(DoctorDialogTest, CorrectionReportsAreMarkedSeenKeptInTheListAndLeftOutOfTheBadge)
{
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    // The two rows hold reports of earlier corrections as JSON. Together with the split that has
    // no transaction, the audit raises three findings.
    exec(R"(INSERT INTO settings(key, value) VALUES ('dates.correction', '{"at":"t3","shownChanged":2}'),
        ('split_sign_correction_report_v1', '{"at":"t1","corrected":[4]}'))");
    DoctorDialog &shown = open();
    EXPECT_EQ(
        shownCodes(), (QStringList {u"orphan.splits"_s, u"split.signs_corrected"_s, u"dates.corrected"_s}));
    // The badge: all findings, then without the two reports just shown.
    ASSERT_TRUE(test_support::spinUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts, QList<int>({3, 1}));
    // The marks are stored in the document's settings, which is why a later audit does not raise
    // the reports again.
    EXPECT_TRUE(setting(u"dates.reportSeen"_s).has_value());
    EXPECT_TRUE(setting(u"split_sign_correction_seen_v1"_s).has_value());
    // A group has a heading only when it has findings. The split is corrupt and the reports are
    // hygiene, so the inconsistent group must be absent.
    EXPECT_NE(shown.findChild<QLabel *>(u"doctor-group-corrupt"_s), nullptr);
    EXPECT_NE(shown.findChild<QLabel *>(u"doctor-group-hygiene"_s), nullptr);
    EXPECT_EQ(shown.findChild<QLabel *>(u"doctor-group-inconsistent"_s), nullptr);
    EXPECT_EQ(buttonOf(u"dates.corrected"_s), nullptr) << "a report has no button";

    // A repair audits again: the reports are no longer raised but stay listed.
    QPushButton *repair = buttonOf(u"orphan.splits"_s);
    ASSERT_NE(repair, nullptr);
    QTest::mouseClick(repair, Qt::LeftButton);
    // The third count comes from the audit after the repair. The split is gone and both reports
    // are marked as seen, so it is 0 although the list still shows the two.
    ASSERT_TRUE(test_support::spinUntil([&] { return counts.size() == 3 && !shown.isBusy(); }, patience()));
    EXPECT_EQ(counts.back(), 0);
    EXPECT_EQ(repairBackups, 1);
    EXPECT_EQ(shownCodes(), (QStringList {u"split.signs_corrected"_s, u"dates.corrected"_s}));
    EXPECT_TRUE(child<QPushButton>(shown, "doctor-repair-all")->isHidden());

    // Opened again, they are gone.
    dialog.reset();
    // Emptied so that only the counts of the new dialog are compared. The session is the same one,
    // and the marks it stored keep the reports out of this audit.
    counts.clear();
    open();
    EXPECT_TRUE(shownCodes().isEmpty());
    EXPECT_EQ(counts, QList<int>({0}));
}

// The check opens at the size of what it found, not as a strip with an empty body.
TEST_F(DoctorDialogTest, OpensTallEnoughToShowItsFindings)
{
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    exec("INSERT INTO currencies(code, name) VALUES ('us$', 'Dollar (USD)')");
    DoctorDialog &shown = open();
    // Lets the pending show and layout events run; before that the heights read below may not be
    // the final ones.
    QApplication::processEvents();
    auto *reveal = shown.findChild<design::ScrollableReveal *>();
    ASSERT_NE(reveal, nullptr);
    EXPECT_GT(reveal->height(), 72) << "more than the strip it used to be";
    // A scroll bar whose maximum is 0 has nowhere to go, so the content is no taller than the area
    // that shows it.
    EXPECT_EQ(reveal->area()->verticalScrollBar()->maximum(), 0) << "every finding shows without scrolling";
    for (QWidget *tile : shown.findChildren<QWidget *>(u"doctor-finding"_s))
        EXPECT_GT(tile->height(), 0);
}

TEST_F(DoctorDialogTest, RepairAllSafeRepairsOnlyTheSafeFindingsAfterOneBackup)
{
    // The first account of the seeded document. The transaction inserted below names account 1 and
    // relies on this row getting that id.
    exec("INSERT INTO accounts(name) VALUES ('Checking')");
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    exec("INSERT INTO currencies(code, name) VALUES ('us$', 'Dollar (USD)')");
    exec("INSERT INTO transactions(account_id, date, type, amount) VALUES (1, 0, 2, '0')");
    DoctorDialog &shown = open();
    ASSERT_TRUE(shownCodes().contains(u"amount.zero"_s));
    // The zero amount is listed but offers no button, so it is the one finding expected to remain
    // after the others are repaired together.
    EXPECT_EQ(buttonOf(u"amount.zero"_s), nullptr);
    ASSERT_FALSE(child<QPushButton>(shown, "doctor-repair-all")->isHidden());
    QTest::mouseClick(child<QPushButton>(shown, "doctor-repair-all"), Qt::LeftButton);
    waitLoaded();
    // One backup covers all repairs of a single press; it is not taken again for each finding.
    EXPECT_EQ(repairBackups, 1);
    EXPECT_EQ(shownCodes(), QStringList {u"amount.zero"_s});
    EXPECT_FALSE(child<design::InlineFailure>(shown, "doctor-repair-error")->isVisible())
        << child<design::InlineFailure>(shown, "doctor-repair-error")->text().toStdString();
}

// The repair stops when its backup cannot be made. The finding has to stay listed, the reason has
// to be shown, and the dialog has to remain closable.
TEST_F(DoctorDialogTest, AFailedRepairSaysWhyAndKeepsTheList)
{
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    // Read only when the repair asks for its backup, so the audit in open() still runs normally
    // and lists the finding.
    backupFails = true;
    DoctorDialog &shown = open();
    QTest::mouseClick(buttonOf(u"orphan.splits"_s), Qt::LeftButton);
    waitLoaded();
    EXPECT_EQ(shownCodes(), QStringList {u"orphan.splits"_s});
    EXPECT_TRUE(child<design::InlineFailure>(shown, "doctor-repair-error")->isVisible());
    EXPECT_FALSE(child<design::InlineFailure>(shown, "doctor-repair-error")->text().isEmpty());
    EXPECT_TRUE(child<QPushButton>(shown, "doctor-close")->isEnabled());
}

} // namespace
} // namespace tl::ui
