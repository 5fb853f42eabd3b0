// The attachments folder beside a document and the one place that turns a
// stored name into a path.
#include "tl_document/attachment_service.h"

#include <gtest/gtest.h>

using namespace tl::document;

// Pins how a document path and a stored name become an absolute path, which names are refused, and
// which MIME type an extension gives. The paths under /docs are not created here, so the results
// rest on the text of the paths.
TEST(AttachmentService, DocumentsInOneFolderShareItsAttachmentsFolder)
{
    const AttachmentService a(QStringLiteral("/docs/A.tldb"));
    const AttachmentService b(QStringLiteral("/docs/B.tldb"));
    EXPECT_EQ(a.directory().path(), QStringLiteral("/docs/attachments"));
    EXPECT_EQ(a.directory(), b.directory());
    EXPECT_EQ(a.absolutePath(QStringLiteral("scan 1.pdf")), QStringLiteral("/docs/attachments/scan 1.pdf"));
}

TEST(AttachmentService, StoredNamesThatLeaveTheFolderAreRefused)
{
    const AttachmentService service(QStringLiteral("/docs/A.tldb"));
    // Backslashes are refused on every platform, including those where they are ordinary
    // characters in a file name.
    for (const char *bad : {"", ".", "..", "../A.tldb", "sub/x.png", "..\\x.png", "/etc/passwd", "a\\b"})
        EXPECT_THROW((void)service.absolutePath(QString::fromLatin1(bad)), AttachmentNameFailure) << bad;
    // The name is joined from pieces because a conversion from a C string would stop at the null
    // character.
    EXPECT_THROW((void)service.absolutePath(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")),
        AttachmentNameFailure);
    // Dots are harmless inside a longer name; it is "." and ".." as whole names that are refused.
    for (const char *good : {"receipt.pdf", "..hidden", "a..b.png", ".synced-not"})
        EXPECT_TRUE(service.isSafeStoredPath(QString::fromLatin1(good))) << good;
}

TEST(AttachmentService, MimeTypesByExtension)
{
    // Letter case and leading folders make no difference, and an extension outside the known ones
    // gives an empty string, not a generic type.
    const std::pair<const char *, const char *> cases[] = {{"Scan.PDF", "application/pdf"},
        {"a.jpeg", "image/jpeg"}, {"a.JPG", "image/jpeg"}, {"x/y.png", "image/png"}, {"a.gif", "image/gif"},
        {"a.webp", "image/webp"}, {"scan.tiff", ""}, {"noextension", ""}};
    for (const auto &[name, mime] : cases)
        EXPECT_EQ(AttachmentService::guessMimeType(QString::fromLatin1(name)), QString::fromLatin1(mime))
            << name;
}
