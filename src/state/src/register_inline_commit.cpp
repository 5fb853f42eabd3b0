/*
 * Commits the value given to one register cell. The stored transaction is read afresh, and its own
 * type, state and split lines decide whether that cell may be edited. Text is then validated,
 * compared with what is stored, and saved as a change to that one field. The outcome tells apart a
 * row that is gone, a cell that is not editable, a refused value and a commit.
 */
#include "tl_state/register_inline_commit.h"

#include "tl_data_services/transaction_hydration.h"
#include "tl_data_services/transaction_save.h"
#include "tl_register/register_inline.h"

#include <stdexcept>

namespace tl {
namespace {

using InlineKind = InlineCommitOutcome::Kind;

// Leaving a cell as it was counts as a commit, but no save runs.
InlineCommitOutcome unchangedCell()
{
    return {.kind = InlineKind::committed, .changed = false};
}

} // namespace

InlineCommitOutcome commitInlineEdit(db::AppDatabase &db, const QString &field, std::int64_t transactionId,
    std::int64_t viewedAccountId, const NumberMarks &marks, int places, const InlineValue &value)
{
    const std::optional<db::HydratedTransaction> stored = db::readTransactionForEdit(db, transactionId);
    if (!stored)
        return {.kind = InlineKind::rowGone};
    // Thrown rather than returned as an outcome. It comes after the row look-up, so a missing row
    // gives rowGone even for an unknown field.
    if (!reg::inlineEditableFields().contains(field))
        throw std::invalid_argument(field.toStdString() + " is not a cell that is edited in place");
    const db::Transaction &row = stored->row;
    // The transaction's own state decides, whichever side is shown.
    const reg::InlineRowKind kind {.depositSide = row.type == code(TransactionType::deposit),
        .withdrawalSide = row.type == code(TransactionType::withdrawal),
        .imported = row.state == code(TransactionState::imported),
        .split = !stored->splitLines.isEmpty(),
        .transfer = row.type == code(TransactionType::transfer)};
    if (!reg::editableByKind(field, kind))
        return {.kind = InlineKind::notEditable};

    const bool amount = field == QLatin1String("withdrawal") || field == QLatin1String("deposit");
    std::optional<Decimal> typedAmount;
    if (const QString *text = std::get_if<QString>(&value)) {
        std::optional<int> maxPlaces;
        if (amount) {
            // Text that does not read as an amount stands as zero here, and the sign is dropped.
            // With a stored amount of -12.345 and two places, text read as 12.345 matches and gets
            // no limit on places, while 12.346 is held to two.
            typedAmount = reg::inlineAmount(*text, marks, places).value_or(Decimal()).abs();
            // The stored amount typed again is taken whatever its places.
            if (*typedAmount != row.amount.abs())
                maxPlaces = places;
        }
        ValidationResult problem = reg::inlineValidate(
            field, *text, marks, maxPlaces, amount ? std::optional(places) : std::nullopt);
        if (!problem.isValid())
            return {.kind = InlineKind::refused, .problem = std::move(problem)};
    }

    const db::TransactionSaveInput input = db::TransactionSaveInput::fromExisting(row, viewedAccountId);
    db::TransactionSaveChanges changes;
    const QString text
        = std::holds_alternative<QString>(value) ? std::get<QString>(value).trimmed() : QString();
    if (field == QLatin1String("date")) {
        const QDate *day = std::get_if<QDate>(&value);
        // A value of the wrong kind or an invalid day ends as an unchanged cell, not as a refusal.
        if (!day || !day->isValid() || *day == input.date)
            return unchangedCell();
        changes.date = *day;
    } else if (field == QLatin1String("num")) {
        if (text == input.number)
            return unchangedCell();
        changes.number = text;
    } else if (field == QLatin1String("comment")) {
        if (text == input.comment)
            return unchangedCell();
        changes.comment = text;
    } else if (field == QLatin1String("s")) {
        const TransactionState *state = std::get_if<TransactionState>(&value);
        if (!state || *state == input.state)
            return unchangedCell();
        changes.state = *state;
    } else if (amount) {
        if (!typedAmount || *typedAmount == row.amount.abs())
            return unchangedCell();
        changes.amount = *typedAmount;
    } else if (field == QLatin1String("payee")) {
        // Payee and category are not compared with the stored ones, so the same name typed again
        // is still saved.
        changes.payee = db::NamedRef {text};
    } else {
        // Whatever other field passed the checks above lands here, so a newly editable field needs
        // its own branch before this one.
        changes.category = db::NamedRef {text};
    }
    const db::TransactionSaveResult saved = db::saveTransaction(db, input.copyWith(changes), marks);
    if (!saved)
        return {.kind = InlineKind::refused, .words = saved.error().message()};
    return {.kind = InlineKind::committed, .changed = true};
}

} // namespace tl
