/*
 * Checks how archives are unpacked into a ready tree and how unsuitable ones are refused. Archives
 * are built entry by entry, unpacked by file name suffix, and the result is compared with a
 * snapshot of the whole temporary root. The main rule tested is all or nothing: a success replaces
 * the target tree completely, while a refusal, a cancel or a wrong digest leaves each path as it
 * was. The planning step and the zip directory reader are also called directly, to pin down exact
 * limits.
 */
#include "tl_update/archive_extract.h"

#include "archive_maker.h"
#include "tree_snapshot.h"

#include "tl_core/async/job.h"
#include "tl_testing/await.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::update {
namespace {

using test::file;
using test::folder;
using test::MadeEntry;
using test::makeArchive;
using test::treeOf;
using test_support::await;

class UpdateExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(staging()));
        // Version 1.0 exists beforehand, so tests can tell whether a run replaced the old tree or
        // left it alone.
        ASSERT_TRUE(QDir().mkpath(ready(u"1.0"_s) + u"/data"_s));
        QFile old(ready(u"1.0"_s) + u"/data/old.txt"_s);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the tree that runs now");
    }
    QString staging() const { return m_root.path() + u"/staging/2.0"_s; }
    QString ready(const QString &version) const { return m_root.path() + u"/ready/"_s + version; }
    QString archive(const QString &name, const std::vector<MadeEntry> &entries) const
    {
        // Archives lie under m_root and so appear in treeOf snapshots; a snapshot must be taken
        // after the archive is made.
        const QString path = staging() + u'/' + name;
        makeArchive(path, entries);
        return path;
    }
    static QString sha256Of(const QString &path)
    {
        QFile f(path);
        (void)f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }

    QTemporaryDir m_root;
};

TEST_F(UpdateExtract, BothKindsUnpackIntoAFreshReadyTree)
{
    // There are no entries for data or data/a, so those parents must be created on the way. The
    // entry x/../top.txt has to end up as top.txt without leaving a directory x.
    const std::vector<MadeEntry> entries {folder("bin/"), test::program("bin/tillora", "#!host"),
        file("data/a/b.txt", "deep"), file("data/empty", ""), file("x/../top.txt", "normalised")};
    // The suffix decides the format whatever its case. Each round unpacks over the tree of the
    // round before, the first one over the old 1.0 tree.
    for (const QString &name : {u"u.zip"_s, u"u.tar.gz"_s, u"U.ZIP"_s, u"u.TGZ"_s}) {
        const QString path = archive(name, entries);
        await(verifyAndExtractArtifact(path, ready(u"1.0"_s), sha256Of(path).toUpper()));
        const QMap<QString, QString> tree = treeOf(ready(u"1.0"_s));
        // QMap keys come sorted, which is why the list is in alphabetical order. The absence of
        // data/old.txt shows that the old tree was replaced, not merged.
        EXPECT_EQ(tree.keys(),
            (QStringList {u"bin"_s, u"bin/tillora"_s, u"data"_s, u"data/a"_s, u"data/a/b.txt"_s,
                u"data/empty"_s, u"top.txt"_s}))
            << name.toStdString();
        QFile deep(ready(u"1.0"_s) + u"/data/a/b.txt"_s);
        ASSERT_TRUE(deep.open(QIODevice::ReadOnly));
        EXPECT_EQ(deep.readAll(), "deep");
        // The host program must start from the tree it was unpacked into.
        EXPECT_TRUE(QFileInfo(ready(u"1.0"_s) + u"/bin/tillora"_s).isExecutable()) << name.toStdString();
        EXPECT_FALSE(QFileInfo(ready(u"1.0"_s) + u"/data/a/b.txt"_s).isExecutable());
        // The tree is built beside its target under this name, and nothing of it may remain after
        // a success.
        EXPECT_FALSE(QFileInfo::exists(ready(u"1.0"_s) + u".incoming"_s));
    }
    EXPECT_THROW((void)archiveKindOf(u"u.tar.bz2"_s), UnsupportedArchiveType);
    // The file does exist under this name, so the refusal rests on the suffix and not on a missing
    // archive.
    EXPECT_THROW(
        extractArchive(archive(u"u.tar.bz2"_s, entries), ready(u"2.0"_s), {}), UnsupportedArchiveType);
}

TEST_F(UpdateExtract, ALinkLeftWhereTheTreeIsUnpackedIsNeverFollowed)
{
    const QString outside = m_root.path() + u"/elsewhere"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile kept(outside + u"/kept.txt"_s);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // Two places could be followed by mistake: the working directory used for 2.0 and the final
    // path of 3.0. Both are links to a directory that must not be touched.
    ASSERT_TRUE(QFile::link(outside, ready(u"2.0"_s) + u".incoming"_s));
    ASSERT_TRUE(QFile::link(outside, ready(u"3.0"_s)));
    const QString path = archive(u"l.tar.gz"_s, {file("a.txt")});
    extractArchive(path, ready(u"2.0"_s), {});
    extractArchive(path, ready(u"3.0"_s), {});
    // The kept file proves that clearing the way removed the link itself and not the contents of
    // its target.
    EXPECT_TRUE(QFileInfo::exists(outside + u"/kept.txt"_s));
    EXPECT_FALSE(QFileInfo::exists(outside + u"/a.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(ready(u"3.0"_s) + u"/a.txt"_s));
    EXPECT_FALSE(QFileInfo(ready(u"3.0"_s)).isSymLink());
}

TEST_F(UpdateExtract, EveryRefusalLeavesTheTreeAsItWas)
{
    const QByteArray mib(1 << 20, '\0');
    // The archive name selects the format, and the reason is a fragment that the refusal's detail
    // must contain. The cap is last so that most rows can leave it at its default.
    struct Case {
        QString archiveName;
        std::vector<MadeEntry> entries;
        QString reason;
        qint64 cap = kExtractionCapBytes;
    };
    // Some rows put an acceptable entry before the bad one, so a check made while writing would
    // leave ok.txt behind. In the row with a 1000-byte cap the first 600 bytes fit and the second
    // 600 would make 1200, so b.bin is named. Bytes outside printable ASCII are reported
    // percent-encoded, such as %09 for a tab.
    const std::vector<Case> cases {
        {u"t.tar.gz"_s, {file("ok.txt"), file("../escape.txt")}, u"../escape.txt: path traversal (..)"_s},
        {u"t.zip"_s, {file("a/../../escape.txt")}, u"a/../../escape.txt: path traversal (..)"_s},
        {u"t.tar.gz"_s, {file("/etc/escape.txt")}, u"/etc/escape.txt: absolute path"_s},
        {u"t.zip"_s, {file("\\windows\\x.dll")}, u"x.dll: absolute path"_s}, // the zip reader turns \\ into /
        {u"t.zip"_s, {file("C:x.dll")}, u"C:x.dll: absolute path"_s},
        {u"t.tar.gz"_s, {{"link", {}, MadeEntry::Kind::symlink, "/etc"}},
            u"link: symlink entries are never allowed in an update artifact"_s},
        {u"t.zip"_s, {{"link", {}, MadeEntry::Kind::symlink, "../.."}},
            u"link: symlink entries are never allowed in an update artifact"_s},
        {u"t.tar.gz"_s, {file("a.txt"), {"b.txt", {}, MadeEntry::Kind::hardlink, "a.txt"}},
            u"b.txt: hard link entries are never allowed in an update artifact"_s},
        {u"t.tar.gz"_s, {file("caf\xc3\xa9.txt")}, u"caf%C3%A9.txt: entry name is not printable ASCII"_s},
        {u"t.zip"_s, {file("tab\there")}, u"tab%09here: entry name is not printable ASCII"_s},
        {u"t.zip"_s, {file("App.exe"), file("app.exe")},
            u"app.exe: an earlier entry names the same path (\"app.exe\""_s},
        {u"t.tar.gz"_s, {file("data/x"), file("DATA/x")}, u"DATA/x: an earlier entry names the same path"_s},
        {u"t.zip"_s, {file("lib"), file("lib/a.dll")},
            u"lib/a.dll: an earlier entry made \"lib\" a file, so nothing can be installed inside it"_s},
        {u"t.tar.gz"_s, {file("lib/a.dll"), file("lib")},
            u"lib: a file entry on a path that is a directory"_s},
        {u"t.zip"_s, {file("zeros.bin", mib)}, u"zeros.bin: compression ratio "_s},
        {u"t.tar.gz"_s, {file("a.bin", QByteArray(600, 'a')), file("b.bin", QByteArray(600, 'b'))},
            u"b.bin: total extracted size would exceed the 1000-byte cap (possible decompression bomb)"_s,
            1000},
        {u"t.zip"_s, {file("x")}, u"the zip decoder could not read it"_s}, // cut short below
    };
    for (const Case &c : cases) {
        const QString path = archive(c.archiveName, c.entries);
        // A zip ends with a directory record of at least 22 bytes, so cutting off 30 removes that
        // record and part of the directory before it.
        if (c.reason.startsWith(u"the zip decoder"_s))
            QFile(path).resize(QFileInfo(path).size() - 30);
        // Taken after the archive is written and cut, otherwise the archive itself would count as
        // a change.
        const QMap<QString, QString> before = treeOf(m_root.path());
        // One target does not exist and the other holds the old tree: the first must not appear
        // and the second must not change.
        for (const QString &target : {ready(u"2.0"_s), ready(u"1.0"_s)}) {
            try {
                extractArchive(path, target, {}, c.cap);
                ADD_FAILURE() << "accepted: " << c.reason.toStdString();
            } catch (const ArtifactRefused &e) {
                EXPECT_TRUE(e.detail().contains(c.reason)) << e.detail().toStdString();
            }
            EXPECT_EQ(treeOf(m_root.path()), before) << c.reason.toStdString();
        }
        // Names are reused between rows, so the archive is removed to start the next one from the
        // same tree.
        QFile::remove(path);
    }
}

TEST_F(UpdateExtract, ARealZipsRatioComesFromItsDirectory)
{
    const QString path
        = archive(u"r.zip"_s, {file("ones.bin", QByteArray(200'000, '1')), file("text.txt", "abc")});
    QFile zip(path);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const QByteArray bytes = zip.readAll();
    // The reader gets the total size and a callback for ranges, so it can work from the end of a
    // file without being handed all of it. Here the callback cuts slices from memory.
    const std::vector<ZipDirectoryEntry> directory = readZipDirectory(
        bytes, bytes.size(), [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); });
    ASSERT_EQ(directory.size(), 2u);
    EXPECT_EQ(directory[0].name, "ones.bin");
    EXPECT_EQ(directory[0].uncompressedSize, 200'000);
    EXPECT_GT(directory[0].compressedSize, 0);
    // 200,000 bytes packed into fewer than 2,000 is a ratio above the cap of 100.
    EXPECT_LT(directory[0].compressedSize, 2'000); // what makes it a bomb
    // Five missing bytes are enough to break the closing record, and the size passed in matches
    // the shortened data.
    EXPECT_THROW((void)readZipDirectory(bytes.left(bytes.size() - 5), bytes.size() - 5,
                     [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); }),
        UnreadableArchive);
}

TEST(UpdateExtractPlan, TheCapsHoldAtTheirEdges)
{
    using Type = ArchiveEntryHeader::Type;
    // Turns a plan into text: the refusal's detail, or a fixed word when planning succeeds. Any
    // other exception passes through and fails the test.
    auto refusal = [](std::vector<ArchiveEntryHeader> headers) {
        try {
            (void)planSafeExtraction(headers);
        } catch (const ArtifactRefused &e) {
            return e.detail();
        }
        return u"(accepted)"_s;
    };
    // 1,048,576 / 10,000 is 104.86, shown as 104.9 and over the cap.
    EXPECT_EQ(refusal({{"big.bin", Type::file, 1 << 20, 10'000}}),
        u"big.bin: compression ratio 104.9x exceeds the 100x cap (possible decompression bomb)"_s);
    // 1,048,576 / 10,486 is about 99.998, just under the cap.
    EXPECT_EQ(refusal({{"big.bin", Type::file, 1 << 20, 10'486}}), u"(accepted)"_s);
    EXPECT_EQ(refusal({{"even.bin", Type::file, 100'000, 1'000}}), u"(accepted)"_s); // 100.0 is allowed
    // The sizes add up to exactly the cap, which is allowed. A packed size of -1 means there is no
    // figure to form a ratio from, so only the total is checked.
    EXPECT_EQ(
        refusal({{"a", Type::file, kExtractionCapBytes - 1, -1}, {"b", Type::file, 1, -1}}), u"(accepted)"_s);
    // One byte more than the cap in total. The entry that crosses the line is named, not the large
    // one before it.
    EXPECT_EQ(refusal({{"a", Type::file, kExtractionCapBytes, -1}, {"b", Type::file, 1, -1}}),
        u"b: total extracted size would exceed the 2147483648-byte cap (possible decompression bomb)"_s);
    // A negative size would lower the running total and make room for later entries, so it is
    // refused outright.
    EXPECT_EQ(refusal({{"a", Type::file, -1, -1}}), u"a: negative declared size"_s);
    EXPECT_EQ(refusal({{"./", Type::directory, 0, -1}, {"./a/./b", Type::file, 1, -1}}), u"(accepted)"_s);
    // The dot segments vanish from the planned path, while the declared size of 3 is carried over.
    EXPECT_EQ(
        planSafeExtraction({{"./a/./b", Type::file, 3, -1}}).front(), (PlannedEntry {u"a/b"_s, false, 3}));
}

TEST_F(UpdateExtract, ACancelStopsBetweenEntriesAndKeepsTheOldTree)
{
    const QString path = archive(u"c.tar.gz"_s, {file("a"), file("b")});
    // The flag is already set when the call begins, so the job must give up before it swaps in a
    // new tree.
    const auto cancelled = std::make_shared<std::atomic_bool>(true);
    const QMap<QString, QString> before = treeOf(m_root.path());
    EXPECT_THROW(await(verifyAndExtractArtifact(path, ready(u"1.0"_s), sha256Of(path), cancelled)),
        JobCancelledFailure);
    EXPECT_EQ(treeOf(m_root.path()), before);
    // No cancel flag this time; the digest does not match, so nothing is unpacked. The snapshot
    // covers the staging directory too, which shows that this function leaves the archive itself
    // in place.
    EXPECT_THROW(
        await(verifyAndExtractArtifact(path, ready(u"1.0"_s), QString(64, u'0'))), ArtifactHashMismatch);
    EXPECT_EQ(treeOf(m_root.path()), before);
}

} // namespace
} // namespace tl::update
