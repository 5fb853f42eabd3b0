#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/money/money.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tl {
class DocumentDatabase;
}

namespace tl::db {
struct TransactionAttachment;
}

namespace tl::document {

class DoctorService;
class DocumentManager;
struct OriginalSchedule;

// Opens a file of the attachments folder with the program the system gives
// it; false when it was refused or did not open.
using AttachmentOpener = std::function<QCoro::Task<bool>(QString path)>;
// The bills of a kept import payload, as the doctor's finders compare them.
using OriginalsReader = std::function<QList<OriginalSchedule>(const QString &payload)>;

// What the doctor of the open document is built from.
struct DoctorSource {
    DocumentDatabase *database = nullptr;
    NumberMarks marks;
    friend bool operator==(const DoctorSource &, const DoctorSource &) = default;
};

using AttachmentsCell = SequenceCell<QList<db::TransactionAttachment>, DocumentDatabase *>;

// The app-wide cells over the open document that need the document layer:
// the attachments of one transaction, the attachment opener and the doctor.
// They follow the state's open database, so they are rebuilt when another
// document opens. UI thread; the manager and the cells it reads outlive it.
class DocumentCells {
public:
    // `originalsOf` reads the bills of a kept import payload for the
    // doctor's finders; none: they find nothing.
    DocumentCells(DocumentManager &manager, Cell<DocumentDatabase *> &database, Cell<NumberMarks> &marks,
        AttachmentOpener opener, OriginalsReader originalsOf = {});
    ~DocumentCells();
    DocumentCells(const DocumentCells &) = delete;
    DocumentCells &operator=(const DocumentCells &) = delete;

    // The live attachment rows of the transaction, oldest first, watched;
    // the member lives while its handle does.
    [[nodiscard]] CellFamily<std::int64_t, AttachmentsCell>::Handle attachmentsForTransaction(
        std::int64_t transactionId);
    [[nodiscard]] Cell<AttachmentOpener> &attachmentOpen() { return m_open; }
    // The doctor of the open document, over its attachments folder and the
    // number marks in force; null while no document is open. Built again
    // when the document or the marks change.
    [[nodiscard]] AsyncCell<std::shared_ptr<DoctorService>, DoctorSource> &doctorService()
    {
        return m_doctor;
    }

private:
    QCoro::Task<std::shared_ptr<DoctorService>> buildDoctor(DoctorSource source);

    DocumentManager &m_manager;
    CellFamily<std::int64_t, AttachmentsCell> m_attachments;
    SettableCell<AttachmentOpener> m_open;
    OriginalsReader m_originalsOf;
    AsyncCell<std::shared_ptr<DoctorService>, DoctorSource> m_doctor;
};

} // namespace tl::document
