// Reading the recent-documents file: the older plain-path form, lenient
// fields, and files that read as an empty list.
#include "tl_document/recent_documents.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tl::document;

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
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, QStringLiteral("Home"));
    EXPECT_FALSE(entries[0].hasOpenedTime());
    EXPECT_EQ(entries[1].name, QStringLiteral("Budget"));
    EXPECT_EQ(entries[1].accounts, 3);
    EXPECT_EQ(entries[1].transactions, std::nullopt);
    EXPECT_EQ(entries[1].documentUid, QStringLiteral("u1"));
    EXPECT_EQ(entries[1].lastOpened, QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::LocalTime));
    EXPECT_EQ(entries[2].name, QStringLiteral("Named"));
    EXPECT_FALSE(entries[2].hasOpenedTime());
}

TEST(RecentDocuments, FilesThatReadAsEmpty)
{
    for (const char *text :
        {"", "not json", R"({"path": "/d/A.tldb"})", R"(["/d/A.tldb", {"path": "/d/B.tldb", "name": 5}])",
            R"([{"path": "/d/B.tldb", "accounts": "3"}])"})
        EXPECT_TRUE(decodeRecents(text).isEmpty()) << text;
    EXPECT_TRUE(readRecentDocuments(QStringLiteral("/nonexistent/recent_documents.json")).isEmpty());
}

TEST(RecentDocuments, WritesOptionalFieldsOnlyWhenSet)
{
    DocumentMeta meta {QStringLiteral("/d/A.tldb"), QStringLiteral("A"),
        QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::LocalTime), 2, std::nullopt, std::nullopt};
    const QJsonObject json = meta.toJson();
    EXPECT_EQ(json.keys(),
        (QStringList {QStringLiteral("accounts"), QStringLiteral("lastOpened"), QStringLiteral("name"),
            QStringLiteral("path")}));
    EXPECT_EQ(json.value(QStringLiteral("lastOpened")).toString(), QStringLiteral("2024-01-02T03:04:05.006"));
    EXPECT_EQ(DocumentMeta::fromEntry(json), meta);
}
