// The in-document lock: claims, stale rows, other computers, the process
// check through a fake probe, and the Linux process table.
#include "manager_fixture.h"
#include "tl_l10n/app_localizations.h"

#include "tl_sql/sql_failure.h"
#include "tl_store/document_key.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;

namespace {

// The lock columns these tests compare. An empty optional stands for a NULL column, which the host
// and machine cases depend on.
struct Row {
    qint64 pid = 0;
    std::optional<QString> host, machine, image;
};

// Member order matters: members are built in declaration order and destroyed in reverse, so the
// folder exists before the machine identity that takes its path, and the lock comes after the
// probe, identity and clock it is given.
class DocumentLockTest : public ::testing::Test {
protected:
    QString path(const QString &name = QStringLiteral("doc.tldb")) const
    {
        return QDir(dir.path()).filePath(name);
    }

    // A row left by another holder, in a table of the given shape.
    void writeRow(const QString &file, const Row &row, bool oldShape = false)
    {
        db::Connection c(file);
        // The old shape has no column for host, machine or image, so those fields of the given row
        // are ignored here.
        if (oldShape) {
            c.exec("CREATE TABLE _tl_document_lock (id INTEGER PRIMARY KEY CHECK (id = 0), pid INTEGER NOT "
                   "NULL, "
                   "opened_at TEXT NOT NULL)");
            auto s = c.prepare("INSERT INTO _tl_document_lock (id, pid, opened_at) VALUES (0, ?, 'x')");
            s.bind(1, row.pid).execute();
            return;
        }
        c.exec("CREATE TABLE _tl_document_lock (id INTEGER PRIMARY KEY CHECK (id = 0), pid INTEGER NOT NULL, "
               "opened_at TEXT NOT NULL, hostname TEXT, os TEXT, machine_id TEXT, image TEXT)");
        // This insert names no columns, so its values must follow the table's order: id, pid,
        // opened_at, hostname, os, machine_id, image.
        auto s = c.prepare("INSERT INTO _tl_document_lock VALUES (0, ?, 'x', ?, 'linux', ?, ?)");
        s.bind(1, row.pid).bind(2, row.host).bind(3, row.machine).bind(4, row.image).execute();
    }
    // Reads through a connection of its own, so it sees what was really committed to the file. The
    // result is empty when the table has no row, but the table itself must exist, because SQLite
    // cannot prepare a SELECT on a missing one.
    std::optional<Row> readRow(const QString &file, std::span<const unsigned char> key = {})
    {
        db::Connection c(file, {.key = key});
        auto s = c.prepare("SELECT pid, hostname, machine_id, image FROM _tl_document_lock WHERE id = 0");
        if (!s.step())
            return std::nullopt;
        return Row {
            s.columnInt64(0), s.columnOptionalText(1), s.columnOptionalText(2), s.columnOptionalText(3)};
    }
    // Asks the same identity object that the lock was given, so a row written with this id counts
    // as one from this computer.
    QString ownMachine() { return *machine.id(); }

    QTemporaryDir dir;
    ManualClock clock;
    FakeProbe probe;
    MachineIdentity machine {dir.path()};
    DocumentLock lock {probe, machine, clock};
};

TEST_F(DocumentLockTest, NewPathGetsFileTableAndRowAndTheDatabaseLivesInTheSameFile)
{
    // Neither "sub" nor "folder" exists yet, so the claim has to make the folders as well as the
    // file.
    const QString file = path(QStringLiteral("sub/folder/new.tldb"));
    lock.acquire(file);
    const auto row = readRow(file);
    ASSERT_TRUE(row);
    // In these tests pid 1000 in a row means our claim went through, while 2000 is the other
    // holder written by writeRow.
    EXPECT_EQ(row->pid, 1000);
    EXPECT_EQ(row->host, QStringLiteral("here"));
    EXPECT_EQ(row->image, QStringLiteral("tillora"));
    ASSERT_TRUE(row->machine);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*row->machine).hasMatch());
    EXPECT_FALSE(lock.isHeldByAnother(file));

    // The lock table shares the file with the application's own tables, so opening, writing and
    // closing the database must leave the row as it was.
    auto database = db::AppDatabase::forFile(file, clock);
    database->open();
    database->setSetting(QStringLiteral("k"), QStringLiteral("v"));
    database->close();
    EXPECT_EQ(readRow(file)->pid, 1000);
    // A second claim of our own row needs no process check.
    lock.acquire(file);
    // The count runs from the start of the test, so it also shows that the first claim and
    // isHeldByAnother on our own row asked the probe nothing.
    EXPECT_EQ(probe.checks, 0);
}

// One row and one probe answer, followed by the expected decision. The refused fields are compared
// only when the claim is refused, so they have no effect in cases with claimed set.
struct HolderCase {
    const char *name;
    Liveness liveness;
    bool sameMachine; // the row's machine id is ours
    std::optional<QString> rowMachine; // used when not sameMachine
    std::optional<QString> rowHost;
    bool force;
    bool claimed;
    std::optional<QString> refusedHost;
    bool refusedUnknown;
    bool checked;
};

TEST_F(DocumentLockTest, DecidesByTheRowOfAnotherHolder)
{
    // The machine id outranks the host name: a renamed host with our id is still this computer,
    // and a different id is refused even when forced, without a probe. Without an id the host
    // decides, and with neither the row is treated as local and the probe decides. Force helps
    // only where the answer is unknown.
    const HolderCase cases[] = {
        {"alive here", Liveness::alive, true, {}, QStringLiteral("here"), false, false, {}, false, true},
        {"dead here is stale", Liveness::dead, true, {}, QStringLiteral("here"), false, true, {}, false,
            true},
        {"unknown", Liveness::unknown, true, {}, QStringLiteral("here"), false, false, {}, true, true},
        {"unknown forced", Liveness::unknown, true, {}, QStringLiteral("here"), true, true, {}, false, true},
        {"other machine id", Liveness::dead, false, QStringLiteral("ffff"), QStringLiteral("there"), true,
            false, QStringLiteral("there"), false, false},
        {"other machine, no host", Liveness::dead, false, QStringLiteral("ffff"), std::nullopt, false, false,
            std::nullopt, false, false},
        {"no machine id, other host", Liveness::dead, false, std::nullopt, QStringLiteral("there"), false,
            false, QStringLiteral("there"), false, false},
        {"no machine id, same host", Liveness::dead, false, std::nullopt, QStringLiteral("here"), false, true,
            {}, false, true},
        {"same machine id, renamed host", Liveness::dead, true, {}, QStringLiteral("old-name"), false, true,
            {}, false, true},
        {"nothing tells them apart", Liveness::alive, false, std::nullopt, std::nullopt, false, false, {},
            false, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, since a claim in one case would otherwise change the row
        // that the next one starts from.
        const QString file = path(QStringLiteral("case%1.tldb").arg(n++));
        writeRow(file,
            {2000, c.rowHost, c.sameMachine ? std::optional<QString>(ownMachine()) : c.rowMachine,
                QStringLiteral("tillora")});
        probe.liveness[2000] = c.liveness;
        probe.checks = 0;
        try {
            // Both ways out check the claimed flag, so a wrong claim fails in the try part and a
            // wrong refusal in the catch part. A refusal must also leave the other holder's pid
            // 2000 in place.
            lock.acquire(file, {}, c.force);
            EXPECT_TRUE(c.claimed);
            EXPECT_EQ(readRow(file)->pid, 1000);
        } catch (const DocumentLockedFailure &f) {
            EXPECT_FALSE(c.claimed);
            EXPECT_EQ(f.heldByHost(), c.refusedHost);
            EXPECT_EQ(f.livenessUnknown(), c.refusedUnknown);
            EXPECT_EQ(readRow(file)->pid, 2000);
        }
        EXPECT_EQ(probe.checks > 0, c.checked);
    }
}

TEST_F(DocumentLockTest, AnOlderRowGainsTheColumnsAndIsCheckedWithoutAnImage)
{
    const QString file = path();
    // With no host and no machine id, nothing marks the row as foreign, so it goes to the probe,
    // and the dead answer lets the claim replace it. The image read back afterwards proves that
    // the missing columns were added.
    writeRow(file, {2000, {}, {}, {}}, true);
    probe.liveness[2000] = Liveness::dead;
    lock.acquire(file);
    EXPECT_EQ(probe.checks, 1);
    EXPECT_EQ(probe.lastImage, std::nullopt);
    const auto row = readRow(file);
    EXPECT_EQ(row->pid, 1000);
    EXPECT_EQ(row->image, QStringLiteral("tillora"));
}

TEST_F(DocumentLockTest, HeldByAnotherCountsUncheckableHoldersAndIgnoresImages)
{
    EXPECT_FALSE(lock.isHeldByAnother(path(QStringLiteral("missing.tldb"))));
    const QString bare = path(QStringLiteral("bare.tldb"));
    db::Connection(bare).exec("CREATE TABLE t (x)");
    EXPECT_FALSE(lock.isHeldByAnother(bare));

    const QString file = path();
    writeRow(file, {2000, QStringLiteral("here"), ownMachine(), QStringLiteral("tillora")});
    // Dead comes first on purpose: had that query claimed or removed the stale row, the alive and
    // unknown rounds on the same file would no longer report it as held.
    for (const auto &[liveness, held] : {std::pair {Liveness::dead, false}, std::pair {Liveness::alive, true},
             std::pair {Liveness::unknown, true}}) {
        probe.liveness[2000] = liveness;
        EXPECT_EQ(lock.isHeldByAnother(file), held);
        // The row does name an image, yet the probe receives none, so here a live pid counts as a
        // holder whatever program it runs.
        EXPECT_EQ(probe.lastImage, std::nullopt);
    }
    const QString elsewhere = path(QStringLiteral("elsewhere.tldb"));
    writeRow(elsewhere, {2000, QStringLiteral("there"), QStringLiteral("ffff"), {}});
    // The probe would call pid 2000 dead, but that says nothing about a process on another
    // computer, so the document still counts as held.
    probe.liveness[2000] = Liveness::dead;
    EXPECT_TRUE(lock.isHeldByAnother(elsewhere));
}

TEST_F(DocumentLockTest, ReleaseDropsTheRowAndNeverFails)
{
    const QString file = path();
    lock.acquire(file);
    DocumentLock::release(file);
    // Only the row goes. The table stays, or preparing the SELECT in readRow would throw instead
    // of giving an empty result.
    EXPECT_FALSE(readRow(file));
    DocumentLock::release(path(QStringLiteral("missing.tldb")));
    // Opening a missing path with SQLite's default flags creates the file, so release must not
    // leave an empty document behind.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing.tldb"))));
    QFile junk(path(QStringLiteral("junk.tldb")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // These bytes are no SQLite header, so the release meets a file it cannot read as a database
    // and must still return without throwing.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    DocumentLock::release(junk.fileName());
}

TEST_F(DocumentLockTest, AKeyedFileIsClaimedWithItsKeyAndAWrongKeyPassesItsErrorOn)
{
    const QByteArray raw(32, '\x07');
    const db::DocumentKey key {QByteArrayView(raw)};
    const QString file = path();
    lock.acquire(file, key.bytes());
    EXPECT_EQ(readRow(file, key.bytes())->pid, 1000);
    const db::DocumentKey wrong {QByteArrayView(QByteArray(32, '\x08'))};
    // A wrong key and a missing key both surface as the database's own failure.
    EXPECT_THROW(lock.acquire(file, wrong.bytes()), db::SqlFailure);
    EXPECT_THROW(lock.acquire(file), db::SqlFailure);
}

TEST_F(DocumentLockTest, AWriterHoldingTheFileLongerThanTheBusyTimeoutRefusesTheClaim)
{
    const QString file = path();
    writeRow(file, {2000, QStringLiteral("here"), ownMachine(), {}});
    probe.liveness[2000] = Liveness::dead;
    db::Connection writer(file);
    // BEGIN IMMEDIATE takes SQLite's write lock at once. As the row's holder is dead, the claim
    // would otherwise succeed, so the refusal can only come from this writer. It names no host and
    // no unknown liveness.
    writer.exec("BEGIN IMMEDIATE; UPDATE _tl_document_lock SET opened_at = 'y';");
    try {
        lock.acquire(file);
        FAIL() << "claimed a file another connection writes";
    } catch (const DocumentLockedFailure &f) {
        EXPECT_FALSE(f.heldByHost());
        EXPECT_FALSE(f.livenessUnknown());
    }
    writer.exec("ROLLBACK;");
}

TEST_F(DocumentLockTest, TheMachineIdIsTrimmedKeptAndMadeWhenEmpty)
{
    const QString idFile = QDir(dir.path()).filePath(QStringLiteral(".tl_machine_id"));
    {
        // The inner scope closes the file, which flushes the text to disk before an identity reads
        // it.
        QFile f(idFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("  0123456789abcdef0123456789abcdef\r\n");
    }
    MachineIdentity stored(dir.path());
    EXPECT_EQ(stored.id(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    {
        QFile f(idFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    EXPECT_EQ(stored.id(), QStringLiteral("0123456789abcdef0123456789abcdef")) << "read once per process";
    // A new object has nothing cached, so it meets the emptied file, makes an id of 32 characters
    // and writes it back for later readers.
    MachineIdentity fresh(dir.path());
    const auto made = fresh.id();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 32);
    QFile f(idFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), *made);
}

TEST_F(DocumentLockTest, TheSentenceNamesTheOtherComputerOrOffersOpenAnyway)
{
    const tl::AppLocalizationsEn words;
    EXPECT_TRUE(words.render(DocumentLockedFailure(path(), QStringLiteral("desk-7"), false).message())
                    .contains(QStringLiteral("another computer (desk-7)")));
    EXPECT_TRUE(words.render(DocumentLockedFailure(path(), std::nullopt, true).message())
                    .contains(QStringLiteral("\"Open Anyway\"")));
    const DocumentLockedFailure plain(path(), std::nullopt, false);
    EXPECT_TRUE(tl::AppLocalizationsEn().render(plain.message()).startsWith(QStringLiteral("This document is already open")));
    // The sentence for the user leaves the path out, while the detail text carries it.
    EXPECT_FALSE(tl::AppLocalizationsEn().render(plain.message()).contains(path()));
    EXPECT_TRUE(plain.detail().contains(path()));
}

TEST(SystemProcessProbeTest, ReadsTheProcessTable)
{
    const SystemProcessProbe probe;
    const qint64 own = probe.ownPid();
    EXPECT_EQ(probe.isAlive(own, std::nullopt), Liveness::alive);
    EXPECT_EQ(probe.isAlive(own, probe.ownImage()), Liveness::alive);
    // The pid is alive but runs under another image, which counts as dead: the number may have
    // been reused since the row was written.
    EXPECT_EQ(probe.isAlive(own, QStringLiteral("some-other-program")), Liveness::dead);

    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const qint64 ended = child.processId();
    // Waiting also reaps the child. Until then an ended process stays in the table as a zombie.
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(probe.isAlive(ended, std::nullopt), Liveness::dead);
    EXPECT_EQ(probe.isAlive(-1, std::nullopt), Liveness::dead);

    QTemporaryDir empty;
    // An empty folder stands in for the process table. Even our own live pid is missing there, so
    // the answer must be unknown and not dead.
    EXPECT_EQ(SystemProcessProbe(empty.path()).isAlive(own, std::nullopt), Liveness::unknown);
}

} // namespace
