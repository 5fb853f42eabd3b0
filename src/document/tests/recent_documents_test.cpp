// The recent-documents list: reading the file (the older plain-path form,
// lenient fields, files that read as an empty list), its rules and its edits.
#include "tl_document/recent_documents.h"

#include "tl_core/io/atomic_write.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace tl;
using namespace tl::document;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

// Checks how the recent list is decoded, merged, encoded and edited on disk. The first tests work
// on plain text and lists without a file of their own; the RecentDocumentsTest ones run edits as
// tasks over a real file in a temporary folder. Bad input falls into two kinds that must stay
// apart: an entry without a usable path is dropped and its neighbours stay, while a known field of
// the wrong type makes the whole file read as empty. An unreadable time does neither and only
// leaves its entry without an opened time.
TEST(RecentDocuments, ReadsBothFormsAndDropsUnusableEntries)
{
    const QList<DocumentMeta> entries = decodeRecents(R"([
        "C:\\Docs\\Home.tldb",
        "",
        {"path": ""},
        {"path": "/d/Budget.tldb", "lastOpened": "2024-03-05T10:20:30.000", "accounts": 3.7, "documentUid": "u1"},
        {"path": "/d/Other.tldb", "name": "Named", "lastOpened": "not a time"},
        42
    ])");
    // Of the six entries the empty string, the empty path and the number 42 are dropped; the other
    // three keep their order.
    ASSERT_EQ(entries.size(), 3);
    // A plain path carries no name, so the name comes from the path, with the backslash taken as a
    // separator on every platform.
    EXPECT_EQ(entries[0].name, QStringLiteral("Home"));
    EXPECT_FALSE(entries[0].hasOpenedTime());
    EXPECT_EQ(entries[1].name, QStringLiteral("Budget"));
    // A fraction is cut off and not rounded, so 3.7 gives 3.
    EXPECT_EQ(entries[1].accounts, 3);
    EXPECT_EQ(entries[1].transactions, std::nullopt);
    EXPECT_EQ(entries[1].documentUid, QStringLiteral("u1"));
    // The text names no zone, so it is read as local time.
    EXPECT_EQ(entries[1].lastOpened, QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::LocalTime));
    EXPECT_EQ(entries[2].name, QStringLiteral("Named"));
    EXPECT_FALSE(entries[2].hasOpenedTime());
}

TEST(RecentDocuments, FilesThatReadAsEmpty)
{
    // In the last two rows a name that is a number, or a count that is a string, spoils the whole
    // file, including the good "/d/A.tldb" beside it.
    for (const char *text :
        {"", "not json", R"({"path": "/d/A.tldb"})", R"(["/d/A.tldb", {"path": "/d/B.tldb", "name": 5}])",
            R"([{"path": "/d/B.tldb", "accounts": "3"}])"})
        EXPECT_TRUE(decodeRecents(text).isEmpty()) << text;
    EXPECT_TRUE(readRecentDocuments(QStringLiteral("/nonexistent/recent_documents.json")).isEmpty());
}

TEST(RecentDocuments, CountsAreReadExactlyAndNumbersNoIntegerHoldsSpoilTheFile)
{
    struct Case {
        const char *accounts;
        std::optional<qint64> read; // none: the file reads as empty
    };
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so reading counts through a double
    // would give ...992. 9223372036854775808 is one past the largest qint64 and has to spoil the
    // file instead of wrapping or being clamped.
    const Case cases[] = {
        {"9007199254740993", 9007199254740993},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-2.9", -2},
        {"1e3", 1000},
        {"9223372036854775808", std::nullopt},
        {"1e19", std::nullopt},
        {"-1e300", std::nullopt},
    };
    for (const auto &c : cases) {
        const QByteArray text = QByteArray(R"([{"path": "/d/A.tldb", "accounts": )") + c.accounts + "}]";
        const QList<DocumentMeta> entries = decodeRecents(text);
        // No expected value means that the number fits no qint64, and then the entry itself is
        // gone, not just its count.
        if (!c.read) {
            EXPECT_TRUE(entries.isEmpty()) << c.accounts;
            continue;
        }
        ASSERT_EQ(entries.size(), 1) << c.accounts;
        EXPECT_EQ(entries[0].accounts, c.read) << c.accounts;
    }
}

TEST(RecentDocuments, WritesOptionalFieldsOnlyWhenSet)
{
    // The last two fields, transactions and documentUid, are left unset, so their keys must be
    // missing from the object.
    DocumentMeta meta {QStringLiteral("/d/A.tldb"), QStringLiteral("A"),
        QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::LocalTime), 2, std::nullopt, std::nullopt};
    const QJsonObject json = meta.toJson();
    // QJsonObject returns its keys sorted, so this order says nothing about the order in which
    // they were set.
    EXPECT_EQ(json.keys(),
        (QStringList {QStringLiteral("accounts"), QStringLiteral("lastOpened"), QStringLiteral("name"),
            QStringLiteral("path")}));
    EXPECT_EQ(json.value(QStringLiteral("lastOpened")).toString(), QStringLiteral("2024-01-02T03:04:05.006"));
    EXPECT_EQ(DocumentMeta::fromEntry(json), meta);
}

// An entry with a fixed local time and the name taken from its path. The 400 milliseconds are
// there so that a round trip that loses them shows up as a difference.
DocumentMeta meta(const QString &path, std::optional<qint64> accounts = std::nullopt)
{
    return {path, documentDisplayName(path), QDateTime(QDate(2025, 3, 4), QTime(10, 20, 30, 400)), accounts,
        std::nullopt, std::nullopt};
}

QStringList paths(const QList<DocumentMeta> &list)
{
    QStringList out;
    for (const auto &m : list)
        out << m.path;
    return out;
}

TEST(RecentRulesTest, MergeMovesToTheHeadAndKeepsTwelve)
{
    QList<DocumentMeta> list;
    for (int i = 1; i <= 5; ++i)
        list = mergeRecent(list, meta(QStringLiteral("/d/%1.tldb").arg(i)));
    EXPECT_EQ(paths(list), (QStringList {"/d/5.tldb", "/d/4.tldb", "/d/3.tldb", "/d/2.tldb", "/d/1.tldb"}));
    // The path is already at the tail, so it moves to the head with its new count and the list
    // stays at five.
    list = mergeRecent(list, meta(QStringLiteral("/d/1.tldb"), 7));
    EXPECT_EQ(paths(list), (QStringList {"/d/1.tldb", "/d/5.tldb", "/d/4.tldb", "/d/3.tldb", "/d/2.tldb"}));
    EXPECT_EQ(list[0].accounts, 7);
    // The same path again, now already at the head: the entry is replaced and no second one
    // appears.
    list = mergeRecent(list, meta(QStringLiteral("/d/1.tldb"), 8));
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].accounts, 8);
    // Eight more paths on top of five make thirteen, one over the limit. The tail at this point is
    // /d/2, because /d/1 was moved to the head earlier, so /d/2 is the one that falls off.
    for (int i = 6; i <= 13; ++i)
        list = mergeRecent(list, meta(QStringLiteral("/d/%1.tldb").arg(i)));
    EXPECT_EQ(list.size(), 12);
    EXPECT_FALSE(paths(list).contains(QStringLiteral("/d/2.tldb")));
    // Case and separators make different entries.
    list = mergeRecent(list, meta(QStringLiteral("/D/13.TLDB")));
    EXPECT_EQ(paths(list).mid(0, 2), (QStringList {"/D/13.TLDB", "/d/13.tldb"}));
}

TEST(RecentRulesTest, EncodeAndDecodeKeepEveryField)
{
    // Only the last suffix is taken off, so the dot inside the name survives and "Budget.2025"
    // remains.
    DocumentMeta full = meta(QStringLiteral("C:\\Docs\\Budget.2025.tldb"), 3);
    full.transactions = 120;
    full.documentUid = QStringLiteral("doc-1");
    EXPECT_EQ(full.name, QStringLiteral("Budget.2025"));
    const DocumentMeta bare = meta(QStringLiteral("/x/plain.tldb"));
    const QString json = encodeRecents({full, bare});
    EXPECT_TRUE(json.contains(QStringLiteral("\"lastOpened\": \"2025-03-04T10:20:30.400\"")));
    // The bare entry has no uid, and its key is left out instead of being written as null.
    EXPECT_FALSE(json.contains(QStringLiteral("\"documentUid\": null")));
    EXPECT_EQ(decodeRecents(json.toUtf8()), (QList<DocumentMeta> {full, bare}));
}

TEST(RecentRulesTest, ATimeWithMicrosecondsReadsToTheNearestMillisecond)
{
    // .678901 seconds is nearer to 679 milliseconds than to 678, so simply cutting the digits off
    // would fail here.
    const auto odd = decodeRecents(R"([{"path": "/a.tldb", "lastOpened": "2025-01-02T03:04:05.678901"}])");
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(odd[0].lastOpened, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 679)));
}

TEST(RecentRulesTest, TimesReadAsTheToolkitReadsThem)
{
    // The written form is read apart from the toolkit; it must still mean
    // what the toolkit reads, and every other form is the toolkit's.
    const char *times[] = {"2025-03-04T10:20:30.400", "2025-03-04T10:20:30.400Z", "1999-12-31T23:59:59.999",
        "2024-02-29T00:00:00.000", "2025-02-29T10:20:30.400", "2025-03-04T24:00:00.000",
        "2025-03-04T10:60:30.400", "2025-03-04T10:20:30.4005", "2025-03-04T10:20:30.400+02:00",
        "2025-03-04T10:20:30", "2025-03-04 10:20:30.400", "2025-03-04T10:20:3x.400",
        "0000-01-01T00:00:00.000", "2025-13-04T10:20:30.400Z", "+025-03-04T10:20:30.400"};
    for (const char *time : times) {
        const QString text = QString::fromLatin1(time);
        const auto read = decodeRecents(
            QStringLiteral(R"([{"path": "/a.tldb", "lastOpened": "%1"}])").arg(text).toUtf8());
        ASSERT_EQ(read.size(), 1) << time;
        // The expected value is asked from Qt for each text, so the table can mix valid and
        // invalid forms without saying which is which.
        const QDateTime expected = QDateTime::fromString(text, Qt::ISODateWithMs);
        // A text that Qt rejects, such as 29 February in 2025, which is no leap year, keeps its
        // entry with a time of zero milliseconds.
        if (!expected.isValid()) {
            EXPECT_EQ(read[0].lastOpened.toMSecsSinceEpoch(), 0) << time;
            continue;
        }
        EXPECT_EQ(read[0].lastOpened, expected) << time;
        // Two QDateTime values are equal when they mean the same instant, so a "Z" time turned
        // into local time would pass the check above. The time spec and the printed text catch
        // that.
        EXPECT_EQ(read[0].lastOpened.timeSpec(), expected.timeSpec()) << time;
        EXPECT_EQ(read[0].lastOpened.toString(Qt::ISODateWithMs), expected.toString(Qt::ISODateWithMs))
            << time;
    }
}

class RecentDocumentsTest : public ::testing::Test {
protected:
    // Waits for an edit and then takes its result, which throws if the edit failed, so an
    // unexpected failure can't pass unnoticed.
    template<class T> void finish(QCoro::Task<T> task)
    {
        ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
        resultOf(task);
    }
    QByteArray file() const
    {
        QFile f(recents.filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The order of these members matters: recents is built from the folder's path and the writer,
    // so both must come before it and outlive it.
    QTemporaryDir dir;
    AtomicFileWriter writer;
    RecentDocuments recents {recentsFilePath(dir.path()), writer};
};

TEST_F(RecentDocumentsTest, EditsRewriteTheFileInOrderAndUpdateTheList)
{
    EXPECT_TRUE(recents.list().value().isEmpty());
    // All three edits are started before any is waited for. The removal must run after the push of
    // the same path, or /a.tldb would still be in the list at the end.
    auto a = recents.push(meta(QStringLiteral("/a.tldb")));
    auto b = recents.push(meta(QStringLiteral("/b.tldb")));
    auto c = recents.remove(QStringLiteral("/a.tldb"));
    finish(std::move(a));
    finish(std::move(b));
    finish(std::move(c));
    // The temporary folder starts out empty, so the edits had to create the Tillora folder as
    // well.
    EXPECT_TRUE(
        QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("Tillora/recent_documents.json"))));
    EXPECT_EQ(paths(recents.list().value()), QStringList {"/b.tldb"});
    EXPECT_EQ(paths(readRecentDocuments(recents.filePath())), QStringList {"/b.tldb"});

    // Removing an absent path still writes the same entries.
    QFile::remove(recents.filePath());
    finish(recents.remove(QStringLiteral("/zzz.tldb")));
    // The list held /b.tldb before its file was deleted, yet the result is empty: an edit starts
    // from what is on disk, not from the list in memory.
    EXPECT_EQ(file().trimmed(), QByteArray("[\n]"));
}

TEST_F(RecentDocumentsTest, ClearingAUidWritesOnlyWhenAnEntryHadOne)
{
    DocumentMeta synced = meta(QStringLiteral("/s.tldb"));
    synced.documentUid = QStringLiteral("u1");
    finish(recents.push(meta(QStringLiteral("/p.tldb"))));
    finish(recents.push(synced));
    finish(recents.clearDocumentUid(QStringLiteral("/p.tldb")));
    // With the file deleted, a needless write by the next call would show up as a new file.
    QFile::remove(recents.filePath());
    finish(recents.clearDocumentUid(QStringLiteral("/p.tldb")));
    EXPECT_FALSE(QFile::exists(recents.filePath())) << "nothing to clear, nothing written";

    finish(recents.push(synced));
    finish(recents.clearDocumentUid(QStringLiteral("/s.tldb")));
    const auto list = readRecentDocuments(recents.filePath());
    // Only one entry, because the push after the deletion started from a missing file and /p.tldb
    // didn't come back.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].documentUid, std::nullopt);
    EXPECT_EQ(list[0].lastOpened, synced.lastOpened);
}

TEST_F(RecentDocumentsTest, ADamagedFileIsReplacedByTheNextPushAndAFailedEditReachesItsCaller)
{
    // No edit has run yet, so the folder has to be made by hand before the damaged file can be put
    // in it.
    QDir().mkpath(QFileInfo(recents.filePath()).absolutePath());
    {
        QFile f(recents.filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([{"path": "/a.tldb", "accounts": "many"}])");
    }
    // The list was built before this file existed, so it has to be told to read again. The inner
    // block has closed the file by now, so its bytes are written out.
    recents.reload();
    EXPECT_TRUE(recents.list().value().isEmpty());
    finish(recents.push(meta(QStringLiteral("/n.tldb"))));
    EXPECT_EQ(paths(readRecentDocuments(recents.filePath())), QStringList {"/n.tldb"});

    // A file where the folder should be: the edit fails, the next one still runs.
    QTemporaryDir other;
    // A plain file with the folder's name keeps the folder from being created, which makes the
    // write fail.
    QFile blocker(QDir(other.path()).filePath(QStringLiteral("Tillora")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RecentDocuments broken(recentsFilePath(other.path()), writer);
    auto failing = broken.push(meta(QStringLiteral("/a.tldb")));
    // This wait is written out because finish() would take the result itself and throw before the
    // expectation could catch it.
    ASSERT_TRUE(spinUntil([&] { return failing.isReady(); }));
    EXPECT_THROW(resultOf(failing), Failure);
    // This list shares its writer with the broken one, so the failed write must not hold up later
    // ones.
    finish(recents.push(meta(QStringLiteral("/m.tldb"))));
    EXPECT_EQ(paths(recents.list().value()), (QStringList {"/m.tldb", "/n.tldb"}));
}

} // namespace
