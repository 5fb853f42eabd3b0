// Archiving the open document: the archive file written from a copy and
// published over the target, and the removal that folds the archived
// transactions into their accounts' initial balances.
#include "manager_fixture.h"

#include "tl_document/archive.h"
#include "tl_document/archive_flow.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"

#include "tl_data_services/opening_balance.h"
#include "tl_schema/converters.h"
#include "tl_store/account_store.h"
#include "tl_store/transaction_store.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;

namespace {

// The cutoff day itself belongs to the archive: the transfer dated on it is archived, the deposit
// of the next day is not.
const QDate kCutoff(2025, 3, 5);

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Opens its own read-only connection, so it sees what is in the file and not what a session holds.
// A query without a row gives -1, which no count can equal.
qint64 countIn(const QString &path, const char *sql)
{
    db::Connection c(path, {.mode = db::OpenMode::readOnly});
    db::Statement s = c.prepare(sql);
    return s.step() ? s.columnInt64(0) : -1;
}

// Creates missing folders first. A failed assertion only leaves this helper, not the test that
// called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that is missing or cannot be opened reads as empty, so comparing it with expected content
// fails.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ids of the fixture's document.
struct Book {
    std::int64_t a = 0; // initial 100
    std::int64_t b = 0; // initial 0
    // No transaction touches the two unused accounts. This one has no balance either and is left
    // out of the archive; the funded one is kept.
    std::int64_t unusedZero = 0;
    std::int64_t unusedFunded = 0; // initial 5
    std::int64_t spend = 0; // Mar 1, A -30
    std::int64_t move = 0; // Mar 5 (the cutoff), A -> B 50
    std::int64_t later = 0; // Mar 6, A +20
    std::int64_t split = 0; // Mar 2, B -40 with 10 of it into A
    std::int64_t tradeCash = 0; // Mar 2, A -200, the cash side of a buy
};

// Gives each test the same small book in the home document. At the end of the cutoff day A stands
// at 100 - 30 - 50 + 10 - 200 = -170 and B at 0 + 50 - 40 = 10; the deposit of 6 March brings A to
// -150. The expected numbers below all come from these rows.
class ArchiveTest : public ManagerTest {
protected:
    ArchiveTest()
        : ManagerTest(
            [](DocumentManagerOptions &wiring) {
                // Archiving works on the home document alone: no lock, no recent list.
                wiring.lock = nullptr;
                wiring.recents = nullptr;
            },
            QDateTime(QDate(2025, 3, 10), QTime(10, 0), Qt::LocalTime))
    {
        book = onDb([](db::AppDatabase &d) {
            Book k;
            db::AccountStore accounts(d);
            db::TransactionStore tx(d);
            k.a = accounts.addAccount(dec("100"), QStringLiteral("Checking"));
            k.b = accounts.addAccount(dec("0"), QStringLiteral("Savings"));
            k.unusedZero = accounts.addAccount(dec("0"), QStringLiteral("Old"));
            k.unusedFunded = accounts.addAccount(dec("5"), QStringLiteral("Cash box"));
            // Amounts are given without a sign; the type sets the direction. The last argument is
            // needed only for a transfer.
            const auto add = [&](std::int64_t account, QDate day, TransactionType type, const char *amount,
                                 std::optional<std::int64_t> to = std::nullopt) {
                return tx.addTransaction({.accountId = account,
                    .date = day,
                    .type = type,
                    .amount = dec(amount),
                    .transferAccountId = to});
            };
            k.spend = add(k.a, QDate(2025, 3, 1), TransactionType::withdrawal, "30");
            k.move = add(k.a, kCutoff, TransactionType::transfer, "50", k.b);
            k.later = add(k.a, QDate(2025, 3, 6), TransactionType::deposit, "20");
            k.split = add(k.b, QDate(2025, 3, 2), TransactionType::withdrawal, "40");
            // The two lines add up to the 40 of the withdrawal. The second sends 10 into A, so
            // archiving this row of B also has to change A's initial balance.
            tx.replaceSplits(
                k.split, {{.amount = dec("30")}, {.transferAccountId = k.a, .amount = dec("10")}});
            k.tradeCash = add(k.a, QDate(2025, 3, 2), TransactionType::withdrawal, "200");
            // The trade below refers to this row as investment 1, which relies on it being the
            // first one inserted.
            d.connection().exec("INSERT INTO investments (symbol) VALUES ('ACME')");
            // The link to tradeCash is what makes that withdrawal the cash side of a trade: it is
            // copied into the archive, but a removal leaves it in the document.
            db::Statement trade = d.connection().prepare(
                "INSERT INTO investment_transactions (investment_id, account_id, date, type, "
                "linked_transaction_id) VALUES (1, ?, ?, 1, ?)");
            trade.bind(1, k.a)
                .bind(2, db::CalendarDayConverter::toSql(QDate(2025, 3, 2)))
                .bind(3, k.tradeCash);
            trade.execute();
            return k;
        });
    }
    // Elsewhere, through a folder whose name needs quoting in SQL.
    QString elsewhere(const QString &name) const { return file(QStringLiteral("O'Brien's files/") + name); }

    // Runs fn on the open document's database through its session and waits for the result. The
    // wait is what lets the tests pass lambdas that capture locals by reference.
    template<class F> auto onDb(F fn) -> std::invoke_result_t<F &, db::AppDatabase &>
    {
        return await(manager->current().session->run(std::move(fn)));
    }

    // The balance at the end of the cutoff day, taken as the opening balance of the day after, and
    // the total, taken at a date later than any row here. For A in the untouched book that is -170
    // and -150.
    std::pair<Decimal, Decimal> balances(std::int64_t account)
    {
        return onDb([account](db::AppDatabase &d) {
            return std::pair {db::computeOpeningBalance(d, account, kCutoff.addDays(1)),
                db::computeOpeningBalance(d, account, QDate(2200, 1, 1))};
        });
    }
    // Reads the stored column, which a removal rewrites, whereas balances() computes over the
    // transactions and should stay the same.
    Decimal initialBalance(std::int64_t account)
    {
        return onDb([account](db::AppDatabase &d) {
            db::Statement s = d.connection().prepare("SELECT initial_balance FROM accounts WHERE id = ?");
            s.bind(1, account);
            return s.step() ? Decimal::parse(s.columnText(0)) : Decimal();
        });
    }
    // Deleted rows stay in the table with deleted_at set, so they have to be filtered out. The
    // order by id matches the order in which the fixture adds its rows.
    QList<std::int64_t> liveIds()
    {
        return onDb([](db::AppDatabase &d) {
            QList<std::int64_t> ids;
            db::Statement s
                = d.connection().prepare("SELECT id FROM transactions WHERE deleted_at IS NULL ORDER BY id");
            while (s.step())
                ids.append(s.columnInt64(0));
            return ids;
        });
    }
    QStringList backupReasons() { return reasonsOf(home()); }

    Book book;
};

} // namespace

// With removal switched off, the document must keep its rows and get no pre-archive backup, while
// the archive holds spend, move, split and tradeCash.
TEST_F(ArchiveTest, WritingAloneCopiesThePeriodAndLeavesTheDocumentAsItWas)
{
    const QList<std::int64_t> before = liveIds();
    const QString target = elsewhere(QStringLiteral("Archive.tldb"));
    const ArchiveOutcome outcome = await(manager->archiveUpTo(target, false, kCutoff));

    EXPECT_EQ(outcome.stop, ArchiveStop::none);
    EXPECT_FALSE(outcome.removal.has_value());
    EXPECT_EQ(outcome.written.path, target);
    // Hidden files are listed as well, so a temporary file left behind by the writing would show
    // up here.
    const QStringList files = QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, QStringList {QStringLiteral("Archive.tldb")});
    EXPECT_EQ(outcome.written.transactionCount, 4); // all up to the cutoff, trade cash included
    EXPECT_TRUE(outcome.written.archived.contains(book.move));
    EXPECT_FALSE(outcome.written.archived.contains(book.later));
    EXPECT_EQ(liveIds(), before);
    EXPECT_FALSE(backupReasons().contains(QStringLiteral("pre-archive")));

    EXPECT_EQ(countIn(target, "SELECT COUNT(*) FROM transactions"), 4);
    EXPECT_EQ(countIn(target, "SELECT COUNT(*) FROM transaction_splits"), 2);
    // "Old" has neither rows nor a balance, while "Cash box" has an initial 5 that would be lost
    // if unused accounts were simply dropped.
    EXPECT_EQ(countIn(target, "SELECT COUNT(*) FROM accounts WHERE name = 'Old'"), 0);
    EXPECT_EQ(countIn(target, "SELECT COUNT(*) FROM accounts WHERE name = 'Cash box'"), 1);
    const QString ownUid = onDb([](db::AppDatabase &d) {
        return d.getSetting(QStringLiteral("document.uid"));
    }).value_or(QString());
    db::Connection archive(target, {.mode = db::OpenMode::readOnly});
    db::Statement uid = archive.prepare("SELECT value FROM settings WHERE key = 'document.uid'");
    ASSERT_TRUE(uid.step());
    // The archive starts as a copy of the document, so it would carry the same uid unless it were
    // given another.
    EXPECT_NE(uid.columnText(0), ownUid);
}

// A period without transactions is no error: the file is still written and can be opened and
// queried.
TEST_F(ArchiveTest, ACutoffBeforeEverythingGivesAnEmptyArchive)
{
    const ArchiveOutcome outcome
        = await(manager->archiveUpTo(elsewhere(QStringLiteral("Empty.tldb")), false, QDate(2020, 1, 1)));
    EXPECT_EQ(outcome.written.transactionCount, 0);
    EXPECT_EQ(countIn(outcome.written.path, "SELECT COUNT(*) FROM transactions"), 0);
}

TEST_F(ArchiveTest, RemovalFoldsTheArchivedRowsIntoInitialBalancesAndKeepsEveryBalance)
{
    // Taken before the removal, to be compared with the balances computed from the new initial
    // values and the remaining rows.
    const auto aBefore = balances(book.a);
    const auto bBefore = balances(book.b);
    const ArchiveOutcome outcome
        = await(manager->archiveUpTo(elsewhere(QStringLiteral("A.tldb")), true, kCutoff));

    EXPECT_EQ(outcome.stop, ArchiveStop::none);
    ASSERT_TRUE(outcome.removal.has_value());
    // One fewer than the four rows written: spend, move and split go, tradeCash stays because a
    // trade links to it.
    EXPECT_EQ(outcome.removal->removedCount, 3);
    EXPECT_EQ(liveIds(), (QList<std::int64_t> {book.later, book.tradeCash}));
    // A: -30 spent, -50 moved out, +10 from B's split line. B: +50 in, -40 spent.
    EXPECT_EQ(initialBalance(book.a), dec("30"));
    EXPECT_EQ(initialBalance(book.b), dec("10"));
    EXPECT_EQ(initialBalance(book.unusedFunded), dec("5"));
    // A now starts at 30, and 30 - 200 gives the same -170 at the cutoff; the later 20 gives the
    // same -150.
    EXPECT_EQ(balances(book.a), aBefore);
    EXPECT_EQ(balances(book.b), bBefore);
    EXPECT_TRUE(backupReasons().contains(QStringLiteral("pre-archive")));
}

// Folded amounts already sit in the initial balances, so bringing such a row back would count it
// twice.
TEST_F(ArchiveTest, ArchivedRowsNeverComeBackFromTheTrash)
{
    (void)await(manager->archiveUpTo(elsewhere(QStringLiteral("A.tldb")), true, kCutoff));
    // The control: a row deleted in the usual way, which must still be restorable. Without it, a
    // store that refused every restore would pass.
    const std::int64_t ordinary = onDb([&](db::AppDatabase &d) {
        db::TransactionStore tx(d);
        const std::int64_t id = tx.addTransaction({.accountId = book.a,
            .date = QDate(2025, 3, 8),
            .type = TransactionType::withdrawal,
            .amount = dec("1")});
        tx.deleteTransaction(id);
        return id;
    });
    // Turns only the refusal of archived rows into false; another failure is not caught here and
    // does not pass for a refusal.
    const auto restore = [&](std::int64_t id) {
        return onDb([id](db::AppDatabase &d) {
            try {
                db::TransactionStore(d).restoreTransaction(id);
                return true;
            } catch (const db::ArchivedTransactionRestoreRefusedFailure &) {
                return false;
            }
        });
    };
    EXPECT_FALSE(restore(book.spend));
    EXPECT_FALSE(restore(book.move));
    EXPECT_TRUE(restore(ordinary));
    EXPECT_EQ(liveIds(), (QList<std::int64_t> {book.later, book.tradeCash, ordinary}));
}

// Writes and removes in two separate steps, so that an edit can fall between them. The removal is
// handed the record of what was written and must leave a row that no longer matches it.
TEST_F(ArchiveTest, ARowEditedAfterWritingStays)
{
    const ArchiveOutcome written
        = await(manager->archiveUpTo(elsewhere(QStringLiteral("A.tldb")), false, kCutoff));
    // Moves the clock on so that the edit does not fall at the same moment as the writing.
    clock.advance(std::chrono::seconds(5));
    onDb([&](db::AppDatabase &d) {
        db::TransactionStore(d).updateTransaction(book.spend,
            {.accountId = book.a,
                .date = QDate(2025, 3, 1),
                .type = TransactionType::withdrawal,
                .amount = dec("31")});
    });
    // Taken after the edit, so A stands at -171 here, not -170. Removing move and split makes its
    // initial balance 100 - 50 + 10 = 60, and 60 - 31 - 200 is -171 again.
    const auto aBefore = balances(book.a);
    const ArchiveRemoval removal
        = onDb([&](db::AppDatabase &d) { return removeArchived(d, kCutoff, written.written.archived); });
    // Of the four archived rows, spend was edited and tradeCash belongs to a trade, which leaves
    // move and split.
    EXPECT_EQ(removal.removedCount, 2);
    EXPECT_TRUE(liveIds().contains(book.spend));
    EXPECT_TRUE(liveIds().contains(book.tradeCash));
    EXPECT_EQ(balances(book.a), aBefore);
    EXPECT_EQ(countIn(written.written.path, "SELECT COUNT(*) FROM transactions"), 4);
}

// The removal compares balances before and after, and a difference must undo all of it. The
// archive has been published by then and is kept.
TEST_F(ArchiveTest, ABalanceThatWouldMoveRollsTheRemovalBackAndTheArchiveStays)
{
    // Something outside the removal also moves A's initial balance.
    onDb([&](db::AppDatabase &d) {
        // The removal sets A's initial balance to 30 and the trigger turns that into 999, so the
        // balances become 999 - 200 = 799 and 799 + 20 = 819. The condition on 999 keeps the
        // trigger from acting on its own update.
        d.connection().exec(
            "CREATE TRIGGER skew AFTER UPDATE OF initial_balance ON accounts WHEN NEW.name = "
            "'Checking' AND NEW.initial_balance <> '999' BEGIN UPDATE accounts SET initial_balance "
            "= '999' WHERE id = NEW.id; END");
    });
    const QString target = elsewhere(QStringLiteral("A.tldb"));
    const QList<std::int64_t> before = liveIds();
    try {
        (void)await(manager->archiveUpTo(target, true, kCutoff));
        FAIL() << "the removal went through";
    } catch (const ArchiveInvariantViolatedFailure &failure) {
        EXPECT_EQ(failure.violation(),
            QStringLiteral(
                "account %1: the balance at the end of the day went -170 → 799, the total -150 → 819")
                .arg(book.a));
        EXPECT_EQ(failure.detail(), QStringLiteral("ArchiveInvariantViolated(%1)").arg(failure.violation()));
    }
    EXPECT_EQ(liveIds(), before);
    EXPECT_EQ(initialBalance(book.a), dec("100"));
    // B is not touched by the trigger; its unchanged value shows that the rollback covers all
    // accounts and not just the one that failed.
    EXPECT_EQ(initialBalance(book.b), dec("0"));
    EXPECT_TRUE(QFileInfo::exists(target));
}

// Publishing over the open document would replace it with its own archive, so the target is
// refused under any of four spellings: the plain path, a path with dots, a symbolic link and a
// hard link.
TEST_F(ArchiveTest, TheDocumentItselfIsNeverATarget)
{
    const QString link = file(QStringLiteral("link.tldb"));
    const QString hard = file(QStringLiteral("hard.tldb"));
    std::filesystem::create_symlink(home().toStdString(), link.toStdString());
    // A hard link has a path of its own that resolves to nothing else, so comparing resolved paths
    // would not recognise it.
    std::filesystem::create_hard_link(home().toStdString(), hard.toStdString());
    const QString dotted = QDir(support()).filePath(QStringLiteral("./../Tillora/tillora.db"));
    for (const QString &target : {home(), dotted, link, hard}) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_TRUE(archiveTargetIsThisDocument(home(), target));
        EXPECT_THROW((void)await(manager->archiveUpTo(target, false, kCutoff)), DocumentIsOpenFailure);
    }
    // The same file name in another folder is a different file and must be allowed.
    EXPECT_FALSE(archiveTargetIsThisDocument(home(), elsewhere(QStringLiteral("tillora.db"))));
    EXPECT_EQ(countIn(home(), "SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL"), 5);
}

// Publishing replaces both the archive and its key sidecar, so a failure midway has to bring back
// the two together: an archive beside the wrong keys would be of no use.
TEST_F(ArchiveTest, AFailedPublishPutsTheEarlierFileBack)
{
    const QString target = elsewhere(QStringLiteral("A.tldb"));
    writeFile(target, "earlier archive");
    writeFile(BackupService::sidecarPath(target), "earlier keys");
    // Calls writeArchive directly because it lets the test pass its own rename, which throws in
    // place of moving the finished file to the target.
    auto writing = writeArchive(target, nullptr, manager->current().session, home(), kCutoff,
        {.rename
            = [](const QString &, const QString &) { throw ArchiveFailure(QStringLiteral("disk full")); }});
    try {
        (void)await(std::move(writing));
        FAIL() << "the publish went through";
    } catch (const ArchiveFailure &failure) {
        EXPECT_EQ(failure.text(), QStringLiteral("disk full"));
    }
    EXPECT_EQ(readFile(target), QByteArray("earlier archive"));
    EXPECT_EQ(readFile(BackupService::sidecarPath(target)), QByteArray("earlier keys"));
    // Just the archive and its sidecar: neither the unfinished file nor a set-aside copy of the
    // earlier ones may remain.
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The sidecar belongs to the file being replaced. Left in place, it would sit beside a plain
// archive that has no use for keys.
TEST_F(ArchiveTest, APlainArchiveOverAnEncryptedFileLeavesNoKeyContainer)
{
    const QString target = elsewhere(QStringLiteral("A.tldb"));
    writeFile(target, "earlier archive");
    writeFile(BackupService::sidecarPath(target), "earlier keys");
    (void)await(manager->archiveUpTo(target, false, kCutoff));
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("A.tldb")});
    EXPECT_EQ(countIn(target, "SELECT COUNT(*) FROM transactions"), 4);
}

// The target folder may already hold attachments of other documents. A file there must not be
// overwritten, and an archived row must not end up pointing at somebody else's receipt.
TEST_F(ArchiveTest, AttachmentFilesGoUnderNamesThatNeverPointAtAnotherReceipt)
{
    const QString ours = QDir(support()).filePath(QStringLiteral("attachments"));
    writeFile(QDir(ours).filePath(QStringLiteral("receipt.pdf")), "our receipt");
    writeFile(QDir(ours).filePath(QStringLiteral("same.pdf")), "same bytes");
    writeFile(QDir(ours).filePath(QStringLiteral(".hidden.pdf")), "hidden");
    onDb([&](db::AppDatabase &d) {
        // One name for each case: a clash with different content, a clash with equal content, a
        // leading dot, a path out of the folder and a file that does not exist.
        for (const char *name : {"receipt.pdf", "same.pdf", ".hidden.pdf", "../escape.pdf", "missing.pdf"}) {
            db::Statement add = d.connection().prepare("INSERT INTO transaction_attachments (transaction_id, "
                                                       "file_name, stored_path, uid) VALUES (?, ?, ?, ?)");
            add.bind(1, book.spend).bind(2, QString::fromLatin1(name)).bind(3, QString::fromLatin1(name));
            add.bind(4, QStringLiteral("u") + QString::fromLatin1(name)).execute();
        }
    });
    const QString target = elsewhere(QStringLiteral("A.tldb"));
    const QString theirs = QDir(QFileInfo(target).absolutePath()).filePath(QStringLiteral("attachments"));
    // Another document's receipt of the same length, and a file equal to ours.
    writeFile(QDir(theirs).filePath(QStringLiteral("receipt.pdf")), "our_receipt");
    writeFile(QDir(theirs).filePath(QStringLiteral("same.pdf")), "same bytes");
    (void)await(manager->archiveUpTo(target, false, kCutoff));

    db::Connection archive(target, {.mode = db::OpenMode::readOnly});
    QHash<QString, QString> stored;
    db::Statement rows = archive.prepare("SELECT file_name, stored_path FROM transaction_attachments");
    while (rows.step())
        stored.insert(rows.columnText(0), rows.columnText(1));
    // Both receipts are 11 bytes long, so the clash shows only when the contents are compared.
    // Ours is then stored under a numbered name and the row follows it.
    EXPECT_EQ(stored.value(QStringLiteral("receipt.pdf")), QStringLiteral("receipt (2).pdf"));
    EXPECT_EQ(readFile(QDir(theirs).filePath(QStringLiteral("receipt (2).pdf"))), QByteArray("our receipt"));
    EXPECT_EQ(readFile(QDir(theirs).filePath(QStringLiteral("receipt.pdf"))), QByteArray("our_receipt"));
    // Equal bytes need no second copy; the row can point at the file that is already there.
    EXPECT_EQ(stored.value(QStringLiteral("same.pdf")), QStringLiteral("same.pdf"));
    EXPECT_FALSE(QFileInfo::exists(QDir(theirs).filePath(QStringLiteral("same (2).pdf"))));
    // A name with a leading dot is not used in the target folder; the file goes under a neutral
    // name that keeps the extension.
    EXPECT_EQ(stored.value(QStringLiteral(".hidden.pdf")), QStringLiteral("attachment.pdf"));
    // A path that leaves the attachments folder and one without a file behind it keep their stored
    // text, as there is nothing to copy under a new name.
    EXPECT_EQ(stored.value(QStringLiteral("../escape.pdf")), QStringLiteral("../escape.pdf"));
    EXPECT_EQ(stored.value(QStringLiteral("missing.pdf")), QStringLiteral("missing.pdf"));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("escape.pdf"))));
}

// An archive in the document's own folder shares its attachments folder, so the stored paths
// already fit and no numbered copy may appear.
TEST_F(ArchiveTest, BesideTheDocumentStoredFilesAreNotCopied)
{
    const QString ours = QDir(support()).filePath(QStringLiteral("attachments"));
    writeFile(QDir(ours).filePath(QStringLiteral("receipt.pdf")), "our receipt");
    onDb([&](db::AppDatabase &d) {
        db::Statement add
            = d.connection().prepare("INSERT INTO transaction_attachments (transaction_id, file_name, "
                                     "stored_path) VALUES (?, 'receipt.pdf', 'receipt.pdf')");
        add.bind(1, book.spend).execute();
    });
    const QString target = QDir(support()).filePath(QStringLiteral("Archive.tldb"));
    (void)await(manager->archiveUpTo(target, false, kCutoff));
    EXPECT_EQ(QDir(ours).entryList(QDir::Files), QStringList {QStringLiteral("receipt.pdf")});
    db::Connection archive(target, {.mode = db::OpenMode::readOnly});
    db::Statement row = archive.prepare("SELECT stored_path FROM transaction_attachments");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.columnText(0), QStringLiteral("receipt.pdf"));
}

namespace {

// Answers the flow's questions from a script and records which were asked.
class ScriptedPrompts final : public ArchivePrompts {
public:
    // An empty choice or file stands for a user who cancels that question.
    std::optional<ArchiveChoice> choice;
    std::optional<QString> file;
    bool replace = true;
    bool remove = true;
    // Holds the questions in order, together with the suggested or existing file name, so one
    // comparison checks both the order and what was asked about.
    QStringList asked;
    // Set only when the removal question comes up, so an empty plan means it was not asked.
    std::optional<ArchivePlan> plan;

    QCoro::Task<std::optional<ArchiveChoice>> chooseDate() override
    {
        asked << QStringLiteral("date");
        co_return choice;
    }
    QCoro::Task<std::optional<QString>> chooseFile(QString suggestedName) override
    {
        asked << QStringLiteral("file ") + suggestedName;
        co_return file;
    }
    QCoro::Task<bool> confirmReplace(QString path) override
    {
        asked << QStringLiteral("replace ") + QFileInfo(path).fileName();
        co_return replace;
    }
    QCoro::Task<bool> confirmRemoval(ArchivePlan p) override
    {
        asked << QStringLiteral("removal");
        plan = p;
        co_return remove;
    }
};

} // namespace

// Each row scripts the answers and gives the expected result and questions. The rows share one
// document and run in order; the one that really removes transactions comes last, so the earlier
// ones work on the full book.
TEST_F(ArchiveTest, TheFlowAsksInOrderAndMapsEachOutcome)
{
    // Lets the two "Taken" rows meet an existing file.
    writeFile(elsewhere(QStringLiteral("Taken.tldb")), "someone else's");
    struct Case {
        const char *name;
        std::optional<ArchiveChoice> choice;
        std::optional<QString> file;
        bool replace;
        bool remove;
        ArchiveFlowKind kind;
        QStringList asked;
    };
    const ArchiveChoice keep {kCutoff, false};
    const ArchiveChoice drop {kCutoff, true};
    const QString suggested = QStringLiteral("file Archive.tldb");
    // "Taken" gets its extension from the flow, which then finds Taken.tldb and asks before
    // replacing it. Given as "Taken.tldb" the name brings no question, so the scripted refusal has
    // no effect and the archive is written.
    const Case cases[] = {
        {"no day", std::nullopt, {}, true, true, ArchiveFlowKind::cancelled, {QStringLiteral("date")}},
        {"no file", keep, std::nullopt, true, true, ArchiveFlowKind::cancelled,
            {QStringLiteral("date"), suggested}},
        {"replacing declined", keep, elsewhere(QStringLiteral("Taken")), false, true,
            ArchiveFlowKind::cancelled,
            {QStringLiteral("date"), suggested, QStringLiteral("replace Taken.tldb")}},
        {"named with its extension", keep, elsewhere(QStringLiteral("Taken.tldb")), false, true,
            ArchiveFlowKind::archived, {QStringLiteral("date"), suggested}},
        {"removal declined", drop, elsewhere(QStringLiteral("B")), true, false, ArchiveFlowKind::cancelled,
            {QStringLiteral("date"), suggested, QStringLiteral("removal")}},
        {"this document", keep, home(), true, true, ArchiveFlowKind::failed,
            {QStringLiteral("date"), suggested}},
        {"removed", drop, elsewhere(QStringLiteral("C")), true, true, ArchiveFlowKind::archivedAndRemoved,
            {QStringLiteral("date"), suggested, QStringLiteral("removal")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts prompts;
        prompts.choice = c.choice;
        prompts.file = c.file;
        prompts.replace = c.replace;
        prompts.remove = c.remove;
        const ArchiveFlowResult result = await(runArchiveFlow(*manager, prompts));
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(prompts.asked, c.asked);
        // An outcome comes only with the two kinds that archived something; a cancelled or failed
        // flow has none.
        EXPECT_EQ(result.outcome.has_value(),
            c.kind == ArchiveFlowKind::archived || c.kind == ArchiveFlowKind::archivedAndRemoved);
        // The flow does not throw here but hands the exception over in its result, so it has to be
        // rethrown to check its type.
        if (c.kind == ArchiveFlowKind::failed) {
            EXPECT_THROW(std::rethrow_exception(result.error), DocumentIsOpenFailure);
        }
        if (prompts.plan) {
            EXPECT_EQ(prompts.plan->transactionCount, 3); // the trade's cash side stays
        }
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere(QStringLiteral("C.tldb"))));
    // The removal question comes before anything is written, so declining it leaves no archive
    // behind.
    EXPECT_FALSE(QFileInfo::exists(elsewhere(QStringLiteral("B.tldb"))));
}

// Through the flow, the refused removal comes back as a result kind of its own, set apart from a
// plain failure because the archive does exist.
TEST_F(ArchiveTest, TheFlowReportsABalanceRefusal)
{
    onDb([&](db::AppDatabase &d) {
        // The removal sets B's initial balance to 10 and the trigger makes it 7, so B's balance
        // would drop by 3.
        d.connection().exec(
            "CREATE TRIGGER skew AFTER UPDATE OF initial_balance ON accounts WHEN NEW.name = "
            "'Savings' AND NEW.initial_balance <> '7' BEGIN UPDATE accounts SET initial_balance = "
            "'7' WHERE id = NEW.id; END");
    });
    ScriptedPrompts prompts;
    prompts.choice = ArchiveChoice {kCutoff, true};
    prompts.file = elsewhere(QStringLiteral("A.tldb"));
    const ArchiveFlowResult result = await(runArchiveFlow(*manager, prompts));
    EXPECT_EQ(result.kind, ArchiveFlowKind::notRemovedBalance);
    EXPECT_THROW(std::rethrow_exception(result.error), ArchiveInvariantViolatedFailure);
    EXPECT_TRUE(QFileInfo::exists(elsewhere(QStringLiteral("A.tldb"))));
}
