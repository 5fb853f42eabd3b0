/*
 * Provides two live values for the open document: the attachments of a given transaction, and the
 * doctor service. Both start from the current database cell, so with no database there is no
 * attachment watch and the doctor is a null pointer. The doctor also depends on the number marks
 * and on the manager's current session.
 */
#include "tl_document/document_cells.h"

#include "tl_document/attachment_service.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_schema/table_registry.h"
#include "tl_store/attachment_store.h"

namespace tl::document {

// The lambdas keep references to the database and marks cells, and the manager is held by
// reference, so all three must outlive this object.
DocumentCells::DocumentCells(DocumentManager &manager, Cell<DocumentDatabase *> &database,
    Cell<NumberMarks> &marks, AttachmentOpener opener, OriginalsReader originalsOf)
    : m_manager(manager)
    , m_attachments(
          [&database](const std::int64_t &transactionId) {
              // The first function picks the database, the second subscribes to it for this one
              // transaction id.
              return std::make_unique<AttachmentsCell>([&database] { return database.value(); },
                  [transactionId](
                      DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
                      if (!db)
                          return nullptr;
                      // Names the table the query reads, so the watch is tied to attachment rows;
                      // a query over further tables would have to list them here.
                      return db->watch<QList<db::TransactionAttachment>>(
                          {&db::TableRegistry::transactionAttachments},
                          [transactionId](db::AppDatabase &d) {
                              return db::AttachmentStore(d).attachmentsForTransaction(transactionId);
                          },
                          std::move(deliver));
                  });
          },
          Disposal::whenUnread)
    , m_open(std::move(opener))
    , m_originalsOf(std::move(originalsOf))
    , m_doctor(
          [&database, &marks] {
              // Reads both cells in one step, so the builder gets a database and marks that belong
              // together.
              return DoctorSource {database.value(), marks.value()};
          },
          [this](DoctorSource source) { return buildDoctor(std::move(source)); })
{
}

DocumentCells::~DocumentCells() = default;

CellFamily<std::int64_t, AttachmentsCell>::Handle DocumentCells::attachmentsForTransaction(
    std::int64_t transactionId)
{
    return m_attachments.get(transactionId);
}

// Takes the source by value, since a coroutine must own what it uses. Callers have to expect a
// null service.
QCoro::Task<std::shared_ptr<DoctorService>> DocumentCells::buildDoctor(DoctorSource source)
{
    // Held in a local so that the check, the service and its backup callback all refer to the same
    // session, even if the manager moves on to another.
    const std::shared_ptr<DocumentSession> session = m_manager.current().session;
    if (!source.database || !session)
        co_return std::shared_ptr<DoctorService>();
    // Repairs take the manager's backup of this session's file first.
    co_return std::make_shared<DoctorService>(session, m_manager.attachmentService(), source.marks,
        DoctorService::Services {
            .originalsOf = m_originalsOf, .snapshotBeforeRepair = m_manager.repairSnapshotFor(session)});
}

} // namespace tl::document
