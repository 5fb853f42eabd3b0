// Every failure the application raises, as a screen meets it: through the
// base, with a detail for the log and a message the table words.
#include "tl_app_services/secret_clipboard.h"
#include "tl_core/async/async.h"
#include "tl_core/async/resilience.h"
#include "tl_secrets/password_bytes.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"
#include "tl_crypto_local/encryption_state_failure.h"
#include "tl_crypto_local/tl_keys_container.h"
#include "tl_data_services/base_currency.h"
#include "tl_data_services/mileage_repository.h"
#include "tl_data_services/payee_tidy_service.h"
#include "tl_document/archive.h"
#include "tl_document/attachment_service.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_open.h"
#include "tl_l10n/app_localizations.h"
#include "tl_schema/table.h"
#include "tl_sql/sql_failure.h"
#include "tl_core/io/atomic_write.h"
#include "tl_store/currency_store.h"
#include "tl_store/open_failure.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <gtest/gtest.h>

// A namespace of its own keeps the using-directives out of the files batched
// with this one.
namespace tl::failure_messages {
namespace {

using namespace tl::db;
using namespace tl::document;

// One failure of each type, made as its throw sites make it.
template<typename F> F sample();

// Defines sample<Type>() to return a Type built from the remaining arguments. With none given, as
// for AbandonedFailure, the body becomes return Type(). The type may be qualified, as
// crypto::KeyUnwrapFailure is, because it serves only as a return type, a template argument and a
// constructor call. A type without such a line has just the declaration above and cannot be linked
// once the test uses it.
#define TL_SAMPLE(Type, ...)                                                                                 \
    template<> Type sample<Type>()                                                                           \
    {                                                                                                        \
        return Type(__VA_ARGS__);                                                                            \
    }
// The sample texts are chosen by the caller and partly serve as bait for the checks below.
// IntegrityFailure gets a text with braces, and the document failures get paths under /docs/, so a
// sentence that repeated them would fail the check for braces or the one for /docs/.
TL_SAMPLE(OfflineFailure, QStringLiteral("host not found"))
TL_SAMPLE(TlsFailure, QStringLiteral("handshake failed"))
TL_SAMPLE(ConnectionFailure, QStringLiteral("connection refused"))
TL_SAMPLE(ClientFailure, QStringLiteral("answer not read"))
TL_SAMPLE(TimeoutFailure, QStringLiteral("30 s"))
TL_SAMPLE(FilePermissionFailure, QStringLiteral("folder not writable"))
TL_SAMPLE(FormatFailure, msg::failureNotADecimal(), QStringLiteral("\"12..\" is not a decimal"))
TL_SAMPLE(EmptyPasswordFailure)
TL_SAMPLE(UnpairedSurrogatePasswordFailure)
TL_SAMPLE(PasswordTooLongFailure, 2000)
TL_SAMPLE(AbandonedFailure)
TL_SAMPLE(ClassifiedFailure, FailureReason::conflict, QStringLiteral("HTTP 409"))
TL_SAMPLE(SqlFailure, 2067, QStringLiteral("UNIQUE constraint failed"))
TL_SAMPLE(IntegrityFailure, QStringLiteral("{id: 1}"), IntegrityReport {})
TL_SAMPLE(StoreStateFailure, msg::storeRowMissing(), QStringLiteral("account 7 not found"))
TL_SAMPLE(DocumentOpenFailure, OpenRefusal::wrongKey, QStringLiteral("SQLite 26"))
TL_SAMPLE(CustomCurrencyFailure, CustomCurrencyProblem::taken, QStringLiteral("ABC"))
TL_SAMPLE(ScheduleLinesHeldFailure, ScheduleLinesIssue::doNotTotal)
TL_SAMPLE(ScheduleAlreadyEnteredFailure)
TL_SAMPLE(ScheduleChangedFailure)
TL_SAMPLE(ScheduleFormulaFailure, AmountExpressionFault::badDate, QStringLiteral("x"))
TL_SAMPLE(ArchivedTransactionRestoreRefusedFailure, 12)
TL_SAMPLE(TradeCashEntryDeleteRefusedFailure, 12)
TL_SAMPLE(PayeeTidyUndoError, PayeeTidyUndoProblem::payeeDeleted, QStringLiteral("payee 4 is gone"))
TL_SAMPLE(FixedRecordMalformed, QStringLiteral("payload"))
TL_SAMPLE(MileageFailure, MileageProblem::tripNotFound, QStringLiteral("trip 3"))
TL_SAMPLE(crypto::EncryptionStateFailure, msg::documentEncryptAlready(), QStringLiteral("container present"))
TL_SAMPLE(crypto::TlKeysException, QStringLiteral("bad magic"))
TL_SAMPLE(crypto::TlKeysVersionException, 9)
TL_SAMPLE(crypto::KeyUnwrapFailure)
TL_SAMPLE(FileWriteFailure, QStringLiteral("rename failed"))
TL_SAMPLE(SecretClipboardFailure)
TL_SAMPLE(RepairBackupFailure)
TL_SAMPLE(ArchiveFailure, QStringLiteral("disk full"))
TL_SAMPLE(ArchiveInvariantViolatedFailure, QStringLiteral("account 2"))
TL_SAMPLE(DocumentIsOpenFailure, QStringLiteral("/docs/a.tldb"))
TL_SAMPLE(BackupRestoreRefusedFailure, QStringLiteral("/docs/a.bak"))
TL_SAMPLE(DocumentLockedFailure, QStringLiteral("/docs/a.tldb"), QStringLiteral("desk-7"), false)
TL_SAMPLE(AttachmentNameFailure, QStringLiteral("../x.pdf"))
TL_SAMPLE(DocumentMissingFailure, QStringLiteral("/docs/a.tldb"))
TL_SAMPLE(DocumentRequiresPasswordFailure, QStringLiteral("/docs/a.tldb"))
TL_SAMPLE(DocumentCorruptFailure, QStringLiteral("/docs/a.tldb"))
#undef TL_SAMPLE

template<typename F> class EveryFailure : public ::testing::Test { };

using FailureTypes = ::testing::Types<OfflineFailure, TlsFailure, ConnectionFailure, ClientFailure,
    TimeoutFailure, FilePermissionFailure, FormatFailure, EmptyPasswordFailure,
    UnpairedSurrogatePasswordFailure, PasswordTooLongFailure, AbandonedFailure, ClassifiedFailure, SqlFailure,
    IntegrityFailure, StoreStateFailure, DocumentOpenFailure, CustomCurrencyFailure, ScheduleLinesHeldFailure,
    ScheduleAlreadyEnteredFailure, ScheduleChangedFailure, ScheduleFormulaFailure,
    ArchivedTransactionRestoreRefusedFailure, TradeCashEntryDeleteRefusedFailure, PayeeTidyUndoError,
    FixedRecordMalformed, MileageFailure, crypto::EncryptionStateFailure, crypto::TlKeysException,
    crypto::TlKeysVersionException, crypto::KeyUnwrapFailure, FileWriteFailure, SecretClipboardFailure, RepairBackupFailure,
    ArchiveFailure, ArchiveInvariantViolatedFailure, DocumentIsOpenFailure, BackupRestoreRefusedFailure,
    DocumentLockedFailure, AttachmentNameFailure, DocumentMissingFailure, DocumentRequiresPasswordFailure,
    DocumentCorruptFailure>;
// Makes a separate test of each listed type. The list and the samples above have to grow together:
// a sample whose type is not listed is never checked, and a listed type without a sample does not
// build.
TYPED_TEST_SUITE(EveryFailure, FailureTypes);

// Runs once for each listed type and follows the failure the way a screen would: from the base
// reference to its detail, to its message, and through the English table to a sentence.
TYPED_TEST(EveryFailure, CarriesADetailAndAMessageTheTableWords)
{
    const TypeParam made = sample<TypeParam>();
    // Binding a reference keeps the whole object, where a copy into a Failure would cut it down to
    // the base. It also makes the build fail for a type that does not derive from Failure.
    const Failure &caught = made;
    // Goes with every check below, so that a failed one names the message concerned.
    const char *key = messageKey(caught.message().id());

    EXPECT_FALSE(caught.detail().isEmpty()) << key;
    // A handler that knows only what() thus logs the same text as one that reads detail().
    EXPECT_EQ(QString::fromUtf8(caught.what()), caught.detail()) << key;

    // The English table is made directly, so the result does not hang on the language of the
    // machine.
    const AppLocalizationsEn words;
    const QString sentence = words.render(caught.message());
    EXPECT_FALSE(sentence.isEmpty()) << key;
    // A brace left in the sentence points to a placeholder that was given no value.
    EXPECT_FALSE(sentence.contains(u'{') || sentence.contains(u'}')) << key << ": " << sentence.toStdString();
    // The general sentence stands in for a message whose values do not fit.
    if (caught.message().id() != MessageId::failureReasonUnknown) {
        // Equal sentences would mean that render() fell back to the general one. A failure whose
        // own message is the general one is excepted, since there they are equal by right.
        EXPECT_NE(sentence, words.failureReasonUnknown()) << key;
    }
    // The sentence is for a person: the detail's diagnostics stay out of it.
    EXPECT_FALSE(sentence.contains(QStringLiteral("/docs/"))) << key;
}

} // namespace
} // namespace tl::failure_messages
