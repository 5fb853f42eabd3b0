// Opening, creating and copying documents through the manager, with the lock
// and the recent list wired in, and the open command's reactions.
#include "manager_fixture.h"

#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_open.h"
#include "tl_document/document_session.h"

#include "tl_core/io_failure.h"
#include "tl_l10n/app_localizations.h"

#include <QFile>
#include <QFileInfo>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;

namespace {

// The helpers here read and write the lock row through a connection of their own, so a test sees
// what stands in the file and not what the manager believes about it.
class DocumentOpenTest : public ManagerTest {
protected:
    // Makes the file look open in another process: the row carries the given pid and the fixture's
    // own machine id. What the manager concludes from it then depends on the liveness a test sets
    // for that pid in the probe, so set both before opening.
    void holdBy(const QString &path, qint64 pid)
    {
        db::Connection c(path);
        // The key is held to 0 by the CHECK, so there is at most one holder, and the insert below
        // replaces a holder already there instead of adding a second.
        c.exec("CREATE TABLE IF NOT EXISTS _tl_document_lock (id INTEGER PRIMARY KEY CHECK (id = 0), pid "
               "INTEGER "
               "NOT NULL, opened_at TEXT NOT NULL, hostname TEXT, os TEXT, machine_id TEXT, image TEXT)");
        auto s = c.prepare(
            "INSERT OR REPLACE INTO _tl_document_lock VALUES (0, ?, 'x', 'here', 'linux', ?, 'tillora')");
        s.bind(1, pid).bind(2, machine.id()).execute();
    }
    // The pid in the lock row, or nothing once the row is gone, which is how a released document
    // looks. The table itself must exist, or the query cannot be prepared.
    std::optional<qint64> holder(const QString &path)
    {
        db::Connection c(path);
        auto s = c.prepare("SELECT pid FROM _tl_document_lock WHERE id = 0");
        return s.step() ? std::optional<qint64>(s.columnInt64(0)) : std::nullopt;
    }
    // What the command called back with, in the order of the calls, so a test can check both which
    // reaction came and that it came once.
    struct Reactions {
        QStringList errors, uncertain, passwords;
    };
    Reactions command(const QString &path)
    {
        // The callbacks write into this local by reference, so the command has to be awaited to
        // its end before it is returned.
        Reactions seen;
        await(openExistingDocument(*manager, path,
            {.onError = [&](const Message &m) { seen.errors << tl::AppLocalizationsEn().render(m); },
                .onLockUncertain = [&](const QString &p) { seen.uncertain << p; },
                .onNeedsPassword = [&](const QString &p) { seen.passwords << p; }}));
        return seen;
    }
};

TEST_F(DocumentOpenTest, OpeningAFileClaimsItBacksItUpOnceADayAndRecordsIt)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createDocument(doc);
    await(manager->openDocument(doc));
    EXPECT_EQ(manager->current().path, doc);
    EXPECT_EQ(manager->current().displayName, QStringLiteral("Budget"));
    EXPECT_FALSE(manager->current().isPlaceholder);
    // 1000 is the pid the fixture's manager writes for itself. Holders made by holdBy use other
    // pids, 2000 and 3000, so a takeover shows as a changed number.
    EXPECT_EQ(holder(doc), 1000);
    EXPECT_EQ(reasonsOf(doc), QStringList {QStringLiteral("on-open")});
    // The entry follows the open in its turn of the chain.
    const auto newest = [&] {
        // The list may still be empty while it is polled, so front() is reached only behind the
        // check.
        const auto list = recents.list().value();
        return list.isEmpty() ? QString() : list.front().path;
    };
    // openDocument can return before the entry is pushed, so the list is polled until the path
    // shows or the patience runs out. It asserts because the next line takes front() of the same
    // list.
    ASSERT_TRUE(tl::test_support::spinUntil([&] { return newest() == doc; }, patience()));
    EXPECT_EQ(recents.list().value().front().accounts, 0);
    const QStringList history = await(manager->current().session->run(
        [](db::AppDatabase &database) { return readBackupPathHistory(database); }));
    EXPECT_EQ(history, QStringList {doc});

    // The same document again: nothing happens, whatever is asked for.
    const int generation = manager->generation();
    // The force option is passed on purpose: even a request to take over a lock must not reopen
    // the document that is already current. An unchanged generation is the sign of that.
    await(manager->openDocument(doc, {.forceIfLivenessUnknown = true}));
    EXPECT_EQ(manager->generation(), generation);

    // Another one: the first is released and kept as is.
    const QString other = file(QStringLiteral("Other.tldb"));
    createDocument(other);
    await(manager->openDocument(other));
    // Releasing deletes the row, so no pid is left behind for the next open to judge.
    EXPECT_EQ(holder(doc), std::nullopt);
    // Still the one backup from the first open: neither the repeated open nor the release has
    // added another.
    EXPECT_EQ(reasonsOf(doc).size(), 1) << "one on-open backup per day";

    // Opened back to back: each entry is counted through its own document
    // and pushed before the next open begins, so the list ends in the order
    // of the opens with every count known.
    await(manager->openDocument(doc));
    await(manager->openDocument(other));
    // An empty task takes its turn behind whatever the chain already holds. Once it has run, the
    // entries of both opens are written, so the list can be read without polling.
    await(manager->inOpenChain([]() -> QCoro::Task<void> { co_return; }));
    const auto list = recents.list().value();
    ASSERT_GE(list.size(), 2);
    // Newest first: the document opened last stands at 0 and the one before it at 1.
    EXPECT_EQ(list[0].path, other);
    EXPECT_EQ(list[1].path, doc);
    EXPECT_EQ(list[1].accounts, 0);
    EXPECT_EQ(list[1].transactions, 0);
}

TEST_F(DocumentOpenTest, TheHomeDocumentsPathClosesTheFileWithoutTheWelcomePage)
{
    const QString doc = file(QStringLiteral("Budget.tldb"));
    createDocument(doc);
    await(manager->openDocument(doc));
    await(manager->openDocument(home()));
    // No path stands for the home document, and the placeholder flag being off is what tells it
    // from the welcome page. Both are needed to tell the two states apart.
    EXPECT_EQ(manager->current().path, std::nullopt);
    EXPECT_FALSE(manager->current().isPlaceholder);
    EXPECT_EQ(holder(doc), std::nullopt);
}

TEST_F(DocumentOpenTest, TheOpenCommandTurnsEachRefusalIntoItsReaction)
{
    const auto missing = command(file(QStringLiteral("gone.tldb")));
    ASSERT_EQ(missing.errors.size(), 1);
    EXPECT_TRUE(missing.errors[0].startsWith(QStringLiteral("This document could not be found")));
    // The same refusal from the other side: the command catches the failure and renders it once,
    // while openDocument itself throws the typed failure to its caller.
    EXPECT_THROW(await(manager->openDocument(file(QStringLiteral("gone.tldb")))), DocumentMissingFailure);

    // Whole pages of noise, as an encrypted file reads without its key.
    const QString secret = file(QStringLiteral("Secret.tldb"));
    {
        QFile noise(secret);
        ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
        // One page of 4096 bytes. Byte i is (i * 131 + 7) % 256, so it starts 7, 138, 13, and
        // since 131 is odd each run of 256 bytes holds every value once. The file therefore lacks
        // the text an SQLite header begins with.
        QByteArray page(4096, '\0');
        for (int i = 0; i < page.size(); ++i)
            page[i] = char((i * 131 + 7) % 256);
        noise.write(page);
    }
    // An empty container is enough: its presence beside an unreadable file leads to the password
    // request, before its contents matter. Without one the same file would be refused with an
    // error sentence.
    QFile keys(secret + QStringLiteral(".tlkeys"));
    ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
    keys.close();
    EXPECT_EQ(command(secret).passwords, QStringList {secret});
    EXPECT_THROW(await(manager->openDocument(secret)), DocumentRequiresPasswordFailure);

    const QString held = file(QStringLiteral("Held.tldb"));
    createDocument(held);
    holdBy(held, 2000);
    // A holder that can be neither confirmed nor ruled out is left to the user: the command only
    // reports the path and opens nothing. The forced open below then takes the lock over, and the
    // pid in the file goes from 2000 to 1000.
    probe.liveness[2000] = Liveness::unknown;
    EXPECT_EQ(command(held).uncertain, QStringList {held});
    EXPECT_EQ(manager->current().path, std::nullopt);
    await(manager->openDocument(held, {.forceIfLivenessUnknown = true}));
    EXPECT_EQ(manager->current().path, held);
    EXPECT_EQ(holder(held), 1000);

    const QString busy = file(QStringLiteral("Busy.tldb"));
    createDocument(busy);
    holdBy(busy, 3000);
    // A holder known to be alive gives an error sentence instead of a question, and the document
    // opened just before stays current.
    probe.liveness[3000] = Liveness::alive;
    const auto refused = command(busy);
    ASSERT_EQ(refused.errors.size(), 1);
    EXPECT_TRUE(refused.errors[0].startsWith(QStringLiteral("This document is already open")));
    EXPECT_EQ(manager->current().path, held);
}

TEST_F(DocumentOpenTest, ADamagedFileLeavesThePreviousDocumentOpenAndItsLockReleased)
{
    const QString good = file(QStringLiteral("Good.tldb"));
    createDocument(good);
    await(manager->openDocument(good));
    const QString bad = file(QStringLiteral("Bad.tldb"));
    createDocument(bad);
    {
        QFile f(bad);
        // ReadWrite keeps the bytes already in the file. WriteOnly alone would truncate it, and
        // the test would then meet a short file and not a damaged one.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The damage covers bytes 4196 to 8291. With pages of 4096 bytes, that spares the first
        // page, spoils the second from its byte 100 on and takes the first 100 bytes of the third.
        // The header still names an SQLite database, so the refusal has to come from the damage
        // and not from an unknown file type.
        f.seek(4096 + 100);
        f.write(QByteArray(4096, '\xff'));
    }
    const auto seen = command(bad);
    ASSERT_EQ(seen.errors.size(), 1);
    EXPECT_TRUE(seen.errors[0].startsWith(QStringLiteral("This document appears to be damaged")))
        << seen.errors[0].toStdString();
    // A failed open must not cost the user the document they had: it is current and its lock row
    // still carries the manager's pid.
    EXPECT_EQ(manager->current().path, good);
    EXPECT_EQ(holder(good), 1000);
}

// Reads of the first page may begin beside an opened file's check: a file
// that fails it keeps none of them and is not opened; one that passes keeps
// them for its page and its recent entry.
// How often the reads were begun and dropped, and the days they were given;
// a base of its own, so that it is there before the manager is made.
struct EarlyReadsSeen {
    // Shared pointers, so that copies of this struct held by the manager's options, and the
    // counter held by each Kept, still add to the numbers the test reads. The counts are atomic so
    // that a drop on another thread can be seen while the test polls.
    std::shared_ptr<std::atomic<int>> begun = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> dropped = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<QList<QDate>> days = std::make_shared<QList<QDate>>();
};

// The order of the bases matters. Bases are built as listed, and ManagerTest's constructor is
// given a lambda holding a copy of EarlyReadsSeen. With the two swapped, that copy would be taken
// from a base not yet built.
class EarlyReadsOpenTest : protected EarlyReadsSeen, public ManagerTest {
protected:
    static constexpr qint64 earlyCount = 4242;

    // Reads that read nothing. The one thing it does is count its own end, which comes when the
    // last shared pointer to it is let go, so the dropped count shows when the reads stopped being
    // kept.
    struct Kept final : db::EarlyReads {
        explicit Kept(std::shared_ptr<std::atomic<int>> dropped)
            : dropped(std::move(dropped))
        {
        }
        ~Kept() override { ++*dropped; }
        std::shared_ptr<std::atomic<int>> dropped;
    };

    // The cast copies only the EarlyReadsSeen part, and the lambdas hold that copy and not this
    // object, which is still under construction here.
    EarlyReadsOpenTest()
        : ManagerTest([seen = static_cast<EarlyReadsSeen>(*this)](DocumentManagerOptions &options) {
            // The manager calls this where it would begin real reads. The earlier reads and the
            // callback are left unnamed because nothing here uses them.
            options.startEarlyReads = [seen](db::AppDatabase &database, QDate today, std::shared_ptr<db::EarlyReads>,
                                          const std::function<bool()> &) {
                ++*seen.begun;
                seen.days->push_back(today);
                // No pointer is kept on this side, so the drop is counted as soon as whoever
                // received the reads lets them go.
                database.keepEarlyReads(std::make_shared<Kept>(seen.dropped));
            };
            // A count no document here holds, given while the reads are kept.
            options.takeEarlyCount = [](db::AppDatabase &database) -> std::optional<qint64> {
                // Gives the count only while the database has early reads. A recent entry showing
                // 4242 was therefore counted before they were dropped.
                return database.earlyReads() ? std::optional<qint64>(earlyCount) : std::nullopt;
            };
        })
    {
    }

    // Its index of transactions by account made unreadable, which its open
    // does not read but its check does.
    static void damageAnIndex(const QString &path)
    {
        qint64 root = 0, pageSize = 0;
        {
            // The block closes this connection before the file is overwritten below, so SQLite has
            // no open handle or cached pages of it while the bytes change.
            db::Connection c(path);
            auto s
                = c.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'idx_transactions_account_id'");
            // An assertion in a helper marks the test as failed but returns from the helper alone,
            // so the calling test still goes on.
            ASSERT_TRUE(s.step());
            root = s.columnInt64(0);
            auto size = c.prepare("PRAGMA page_size");
            ASSERT_TRUE(size.step());
            pageSize = size.columnInt64(0);
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // SQLite numbers pages from 1, so page n starts at (n - 1) * pageSize. With a root page of
        // 12 and pages of 4096 bytes, the write starts at 11 * 4096 = 45056.
        ASSERT_TRUE(f.seek((root - 1) * pageSize));
        // Exactly one page is filled. Its first byte, which gives the kind of a b-tree page,
        // becomes 0xff, and that is no valid kind. The table's own pages stay as they were.
        f.write(QByteArray(int(pageSize), '\xff'));
    }
};

TEST_F(EarlyReadsOpenTest, AFileThatFailsItsCheckKeepsNoneOfTheReadsBegunBesideIt)
{
    const QString bad = file(QStringLiteral("Bad.tldb"));
    createDocument(bad);
    damageAnIndex(bad);
    EXPECT_THROW(await(manager->openDocument(bad)), DocumentCorruptFailure);
    // The reads had begun although the check failed, so they do not wait for its result. The drop
    // is counted by the time the failure reaches the caller, which is why it needs no polling.
    EXPECT_EQ(begun->load(), 1);
    EXPECT_EQ(dropped->load(), 1);
    EXPECT_FALSE(manager->current().path.has_value());

    const QString good = file(QStringLiteral("Good.tldb"));
    createDocument(good);
    await(manager->openDocument(good));
    EXPECT_EQ(manager->current().path, good);
    // The counts run on across both opens: 1 + 1 begun, and still only the damaged file's reads
    // dropped. The good file's reads are alive at this point.
    EXPECT_EQ(begun->load(), 2);
    EXPECT_EQ(dropped->load(), 1);
    EXPECT_TRUE(await(manager->current().session->run(
        [](db::AppDatabase &database) { return database.earlyReads() != nullptr; })));
    // One day for each beginning, the failed open included, and both taken from the fixture's
    // clock instead of the system's.
    EXPECT_EQ(*days, QList<QDate>(2, clock.now().date()));
    // Not kept once the open has ended, and the recent entry counted by them.
    EXPECT_TRUE(tl::test_support::spinUntil([&] { return dropped->load() == 2; }, patience()));
    await(manager->inOpenChain([]() -> QCoro::Task<void> { co_return; }));
    const auto list = recents.list().value();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.front().path, good);
    // The document holds no transactions, so this number can only have come from takeEarlyCount
    // and not from counting rows.
    EXPECT_EQ(list.front().transactions, earlyCount);
}

TEST_F(DocumentOpenTest, ANewDocumentNeverDestroysAFileOpenElsewhereAndBacksUpWhatItReplaces)
{
    const QString doc = file(QStringLiteral("Old.tldb"));
    // The marker row tells the old contents from the new: it must survive the refused attempt and
    // be gone after the replacement.
    createDocument(doc, {QStringLiteral("INSERT INTO settings (key, value) VALUES ('marker', 'old')")});
    holdBy(doc, 2000);
    probe.liveness[2000] = Liveness::alive;
    // The lock is judged before the file is touched, so a live holder elsewhere stops the
    // replacement and its row stays in place.
    EXPECT_THROW(await(manager->newDocument(doc)), DocumentLockedFailure);
    EXPECT_EQ(holder(doc), 2000) << "the file open elsewhere is untouched";

    // The same row with a dead holder no longer protects the file, so the new document may replace
    // it.
    probe.liveness[2000] = Liveness::dead;
    await(manager->newDocument(doc));
    EXPECT_EQ(manager->current().path, doc);
    const auto marker = await(manager->current().session->run(
        [](db::AppDatabase &database) { return database.getSetting(QStringLiteral("marker")); }));
    EXPECT_EQ(marker, std::nullopt) << "the new document is empty";
    const auto kept = backups.list(doc);
    ASSERT_FALSE(kept.isEmpty());
    // The replaced contents are not lost: they are backed up under a reason of their own, apart
    // from the on-open backups.
    EXPECT_TRUE(reasonsOf(doc).contains(QStringLiteral("pre-replace")));

    // A path that is this manager's own current document gets a different failure from one locked
    // by another process.
    EXPECT_THROW(await(manager->newDocument(doc)), DocumentIsOpenFailure);
}

TEST_F(DocumentOpenTest, ACopyTakesItsAttachmentsWithoutReplacingAnotherDocumentsFile)
{
    const QString doc = file(QStringLiteral("src/Budget.tldb"));
    QDir().mkpath(QFileInfo(doc).absolutePath());
    // The stored path is a bare file name, looked up in the attachments folder beside the
    // document. The row and the file made below must agree on it.
    createDocument(doc,
        {QStringLiteral("INSERT INTO transaction_attachments (file_name, stored_path) VALUES ('receipt.pdf', "
                        "'receipt.pdf')")});
    const QString attachments = file(QStringLiteral("src/attachments"));
    QDir().mkpath(attachments);
    {
        QFile f(QDir(attachments).filePath(QStringLiteral("receipt.pdf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    // The target folder already holds a file of the same name with other contents. This is the
    // clash the copy has to get round.
    const QString targetFolder = file(QStringLiteral("dst/attachments"));
    QDir().mkpath(targetFolder);
    {
        QFile f(QDir(targetFolder).filePath(QStringLiteral("receipt.pdf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("another document's receipt");
    }
    await(manager->openDocument(doc));

    const QString copy = file(QStringLiteral("dst/Copy.tldb"));
    // Copying a document onto itself is refused, and the next line shows that the refusal leaves
    // the manager able to make the copy.
    EXPECT_THROW(await(manager->saveAsCopy(doc)), DocumentIsOpenFailure);
    EXPECT_TRUE(await(manager->saveAsCopy(copy)));
    // Saving a copy also switches to it: the copy becomes current and takes a lock, while the
    // source's lock is released, as the last two checks confirm.
    EXPECT_EQ(manager->current().path, copy);
    QFile theirs(QDir(targetFolder).filePath(QStringLiteral("receipt.pdf")));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("another document's receipt"));
    const auto stored = await(manager->current().session->run([](db::AppDatabase &database) {
        db::Statement s = database.connection().prepare("SELECT stored_path FROM transaction_attachments");
        return s.step() ? s.columnText(0) : QString();
    }));
    // As receipt.pdf is taken in the target folder, the attachment goes in as "receipt (1).pdf"
    // and the copy's row is changed to match. A renamed file with the old row would show the other
    // document's receipt.
    EXPECT_EQ(stored, QStringLiteral("receipt (1).pdf"));
    QFile mine(QDir(targetFolder).filePath(stored));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
    EXPECT_EQ(holder(copy), 1000);
    EXPECT_EQ(holder(doc), std::nullopt);
}

TEST(OpenCommandTextsTest, ExtensionsAndSentences)
{
    EXPECT_EQ(ensureTldbExtension(QStringLiteral("/d/Archive")), QStringLiteral("/d/Archive.tldb"));
    // Only the file name counts: the dot in the folder d.x is no extension, so .tldb is still
    // added. The next case keeps a .db that is already there.
    EXPECT_EQ(ensureTldbExtension(QStringLiteral("/d.x/Archive")), QStringLiteral("/d.x/Archive.tldb"));
    EXPECT_EQ(ensureTldbExtension(QStringLiteral("/d/Archive.db")), QStringLiteral("/d/Archive.db"));
    // The function takes an exception pointer, so a failure can be described without being thrown.
    // For a create, the sentence about the action comes first.
    const QString sentence = tl::AppLocalizationsEn().render(
        describeOpenFailureMessage(std::make_exception_ptr(FilePermissionFailure()), OpenAction::create));
    EXPECT_TRUE(sentence.startsWith(QStringLiteral("Couldn't create a new document. ")))
        << sentence.toStdString();
    // A failure with a message of its own passes through an open unchanged, with nothing put
    // before it.
    EXPECT_EQ(describeOpenFailureMessage(
                  std::make_exception_ptr(DocumentMissingFailure(QStringLiteral("/x"))), OpenAction::open),
        DocumentMissingFailure(QStringLiteral("/x")).message());
}

} // namespace
