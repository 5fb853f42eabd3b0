// The state cells over the open document that the document layer builds:
// the watched attachments of a transaction and the doctor, both following
// the open document and the number marks.
#include "manager_fixture.h"

#include "tl_document/doctor_service.h"
#include "tl_document/document_cells.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"

#include "tl_document/document_database.h"
#include "tl_store/attachment_store.h"

using namespace tl;
using namespace tl::document;
using namespace tl::document::fixtures;

namespace {

// Checks that values built over the open document stay current when its rows, the number marks or
// the open document itself change. The fixture opens a document with one account and two
// transactions, and the cells ask the manager for the open database, so they move along when the
// document is closed. Changes arrive with a delay, so the tests spin until the expected state
// appears.
class DocumentCellsTest : public ManagerTest {
protected:
    // Member initialisers run before this body, so the cells already exist over the home database
    // and have to follow the switch to this document.
    DocumentCellsTest()
    {
        createDocument(doc,
            {QStringLiteral("INSERT INTO accounts (name) VALUES ('A')"),
                QStringLiteral("INSERT INTO transactions (account_id, date, type, amount) VALUES (1, "
                               "1741168800, 2, '1')"),
                QStringLiteral("INSERT INTO transactions (account_id, date, type, amount) VALUES (1, "
                               "1741168800, 2, '2')")});
        await(manager->openDocument(doc));
    }

    // Returns a shared pointer, which keeps the service alive after the copied value is gone. Null
    // means that no doctor was there.
    std::shared_ptr<DoctorService> readyDoctor()
    {
        EXPECT_TRUE(
            test_support::spinUntil([&] { return cells.doctorService().value().hasData(); }, patience()));
        // The value is a copy: read the service out of it while it lives.
        const auto value = cells.doctorService().value();
        const auto *doctor = value.dataOrNull();
        return doctor ? *doctor : nullptr;
    }

    const QString doc = file(QStringLiteral("Budget.tldb"));
    // Asks the manager anew at each evaluation, since the open database changes. It stands before
    // cells, whose initialiser uses both it and marks.
    ValueCell<DocumentDatabase *> database {[this] { return manager->openDatabase().value(); }};
    SettableCell<NumberMarks> marks;
    DocumentCells cells {*manager, database, marks, [](QString) -> QCoro::Task<bool> { co_return true; }};
};

TEST_F(DocumentCellsTest, ATransactionsAttachmentsAreWatchedInTheOpenDocument)
{
    auto first = cells.attachmentsForTransaction(1);
    auto second = cells.attachmentsForTransaction(2);
    // Treats a list that is not loaded yet as empty, so the waits also test item() to tell the two
    // apart.
    const auto rows
        = [](auto &handle) { return handle->item().value_or(QList<db::TransactionAttachment> {}); };
    ASSERT_TRUE(test_support::spinUntil([&] { return first->item() && second->item(); }, patience()));
    EXPECT_TRUE(rows(first).isEmpty());

    await(manager->current().session->run([](db::AppDatabase &d) {
        // The last argument is the transaction, so the row may show up in the first handle and not
        // in the second.
        db::AttachmentStore(d).addAttachment(QStringLiteral("receipt.pdf"), QStringLiteral("application/pdf"),
            QStringLiteral("receipt.pdf"), 1);
    }));
    ASSERT_TRUE(test_support::spinUntil([&] { return rows(first).size() == 1; }, patience()));
    EXPECT_EQ(rows(first).front().fileName, QStringLiteral("receipt.pdf"));
    EXPECT_TRUE(rows(second).isEmpty()) << "only the transaction's own rows";

    // Another document: its own rows, none here.
    await(manager->closeDocument());
    // The handle is kept across the switch. Its transaction 1 is now looked up in the home
    // document, which has no attachments.
    ASSERT_TRUE(test_support::spinUntil([&] { return first->item() && rows(first).isEmpty(); }, patience()));
}

TEST_F(DocumentCellsTest, TheDoctorFollowsTheOpenDocumentAndTheMarks)
{
    const std::shared_ptr<DoctorService> doctor = readyDoctor();
    ASSERT_NE(doctor, nullptr);
    EXPECT_EQ(&doctor->session(), manager->current().session.get());
    EXPECT_EQ(doctor->attachments().documentPath(), doc);
    EXPECT_EQ(doctor->marks(), NumberMarks {});

    const NumberMarks european {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    marks.set(european);
    // The service is fetched again after the change, as the marks are checked on the one the cell
    // now delivers.
    const std::shared_ptr<DoctorService> remarked = readyDoctor();
    ASSERT_NE(remarked, nullptr);
    EXPECT_EQ(remarked->marks(), european);

    await(manager->closeDocument());
    // Right after the close the cell may still hold the doctor of the old document, so having data
    // is not enough; its session must be the current one.
    ASSERT_TRUE(test_support::spinUntil(
        [&] {
            const auto value = cells.doctorService().value();
            const auto *d = value.dataOrNull();
            return d && *d && &(*d)->session() == manager->current().session.get();
        },
        patience()));
    EXPECT_EQ((*cells.doctorService().value().dataOrNull())->attachments().documentPath(), home());
}

} // namespace
