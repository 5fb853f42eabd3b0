// The attachments folder's files: free names on copy-in, safe names, where
// downloads go and how they are written, and the sweep of part files.
#include "tl_document/attachment_service.h"

#include "tl_core/time/clock.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tl;
using namespace tl::document;
using test_support::resultOf;
using test_support::spinUntil;

namespace {

// Runs the attachment service against real files in temporary directories. The fixture gives the
// service a document path inside one directory and keeps the files to be copied in another, so a
// copy never starts from its own target folder. Copies go through one shared queue and finish
// later, so a test waits until the task is ready before it reads the name that was given.
// Deleting, writing a download and sweeping have their effect by the time the call returns, and
// the tests look at the disk straight after.
class AttachmentFilesTest : public ::testing::Test {
protected:
    // Makes the parent folders first, so a test can plant a file in a folder the service has not
    // created yet. An existing file is truncated. The bytes are flushed when the local file object
    // closes on return, so the service sees the whole content.
    QString write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // Waits for the task before taking its result, so two calls in a row run strictly one after
    // the other and the second finds the first one's file in place.
    QString copyIn(const QString &source)
    {
        auto task = service.copyIn(copies, source);
        EXPECT_TRUE(spinUntil([&] { return task.isReady(); }));
        return resultOf(task);
    }
    // The id must be one the service accepts, such as "b1"; a refused id yields an empty optional,
    // which must not be dereferenced.
    QString blob(const QString &id) const { return *service.syncedDirectory(id); }

    // The directories are declared before the service because its initializer reads the path of
    // the first one. Destruction runs in reverse, so the service and the queue are gone before the
    // folders are removed.
    QTemporaryDir dir;
    QTemporaryDir outside;
    AttachmentCopyQueue copies;
    AttachmentService service {QDir(dir.path()).filePath(QStringLiteral("Budget.tldb"))};
    SystemClock clock;
};

TEST_F(AttachmentFilesTest, CopyInNeverOverwritesAnotherFile)
{
    const QString scan = write(QDir(outside.path()).filePath(QStringLiteral("scan.pdf")), "pdf");
    const QString readme = write(QDir(outside.path()).filePath(QStringLiteral("README")), "text");
    // The number goes before the extension, and at the end when there is none: the second
    // "scan.pdf" becomes "scan (1).pdf", the second "README" becomes "README (1)".
    EXPECT_EQ(copyIn(scan), QStringLiteral("scan.pdf"));
    EXPECT_EQ(copyIn(scan), QStringLiteral("scan (1).pdf"));
    EXPECT_EQ(copyIn(scan), QStringLiteral("scan (2).pdf"));
    EXPECT_EQ(copyIn(readme), QStringLiteral("README"));
    EXPECT_EQ(copyIn(readme), QStringLiteral("README (1)"));

    // Started together, from two service objects of the same folder.
    AttachmentService other(QDir(dir.path()).filePath(QStringLiteral("Other.tldb")));
    // Both copies are queued before either is waited for, so they compete for the same next free
    // name. Which one gets it is left open; the names just have to differ.
    auto a = service.copyIn(copies, scan);
    auto b = other.copyIn(copies, scan);
    ASSERT_TRUE(spinUntil([&] { return a.isReady() && b.isReady(); }));
    EXPECT_NE(resultOf(a), resultOf(b));
    // The three bytes are the text "pdf" written above. A missing file gives no value instead of
    // 0, which keeps it apart from an empty file.
    EXPECT_EQ(service.storedLength(QStringLiteral("scan (1).pdf")), 3);
    EXPECT_EQ(service.storedLength(QStringLiteral("missing.pdf")), std::nullopt);
}

TEST_F(AttachmentFilesTest, DeleteTouchesOnlyPlainNamesInsideTheFolder)
{
    // This file sits beside the attachments folder, one level up, so "../keep.txt" would reach it
    // if the name were simply joined to the folder.
    const QString victim = write(QDir(dir.path()).filePath(QStringLiteral("keep.txt")), "x");
    const QString inside = write(service.directory().filePath(QStringLiteral("r.pdf")), "x");
    for (const QString &name : {QStringLiteral("../keep.txt"), victim, QStringLiteral(".."), QString()})
        service.deleteFile(name);
    EXPECT_TRUE(QFile::exists(victim));
    // Shows that deletion does work for a plain name; without this, a method that did nothing
    // would pass the checks above.
    service.deleteFile(QStringLiteral("r.pdf"));
    EXPECT_FALSE(QFile::exists(inside));
}

TEST_F(AttachmentFilesTest, PlainNamesRefuseWhatNoFileSystemShouldSee)
{
    // The pairs sit close to the limits: 200 characters pass and 201 fail. "console.txt" passes
    // because a reserved device name must match the whole part before the dot, while "COM1.txt"
    // shows that an extension does not rescue one and that letter case is ignored.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("receipt.pdf"), true},
        {QStringLiteral("console.txt"), true},
        {QString(200, QLatin1Char('a')), true},
        {QString(201, QLatin1Char('a')), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("what?.jpeg"), false},
        {QStringLiteral("tab\there"), false},
        {QStringLiteral("ends."), false},
        {QStringLiteral("ends "), false},
        {QStringLiteral("nul"), false},
        {QStringLiteral("COM1.txt"), false},
        {QStringLiteral("lpt9.pdf"), false},
    };
    for (const auto &[name, plain] : cases)
        EXPECT_EQ(AttachmentService::isPlainFileName(name), plain) << name.toStdString();
}

TEST_F(AttachmentFilesTest, DownloadTargetsStayInsideTheBlobFolder)
{
    const QString folder = blob(QStringLiteral("b1"));
    // The last component after either kind of slash is taken and trimmed. If that is not a plain
    // name, "attachment" replaces it and a short extension is kept: "what?.jpeg" gives
    // "attachment.jpeg", while the thirteen letters of "extensionlong" are dropped.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("receipt.pdf"), QStringLiteral("receipt.pdf")},
        {QStringLiteral("..\\..\\..\\evil.exe"), QStringLiteral("evil.exe")},
        {QStringLiteral("../../x/  photo.png "), QStringLiteral("photo.png")},
        {QStringLiteral("con.txt"), QStringLiteral("attachment.txt")},
        {QStringLiteral("what?.jpeg"), QStringLiteral("attachment.jpeg")},
        {QStringLiteral("bad|name.extensionlong"), QStringLiteral("attachment")},
        {QStringLiteral(".."), QStringLiteral("attachment")},
    };
    for (const auto &[recorded, name] : cases) {
        const auto target = service.syncedTargetFor(QStringLiteral("b1"), recorded);
        ASSERT_TRUE(target) << recorded.toStdString();
        EXPECT_EQ(*target, QDir(folder).filePath(*name)) << recorded.toStdString();
    }
    // Here the id is at fault, not the name: a dot in it, or a length of 129, gives no folder and
    // so no target.
    EXPECT_EQ(service.syncedTargetFor(QStringLiteral("b.1"), QStringLiteral("a.pdf")), std::nullopt);
    EXPECT_EQ(service.syncedDirectory(QString(129, QLatin1Char('a'))), std::nullopt);
}

TEST_F(AttachmentFilesTest, DownloadsAreWrittenWholeAndPartFilesAreNeverTaken)
{
    const QString target = QDir(blob(QStringLiteral("b2"))).filePath(QStringLiteral("r.pdf"));
    service.writeSyncedAtomic(target, "12345", clock);
    EXPECT_EQ(service.syncedFileFor(QStringLiteral("b2"), 5), target);
    // The planted part file has the same five bytes as the finished one, so size alone cannot tell
    // them apart and the name has to rule it out.
    write(target + QStringLiteral(".0000000000000001.part"), "12345");
    EXPECT_EQ(service.syncedFileFor(QStringLiteral("b2"), 5), target);
    EXPECT_EQ(service.syncedFileFor(QStringLiteral("b2"), 4), std::nullopt);
    EXPECT_EQ(QDir(blob(QStringLiteral("b2"))).entryList(QDir::Files).size(), 2)
        << "no part file of its own left";

    // This path is in the attachments folder but not in a blob's folder, so the write is refused
    // before a file appears.
    const QString escaping = service.directory().filePath(QStringLiteral("r.pdf"));
    EXPECT_THROW(service.writeSyncedAtomic(escaping, "x", clock), std::invalid_argument);
    EXPECT_FALSE(QFile::exists(escaping));
}

TEST_F(AttachmentFilesTest, TheSweepTakesOnlyPartFilesOlderThanTenMinutes)
{
    const QString folder = blob(QStringLiteral("b3"));
    const QString old = write(QDir(folder).filePath(QStringLiteral("a.pdf.0000000000000001.part")), "x");
    const QString young = write(QDir(folder).filePath(QStringLiteral("b.pdf.0000000000000002.part")), "x");
    const QString finished = write(QDir(folder).filePath(QStringLiteral("c.pdf")), "x");
    const QDateTime now = clock.now();
    // 601 and 599 seconds lie on either side of the ten minutes, with one second to spare for the
    // time that passes before the sweep reads the clock. The finished file is far older, which
    // proves that age alone does not condemn a file.
    for (const auto &[path, age] :
        {std::pair {old, 601}, std::pair {young, 599}, std::pair {finished, 5000}}) {
        QFile f(path);
        // ReadWrite keeps the content, and the file has to be open for its time to be set.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(now.addSecs(-age), QFileDevice::FileModificationTime));
    }
    service.sweepPartFiles(clock);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(young));
    EXPECT_TRUE(QFile::exists(finished));
}

} // namespace
