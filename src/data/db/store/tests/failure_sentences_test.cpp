// The user's sentence of every kind of failure is a plain sentence from the
// message table: diagnostics (class names, enum values, SQLite's words, ids)
// travel in the detail.
#include "tl_core/async/resilience.h"
#include "tl_l10n/app_localizations.h"
#include "tl_secrets/password_bytes.h"
#include "tl_core/io_failure.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/table.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/bank_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/merge_result.h"
#include "tl_store/open_failure.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tl::db {
namespace {

// What a sentence must never show: a scope, a class or an enum dump, a
// call-like dump, SQL or SQLite's own words.
void expectPlainSentence(const QString &sentence, const QString &label)
{
    // Finds a capitalised word joined by a dot to a lower-case one, such as OpenRefusal.wrongKey.
    // A full stop followed by a space does not match, so ordinary sentence ends pass.
    static const QRegularExpression dump(QStringLiteral("\\b[A-Z][A-Za-z]+\\.[a-z][A-Za-z]+\\b"));
    // A letter must stand right before the suffix and the case counts: SqlFailure is caught, while
    // the plain word "failure" or a lone "Error" passes.
    static const QRegularExpression className(QStringLiteral("[A-Za-z](Failure|Exception|Error)\\b"));
    // Only upper-case keywords match, so a sentence may still say "update" or "Delete".
    static const QRegularExpression sql(QStringLiteral("\\b(SELECT|INSERT|UPDATE|DELETE|SQLite|sqlite)\\b"));
    // The checks below only look for unwanted text, and an empty sentence would pass them all.
    EXPECT_FALSE(sentence.trimmed().isEmpty()) << label.toStdString();
    EXPECT_FALSE(sentence.contains(QStringLiteral("::"))) << label.toStdString();
    // Even a harmless bracketed remark fails here, so the message table has to do without round
    // brackets.
    EXPECT_FALSE(sentence.contains(u'(')) << label.toStdString() << ": " << sentence.toStdString();
    EXPECT_FALSE(dump.match(sentence).hasMatch()) << label.toStdString() << ": " << sentence.toStdString();
    EXPECT_FALSE(className.match(sentence).hasMatch())
        << label.toStdString() << ": " << sentence.toStdString();
    EXPECT_FALSE(sql.match(sentence).hasMatch()) << label.toStdString() << ": " << sentence.toStdString();
}

// Each row throws for real, and the sentence is rendered from the caught base class, the way a
// general handler would see it. The label only tells which row failed.
TEST(FailureSentences, EveryFailureClassSpeaksPlainly)
{
    // The failure is raised by a callable and not stored, because some rows get theirs from
    // working code, such as passwordBytes or Decimal::parse, and not from a constructor.
    struct Row {
        const char *label;
        std::function<void()> raise;
    };
    const Row rows[] = {
        {"sql", [] { throw SqlFailure(2067, QStringLiteral("UNIQUE constraint failed: t.v")); }},
        {"integrity",
            [] {
                // The diagnostic text looks like a call with a class name on purpose: if it leaked
                // into the sentence, the bracket check would catch it.
                throw IntegrityFailure(QStringLiteral("SettingsCompanion(key: absent)"),
                    {{QStringLiteral("key"), QStringLiteral("This value was required")}});
            }},
        {"schedule lines", [] { throw ScheduleLinesHeldFailure(ScheduleLinesIssue::doNotTotal); }},
        {"schedule entered", [] { throw ScheduleAlreadyEnteredFailure(); }},
        {"schedule changed", [] { throw ScheduleChangedFailure(); }},
        {"schedule formula",
            [] {
                throw ScheduleFormulaFailure(
                    AmountExpressionFault::badDate, QStringLiteral("“x” is not a date"));
            }},
        {"trade cash", [] { throw TradeCashEntryDeleteRefusedFailure(12); }},
        {"open wrong key",
            [] {
                throw DocumentOpenFailure(
                    OpenRefusal::wrongKey, QStringLiteral("SQLite 26: file is not a database"));
            }},
        {"currency shape",
            [] { throw CustomCurrencyFailure(CustomCurrencyProblem::shape, QStringLiteral("A1")); }},
        {"currency taken",
            [] { throw CustomCurrencyFailure(CustomCurrencyProblem::taken, QStringLiteral("ABC")); }},
        {"empty password", [] { (void)passwordBytes(QString()); }},
        {"long password", [] { (void)passwordBytes(QString(1025, u'a')); }},
        {"decimal", [] { (void)Decimal::parse(QStringLiteral("12..(x)")); }},
        {"offline", [] { throw OfflineFailure(QStringLiteral("host not found")); }},
        {"timeout", [] { throw TimeoutFailure(); }},
        {"classified",
            [] {
                // Starts from a plain runtime_error, so the row also shows that a foreign
                // exception comes out of classifyFault as a Failure.
                throw classifyFault(
                    std::make_exception_ptr(std::runtime_error("HTTP 409")), {.statusCode = 409});
            }},
    };
    for (const Row &row : rows) {
        try {
            row.raise();
            // Reached only when raise returns normally. It records the fault and lets the loop go
            // on, whereas an exception that is no Failure leaves the loop and fails the whole
            // test.
            ADD_FAILURE() << row.label << " raised nothing";
        } catch (const Failure &failure) {
            expectPlainSentence(tl::AppLocalizationsEn().render(failure.message()), QString::fromLatin1(row.label));
        }
    }

    // The refusals that are values carry sentences of the same kind.
    for (const auto &entry : CodedEnum<MergeRefusal>::values)
        expectPlainSentence(
            tl::AppLocalizationsEn().render(mergeRefusalMessage(entry.value)), tl::toString(entry.value));
    // The ids 1 and 2 and the names a and b are sample holders of the bank; the message built from
    // them must read as plainly as the thrown ones.
    expectPlainSentence(
        tl::AppLocalizationsEn().render(BankInUse {{1, 2}, {QStringLiteral("a"), QStringLiteral("b")}}.message()),
        QStringLiteral("bank in use"));
}

// The counterpart of the test above: what the sentence leaves out must still be found in detail(),
// and what() must carry the same text as UTF-8 for handlers that know only std::exception.
TEST(FailureSentences, DiagnosticsReachTheDetailAndWhat)
{
    const SqlFailure sql(2067, QStringLiteral("UNIQUE constraint failed: t.v"));
    EXPECT_EQ(sql.detail(), QStringLiteral("SQLite 2067: UNIQUE constraint failed: t.v"));
    EXPECT_EQ(QString::fromUtf8(sql.what()), sql.detail());

    // The id 12 given to the constructor has to turn up in the detail, or a log could not tell
    // which row was refused.
    const TradeCashEntryDeleteRefusedFailure cash(12);
    EXPECT_TRUE(cash.detail().contains(QStringLiteral("12")));

    // A failure with nothing more to say logs what happened, never a sentence.
    const ScheduleChangedFailure changed;
    EXPECT_FALSE(changed.detail().isEmpty());
    EXPECT_EQ(QString::fromUtf8(changed.what()), changed.detail());
}

} // namespace
} // namespace tl::db
