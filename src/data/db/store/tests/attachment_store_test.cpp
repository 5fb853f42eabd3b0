// Attachment rows, their added-here markers and the stored-path test.
#include "entity_fixture.h"

#include "tl_store/attachment_store.h"

#include <stdexcept>

using namespace tl::db;

namespace {

// Each test gets its own store and one transaction to hang attachments on. Rows come either from
// the store, which checks the path and writes a marker, or from row(), which does neither.
class AttachmentStoreTest : public EntityFixture {
protected:
    // Inserts directly, so unsafe paths get in and no marker is written. Extra columns and values
    // must be given in matching order. Values are pasted into the SQL text, so a path must not
    // contain a single quote.
    std::int64_t row(
        const QString &storedPath, const QString &extraColumns = {}, const QString &extraValues = {})
    {
        return insert(
            QStringLiteral("INSERT INTO transaction_attachments (transaction_id, file_name, stored_path, "
                           "uid%1) VALUES (%2, 'f', '%3', lower(hex(randomblob(16)))%4)")
                .arg(extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns)
                .arg(tx)
                .arg(storedPath, extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues));
    }
    // The baseline's own setting shares this prefix and is counted too.
    std::int64_t markers()
    {
        return count(QStringLiteral("settings WHERE key LIKE 'attachment.addedHere.%'"));
    }

    AttachmentStore attachments {db};
    // Created while the test object is constructed, before SetUp, so the base class must already
    // offer a usable database.
    std::int64_t tx = transactionRow(account(QStringLiteral("A")));
};

TEST(StoredPathTest, OnlyBareNamesInsideTheFolderPass)
{
    // Dots are fine as long as the name is not just "." or "..".
    for (const char *safe : {"receipt.pdf", "a b (1).png", "..hidden", "x..y"})
        EXPECT_TRUE(isSafeStoredPath(QString::fromLatin1(safe))) << safe;
    // Backslashes and colons are refused on every platform; "C:x.pdf" has no separator but still
    // names a drive.
    for (const char *unsafe : {"", ".", "..", "../x.pdf", "sub/x.pdf", "..\\x.pdf", "/etc/passwd",
             "C:\\x.pdf", "C:x.pdf", "\\\\host\\share\\x"})
        EXPECT_FALSE(isSafeStoredPath(QString::fromLatin1(unsafe))) << unsafe;
    // The null character is added as a QChar because a plain C string would end there.
    EXPECT_FALSE(isSafeStoredPath(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

TEST_F(AttachmentStoreTest, AddWritesOneMarkerAndDeleteKeepsThePath)
{
    const std::int64_t id = attachments.addAttachment(
        QStringLiteral("Receipt.pdf"), QStringLiteral("application/pdf"), QStringLiteral("receipt.pdf"), tx);
    const QString uid
        = *textOf(QStringLiteral("SELECT uid FROM transaction_attachments WHERE id = %1").arg(id));
    EXPECT_EQ(markers(), 1);
    EXPECT_TRUE(attachments.attachmentWasAddedHere(uid));
    EXPECT_FALSE(attachments.attachmentWasAddedHere(std::nullopt));
    EXPECT_GT(
        intOf(QStringLiteral("SELECT updated_at FROM transaction_attachments WHERE id = %1").arg(id)), 100);
    EXPECT_EQ(attachments.attachmentsForTransaction(tx).size(), 1);

    attachments.deleteAttachment(id);
    EXPECT_TRUE(attachments.attachmentsForTransaction(tx).isEmpty());
    // Deleting hides the attachment from its transaction, yet its path can still be read by id; an
    // unknown id gives nullopt.
    EXPECT_EQ(attachments.attachmentStoredPath(id), QStringLiteral("receipt.pdf"));
    EXPECT_EQ(attachments.attachmentStoredPath(999), std::nullopt);
    EXPECT_THROW((void)attachments.addAttachment(QStringLiteral("x"), {}, QStringLiteral("../x"), tx),
        std::invalid_argument);
}

// The path is checked on reading as well as on adding. A row with an unsafe path answers nullopt,
// just as a missing row does.
TEST_F(AttachmentStoreTest, AStoredPathFromElsewhereNeverLeavesTheFolder)
{
    // Rows arrive from other devices with whatever stored_path they carry.
    for (const QString &path : {QStringLiteral("../../outside.pdf"), QStringLiteral("C:\\\\Windows\\\\x"),
             QStringLiteral("/abs/x.pdf")})
        EXPECT_EQ(attachments.attachmentStoredPath(row(path)), std::nullopt) << path.toStdString();
}

TEST_F(AttachmentStoreTest, TheBaselineMarksLocalOnlyAttachmentsOnce)
{
    const std::int64_t local = row(QStringLiteral("a.pdf"));
    // These three must get no marker: one has a blob_id, one is deleted and one has an unsafe
    // path.
    row(QStringLiteral("b.pdf"), QStringLiteral("blob_id"), QStringLiteral("'blob'"));
    row(QStringLiteral("c.pdf"), QStringLiteral("deleted_at"), QStringLiteral("5"));
    row(QStringLiteral("../d.pdf"));
    attachments.takeAttachmentAddedHereBaseline();
    EXPECT_EQ(markers(), 1 + 1); // the marker and the baseline
    EXPECT_TRUE(attachments.attachmentWasAddedHere(
        textOf(QStringLiteral("SELECT uid FROM transaction_attachments WHERE id = %1").arg(local))));

    // Added after the baseline, this row stays unmarked: the second call finds the baseline taken
    // and the count remains 2.
    row(QStringLiteral("e.pdf"));
    attachments.takeAttachmentAddedHereBaseline();
    EXPECT_EQ(markers(), 2);
}

} // namespace
