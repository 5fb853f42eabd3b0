/*
 * Holds the state of the transaction dialog, the context it needs from the document, and the steps
 * that save an entry. The state keeps amounts as typed text and parses them on demand against the
 * decimal places of the account concerned; a loaded snapshot stays beside the text so that a save
 * can tell what was changed. TransactionEditor reads and writes the document through closures run
 * on its database. runTransactionSave joins the two: validate, settle expressions, ask about a
 * duplicate number, copy attachment files in, then commit the rows and settle the list of copies.
 */
#include "tl_state/transaction_editor.h"

#include "tl_core/swallowed.h"

#include "tl_core/async/resilience.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/amount_text.h"
#include "tl_data_services/check_number.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_document/attachment_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_state/entity_lists.h"
#include "tl_state/register_feed.h"
#include "tl_state/transaction_occurrence_save.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/attachment_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/reconciliation_store.h"
#include "tl_store/schedule_amounts.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <map>

Q_LOGGING_CATEGORY(lcTransactionEditor, "TransactionEditor")

namespace tl {

namespace {

QString entryText(const Decimal &amount, const NumberMarks &marks)
{
    return amountEntryText(amount, marks);
}

// Rounded to 6 places, trailing zeros and point dropped, in the user's mark.
QString rateText(const Decimal &rate, const NumberMarks &marks)
{
    return withDecimalMark(rate.rounded(6).toString(), marks);
}

// Limits the length of an optional text: an empty one passes.
ValidationResult textCheck(const QString &text, const QString &field, const QString &label, int max)
{
    return Validate::text(text, field, label, {.max = max, .required = false});
}

} // namespace

// Gives null both for no id and for an id that is not in the list, so an unset destination can be
// passed straight in.
const EditorAccount *TransactionEditorContext::account(std::optional<std::int64_t> id) const
{
    if (!id)
        return nullptr;
    for (const EditorAccount &a : accounts)
        if (a.id == *id)
            return &a;
    return nullptr;
}

namespace {

QList<PrefillSplitLine> prefillLines(const QList<db::HydratedSplitLine> &lines)
{
    QList<PrefillSplitLine> out;
    out.reserve(lines.size());
    for (const db::HydratedSplitLine &line : lines)
        out.append({line.categoryName, line.amount, line.transferAccountId, line.comment});
    return out;
}

} // namespace

// Copies what the entry says but not its date, number or state, so forNew dates the copy today.
// The amounts lose their sign because the type carries the direction; split lines keep theirs,
// since a split may be negative.
TransactionPrefill TransactionPrefill::duplicateOf(const db::HydratedTransaction &source)
{
    const db::Transaction &row = source.row;
    TransactionPrefill p;
    p.type = fromCode<TransactionType>(static_cast<int>(row.type));
    p.amount = row.amount.abs();
    p.payeeName = source.payeeName;
    p.categoryName = source.categoryName;
    p.comment = row.comment;
    p.transferAccountId = row.transferAccountId;
    if (row.transferAmount)
        p.transferAmount = row.transferAmount->abs();
    p.splitLines = prefillLines(source.splitLines);
    p.tagIds = source.tagIds;
    return p;
}

// The amounts come from the worked-out figures and not from the schedule row, and a missing amount
// counts as zero. Unlike a duplicate, this prefill carries a date and a number: the schedule's
// next date and its own number.
TransactionPrefill TransactionPrefill::ofSchedule(const db::ScheduledTransaction &schedule,
    const QString &categoryName, const QString &payeeName, const QList<db::HydratedSplitLine> &splitLines,
    const QSet<std::int64_t> &tagIds, const db::ScheduleWorkedOut &amounts)
{
    TransactionPrefill p;
    p.type = fromCode<TransactionType>(static_cast<int>(schedule.type));
    p.amount = amounts.amount.value_or(Decimal()).abs();
    p.payeeName = payeeName;
    p.categoryName = categoryName;
    p.comment = schedule.comment;
    p.transferAccountId = schedule.transferAccountId;
    if (amounts.transferAmount)
        p.transferAmount = amounts.transferAmount->abs();
    p.splitLines = prefillLines(splitLines);
    p.tagIds = tagIds;
    p.date = schedule.nextDate;
    p.number = schedule.number;
    return p;
}

// ---- the state ------------------------------------------------------------------

TransactionDialogState TransactionDialogState::forNew(std::int64_t accountId, QDate today,
    const std::optional<TransactionPrefill> &prefill, const NumberMarks &marks)
{
    TransactionDialogState s;
    s.accountId = accountId;
    s.date = today;
    // Without a prefill the account and the date are all that is set here.
    if (!prefill)
        return s;
    const TransactionPrefill &p = *prefill;
    s.type = p.type;
    if (p.date)
        s.date = *p.date;
    if (p.number && !p.number->isEmpty())
        s.numberText = *p.number;
    s.amountText = entryText(p.amount, marks);
    // The loaded names matter to saveInput once there is a snapshot. A new entry has none, so its
    // payee and category are saved by name even when they came from a prefill.
    s.loadedPayee = s.payeeText = p.payeeName;
    s.loadedCategory = s.categoryText = p.categoryName;
    s.commentText = p.comment;
    s.transferAccountId = p.transferAccountId;
    s.transferAmountText = p.transferAmount ? entryText(*p.transferAmount, marks) : QString();
    s.splitMode = !p.splitLines.isEmpty();
    for (const PrefillSplitLine &line : p.splitLines)
        s.splitLines.append(
            {line.categoryName, entryText(line.amount, marks), line.transferAccountId, line.comment});
    s.tagIds = p.tagIds;
    return s;
}

// Makes a placeholder to show while the row is being read. It is not ready, so contextArrived
// leaves it alone until applySnapshot has filled it. A viewed account of 0 means that applyLoaded
// takes the row's own account.
TransactionDialogState TransactionDialogState::forEdit(
    std::int64_t viewedAccountId, std::int64_t transactionId)
{
    TransactionDialogState s;
    s.accountId = viewedAccountId;
    s.editId = transactionId;
    s.ready = false;
    return s;
}

void TransactionDialogState::applySnapshot(const db::HydratedTransaction &snap, const NumberMarks &marks)
{
    const db::Transaction &row = snap.row;
    // Has to be set before viewedIsSource is asked below: without a snapshot that method answers
    // yes, and a transfer opened from its destination would show the source's state.
    snapshot = std::make_shared<const db::HydratedTransaction>(snap);
    date = row.date;
    type = fromCode<TransactionType>(static_cast<int>(row.type));
    TransactionState viewed = fromCode<TransactionState>(static_cast<int>(row.state));
    // A transfer has one state on each side. Seen from the destination, the dialog edits
    // transferState, with 0 standing in for a missing one, and the source's state is put aside in
    // sourceState, which saveInput passes on as counterpartState.
    if (type == TransactionType::transfer && !viewedIsSource()) {
        sourceState = viewed;
        viewed = fromCode<TransactionState>(static_cast<int>(row.transferState.value_or(0)));
    } else {
        sourceState.reset();
    }
    state = viewed;
    wasImported = viewed == TransactionState::imported;
    amountText = entryText(row.amount.abs(), marks);
    numberText = row.number;
    commentText = row.comment;
    transferAccountId = row.transferAccountId;
    transferAmountText = row.transferAmount ? entryText(row.transferAmount->abs(), marks) : QString();
    // A stored transfer amount counts as typed, so refreshTransferPrefill does not replace it with
    // a converted one when the currencies differ.
    transferAmountPrefilled = false;
    // The loaded names stay as they are while the texts are edited; saveInput compares the two to
    // see whether the user chose something else.
    loadedPayee = payeeText = snap.payeeName;
    loadedCategory = categoryText = snap.categoryName;
    splitMode = !snap.splitLines.isEmpty();
    splitLines.clear();
    for (const db::HydratedSplitLine &line : snap.splitLines)
        splitLines.append(
            {line.categoryName, entryText(line.amount, marks), line.transferAccountId, line.comment});
    tagIds = snap.tagIds;
    ready = true;
}

void TransactionDialogState::applyLoaded(
    const std::shared_ptr<const db::HydratedTransaction> &loaded, const NumberMarks &marks)
{
    // The account has to be settled before applySnapshot, which compares it with the row's account
    // to decide which side of a transfer is being viewed.
    if (accountId == 0)
        accountId = loaded->row.accountId;
    applySnapshot(*loaded, marks);
}

std::optional<Message> TransactionDialogState::refusalWords() const
{
    return refusal ? std::optional<Message>(refusal->message()) : std::nullopt;
}

// Fills an empty box only, so a number that arrives after the user has typed one does not replace
// it.
void TransactionDialogState::offerNextNumber(const QString &number)
{
    if (numberText.isEmpty())
        numberText = number;
}

// A new entry has no snapshot and counts as seen from its source.
bool TransactionDialogState::viewedIsSource() const
{
    return !snapshot || snapshot->row.accountId == accountId;
}

// For a stored row this is the row's own account, whichever side was opened: a transfer from
// account 1 to account 2, edited from 2, still has source 1. The entry's amount and its split
// lines are read with this account's decimal places.
std::int64_t TransactionDialogState::sourceAccountId() const
{
    return snapshot ? snapshot->row.accountId : accountId;
}

// Leaves out the source account, since an entry cannot be a transfer into the account it comes
// from.
QList<EditorAccount> TransactionDialogState::transferTargets(const TransactionEditorContext &ctx) const
{
    QList<EditorAccount> out;
    for (const EditorAccount &a : ctx.accounts)
        if (a.id != sourceAccountId())
            out.append(a);
    return out;
}

// Falls back to 2 places while the account is not in the context, as before the first context has
// arrived.
int TransactionDialogState::sourcePlaces(const TransactionEditorContext &ctx) const
{
    const EditorAccount *a = ctx.account(sourceAccountId());
    return a ? a->decimalPlaces : 2;
}

// With no destination chosen the source's places apply. A destination that is chosen but not in
// the context gives 2.
int TransactionDialogState::destPlaces(const TransactionEditorContext &ctx) const
{
    const EditorAccount *a = ctx.account(transferAccountId ? transferAccountId : sourceAccountId());
    return a ? a->decimalPlaces : 2;
}

// Functions in an amount are resolved for the given account, or for the source when none is given.
// The result is null when the state has no functions, and the parser then gets none.
AmountFunctionResolver *TransactionDialogState::fx(std::optional<std::int64_t> accountId) const
{
    return functions ? functions->forAccount(accountId.value_or(sourceAccountId())) : nullptr;
}

// Reads a typed amount, which may be an expression, and gives nothing when the text cannot be
// read. Callers decide what that means: amountValue takes it as zero, while splitSum passes over
// the line.
std::optional<Decimal> TransactionDialogState::readAmount(
    const QString &text, int places, const NumberMarks &marks, AmountFunctionResolver *functions)
{
    return parseAmount(text, marks, {.decimalPlaces = places, .expression = true, .functions = functions});
}

// Drops the sign and takes unreadable text as zero, so the figures shown beside a half-typed
// amount can still be worked out.
Decimal TransactionDialogState::amountValue(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    const std::optional<Decimal> v = readAmount(amountText, sourcePlaces(ctx), marks, fx());
    return v ? v->abs() : Decimal();
}

// Adds the lines with their signs: 100 and -20 make 80. A line that cannot be read adds nothing.
Decimal TransactionDialogState::splitSum(const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    Decimal sum;
    for (const SplitLineDraft &line : splitLines)
        if (const std::optional<Decimal> v = readAmount(line.amountText, sourcePlaces(ctx), marks, fx()))
            sum += *v;
    return sum;
}

// An amount of 100 with lines of 60 and 15 leaves 25. Lines that add up to 120 leave -20, so
// callers have to expect a negative result.
Decimal TransactionDialogState::remaining(const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    return amountValue(ctx, marks) - splitSum(ctx, marks);
}

// Compares currency codes and not ids, so two currency rows with one code count as the same
// currency. A true answer also means that both accounts are in the context; refreshTransferPrefill
// and exchangeRateLine use the account pointers unchecked on the strength of that.
bool TransactionDialogState::crossCurrency(const TransactionEditorContext &ctx) const
{
    if (!isTransfer() || !transferAccountId)
        return false;
    const EditorAccount *source = ctx.account(sourceAccountId());
    const EditorAccount *dest = ctx.account(transferAccountId);
    if (!source || !dest)
        return false;
    return source->code != dest->code;
}

bool TransactionDialogState::oneCurrencyTransfer(const TransactionEditorContext &ctx) const
{
    // While the accounts are unknown a transfer is neither one-currency nor cross-currency.
    return isTransfer() && transferAccountId && ctx.account(sourceAccountId())
        && ctx.account(transferAccountId) && !crossCurrency(ctx);
}

// Takes the result of an expression where there is one and otherwise the trimmed text as typed, so
// the copy keeps the user's own way of writing a plain number.
QString TransactionDialogState::amountCopyText(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    if (const std::optional<QString> result
        = expressionResultText(amountText, marks, {.decimalPlaces = sourcePlaces(ctx), .functions = fx()}))
        return *result;
    return amountText.trimmed();
}

// Keeps a stored transfer amount that differs from the amount, as long as neither the amount nor
// the destination has changed. A row stored with 100 out and 98 in still shows 98 while the amount
// is 100; once it becomes 120, the transfer amount is 120 as well.
QString TransactionDialogState::oneCurrencyTransferText(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    const std::optional<db::Transaction> row = storedRow();
    const std::optional<Decimal> amount = readAmount(amountText, sourcePlaces(ctx), marks, fx());
    if (row && row->transferAmount && amount && row->accountId == sourceAccountId()
        && row->transferAccountId == transferAccountId && row->amount.abs() == amount->abs())
        return entryText(row->transferAmount->abs(), marks);
    return amountCopyText(ctx, marks);
}

// Works out the transfer amount by case. Within one currency it follows the amount, even over a
// typed value. Otherwise a typed value stays. With an account still unknown, a prefilled value
// copies the amount, and between two currencies it is converted at the rate in the context.
void TransactionDialogState::refreshTransferPrefill(
    const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    if (!isTransfer())
        return;
    if (oneCurrencyTransfer(ctx)) {
        transferAmountText = oneCurrencyTransferText(ctx, marks);
        transferAmountPrefilled = true;
        return;
    }
    // Stands after the one-currency case, which overrides typed text, and before the conversion,
    // which must not. An emptied field counts as free to fill.
    if (!transferAmountPrefilled && !transferAmountText.trimmed().isEmpty())
        return;
    if (!crossCurrency(ctx)) {
        if (transferAmountPrefilled)
            transferAmountText = amountCopyText(ctx, marks);
        return;
    }
    // Stays empty when a currency is unknown, the amount is unreadable or zero, or there is no
    // rate. Assigning it anyway clears a conversion that no longer holds. With a rate of 1.1 and a
    // destination of 2 places, an amount of 50 gives 55.
    QString text;
    const EditorAccount *source = ctx.account(sourceAccountId());
    const EditorAccount *dest = ctx.account(transferAccountId);
    const std::optional<Decimal> amount = readAmount(amountText, sourcePlaces(ctx), marks, fx());
    if (source->currencyId && dest->currencyId && amount && amount->abs() > Decimal()) {
        const FxLookup rate
            = findRateThroughBase(ctx.rates, *source->currencyId, *dest->currencyId, ctx.baseCurrencyId);
        // A fallback rate stands for having found none, so it is not used to convert;
        // exchangeRateLine reports the same case as a missing rate.
        if (rate.source != FxRateSource::fallback)
            text = amountEntryText((amount->abs() * rate.rate).rounded(dest->decimalPlaces), marks,
                {.decimalPlaces = dest->decimalPlaces});
    }
    transferAmountText = text;
    transferAmountPrefilled = true;
}

// Brings the transfer amount up to date with a new context and returns whether its text changed. A
// state that is not ready yet is left untouched, since applySnapshot would overwrite the work.
bool TransactionDialogState::contextArrived(const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    if (!ready)
        return false;
    const QString before = transferAmountText;
    // The first context after an edit is loaded may fill in a transfer amount that the row lacks.
    // The flag limits this to once, so a cross-currency amount that the user empties later is not
    // filled again by the next change in the document.
    if (isEdit() && !currencyDataSeen) {
        currencyDataSeen = true;
        if (isTransfer() && transferAmountText.trimmed().isEmpty())
            refreshTransferPrefill(ctx, marks);
    }
    // Needed on later contexts too, because only now may the accounts turn out to share a
    // currency. Surrounding blanks do not count as a difference.
    if (oneCurrencyTransfer(ctx) && transferAmountText.trimmed() != oneCurrencyTransferText(ctx, marks)) {
        transferAmountText = oneCurrencyTransferText(ctx, marks);
        transferAmountPrefilled = true;
    }
    return before != transferAmountText;
}

// Describes the rate between the two currencies, and gives nothing for other entries or when an
// account has no currency row. Typed amounts take precedence over the rate in the context, so the
// line shows the rate that the entry itself implies.
std::optional<ExchangeRateLine> TransactionDialogState::exchangeRateLine(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    if (!crossCurrency(ctx))
        return std::nullopt;
    const EditorAccount *source = ctx.account(sourceAccountId());
    const EditorAccount *dest = ctx.account(transferAccountId);
    if (!source->currencyId || !dest->currencyId)
        return std::nullopt;
    if (!transferAmountPrefilled && !transferAmountText.trimmed().isEmpty()) {
        const std::optional<Decimal> a = readAmount(amountText, source->decimalPlaces, marks, fx());
        const std::optional<Decimal> t
            = readAmount(transferAmountText, dest->decimalPlaces, marks, fx(transferAccountId));
        // Amounts of 50 and 55 show a rate of 1.1. Both have to be above zero, which also keeps
        // the division from dividing by zero; otherwise the line falls through to the rate in the
        // context.
        if (a && t && a->abs() > Decimal() && t->abs() > Decimal())
            return ExchangeRateLine {msg::settingsRatesLine(
                source->code, rateText(t->abs().dividedBy(a->abs(), 10), marks), dest->code)};
    }
    const FxLookup rate
        = findRateThroughBase(ctx.rates, *source->currencyId, *dest->currencyId, ctx.baseCurrencyId);
    if (rate.source == FxRateSource::fallback)
        return ExchangeRateLine {msg::registerTxnNoRate()};
    const QString rateShown = rateText(rate.rate, marks);
    // The base currency is named only when its code is known. Otherwise a rate through the base is
    // shown like a direct one.
    if (rate.source == FxRateSource::viaBase && ctx.baseCurrencyId
        && ctx.currencyCodes.contains(*ctx.baseCurrencyId))
        return ExchangeRateLine {msg::registerTxnRateViaBase(
            source->code, rateShown, dest->code, ctx.currencyCodes.value(*ctx.baseCurrencyId))};
    const Message text = msg::settingsRatesLine(source->code, rateShown, dest->code);
    return ExchangeRateLine {text};
}

// ---- edits -------------------------------------------------------------------------

void TransactionDialogState::changeType(
    TransactionType to, const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    type = to;
    // Seeds an empty transfer amount and marks it as prefilled, so that refreshTransferPrefill may
    // replace the copy with a conversion; with no destination chosen yet the copy stays. Changing
    // to another type clears nothing here, since saveInput leaves the transfer fields out for
    // other types.
    if (to == TransactionType::transfer && transferAmountText.trimmed().isEmpty()) {
        transferAmountText = amountCopyText(ctx, marks);
        transferAmountPrefilled = true;
        refreshTransferPrefill(ctx, marks);
    }
}

void TransactionDialogState::setAmountText(
    const QString &text, const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    amountText = text;
    // A typed cross-currency amount is left alone when the amount changes, so the rate it implies
    // moves instead.
    if (isTransfer() && (oneCurrencyTransfer(ctx) || (crossCurrency(ctx) && transferAmountPrefilled)))
        refreshTransferPrefill(ctx, marks);
}

void TransactionDialogState::setTransferAmountText(const QString &text)
{
    transferAmountText = text;
    // Marks the text as the user's own. From here on a cross-currency refresh leaves it alone
    // unless it is empty.
    transferAmountPrefilled = false;
}

// A prefilled amount is worked out again for the new destination. A typed one stays, unless the
// new destination shares the source's currency.
void TransactionDialogState::chooseDestination(
    std::optional<std::int64_t> id, const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    transferAccountId = id;
    refreshTransferPrefill(ctx, marks);
}

void TransactionDialogState::setSplitMode(
    bool on, const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    splitMode = on;
    // The first line takes the whole amount, so an entry of 80 starts with one line of 80 and
    // nothing remaining. Turning splits off keeps the lines, and turning them on again brings them
    // back.
    if (on && splitLines.isEmpty())
        splitLines.append({QString(), entryText(amountValue(ctx, marks), marks), std::nullopt, std::nullopt});
}

void TransactionDialogState::addSplitLine(const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    // Offers what is left over: with an amount of 100 and one line of 60 the new line starts at
    // 40. When nothing is left, or the lines exceed the amount, it starts empty.
    const Decimal rest = remaining(ctx, marks);
    splitLines.append(
        {QString(), rest > Decimal() ? entryText(rest, marks) : QString(), std::nullopt, std::nullopt});
}

void TransactionDialogState::removeSplitLine(int index)
{
    if (index >= 0 && index < splitLines.size())
        splitLines.removeAt(index);
}

// Switches a line between a category and a transfer. Becoming a transfer picks the first account
// other than the source, and with no such account the line stays as it is. The category text is
// not cleared, so it is there again after switching back.
void TransactionDialogState::toggleSplitLineKind(int index, const TransactionEditorContext &ctx)
{
    if (index < 0 || index >= splitLines.size())
        return;
    SplitLineDraft &line = splitLines[index];
    if (line.transferAccountId) {
        line.transferAccountId.reset();
        return;
    }
    const QList<EditorAccount> targets = transferTargets(ctx);
    if (!targets.isEmpty())
        line.transferAccountId = targets.first().id;
}

// Offers the payee's default category, but does not replace one that is already typed. In split
// mode the categories belong to the lines, so nothing happens.
void TransactionDialogState::payeePicked(const QString &name, const TransactionEditorContext &ctx)
{
    if (splitMode)
        return;
    const auto payee = std::find_if(
        ctx.payees.cbegin(), ctx.payees.cend(), [&](const EditorPayee &p) { return p.name == name; });
    if (payee == ctx.payees.cend() || !payee->defaultCategoryId)
        return;
    const auto category = std::find_if(ctx.categories.cbegin(), ctx.categories.cend(),
        [&](const auto &c) { return c.first == *payee->defaultCategoryId; });
    if (category == ctx.categories.cend() || !categoryText.trimmed().isEmpty())
        return;
    categoryText = category->second;
}

// ---- the save ------------------------------------------------------------------------

std::optional<db::Transaction> TransactionDialogState::storedRow() const
{
    if (snapshot)
        return snapshot->row;
    return std::nullopt;
}

// Gives no limit on decimals when the text still has the stored value. A stored 10.125 in an
// account with 2 places would otherwise fail validation in an edit that never touched the amount;
// typed over with 10.126, it is held to 2 places.
std::optional<int> TransactionDialogState::placesUnlessStored(const QString &text,
    const std::optional<Decimal> &stored, int places, const NumberMarks &marks,
    AmountFunctionResolver *functions) const
{
    const std::optional<Decimal> typed
        = parseAmount(text, marks, {.expression = true, .functions = functions});
    if (typed && stored && *typed == *stored)
        return std::nullopt;
    return places;
}

// Collects every problem found and does not stop at the first, so the dialog can mark several
// fields at once. The fields checked depend on the type and on split mode, and an empty list is
// what lets runTransactionSave go on.
QList<FieldProblem> TransactionDialogState::validate(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    QList<FieldProblem> out;
    // A line of -1 means that the problem belongs to the entry itself; a split amount passes its
    // own index.
    const auto check = [&](const QString &field, ValidationResult result, int line = -1) {
        if (!result.isValid())
            out.append({field, line, std::move(result)});
    };
    const std::optional<db::Transaction> row = storedRow();
    const int places = sourcePlaces(ctx);
    if (isTransfer()) {
        check(QStringLiteral("dest"), Validate::transfer(transferAccountId, sourceAccountId()));
    } else {
        check(QStringLiteral("payee"),
            textCheck(payeeText, QStringLiteral("payee"), QStringLiteral("Payee"), 200));
    }
    // With split lines the entry's single category is not in use, so its text must not block the
    // save.
    if (isTransfer() || !splitMode)
        check(QStringLiteral("category"),
            textCheck(categoryText, QStringLiteral("category"), QStringLiteral("Category"), 200));
    check(QStringLiteral("number"),
        textCheck(numberText, QStringLiteral("number"), QStringLiteral("Number"), 40));
    check(QStringLiteral("comment"),
        textCheck(commentText, QStringLiteral("comment"), QStringLiteral("Comment"), 500));
    check(QStringLiteral("amount"),
        Validate::amount(amountText, marks,
            {.allowNegative = false,
                .allowZero = false,
                .ambiguityDecimalPlaces = places,
                .expression = true,
                .field = QStringLiteral("amount"),
                .functions = fx(),
                .label = QStringLiteral("Amount"),
                .maxDecimalPlaces = placesUnlessStored(amountText,
                    row ? std::optional<Decimal>(row->amount.abs()) : std::nullopt, places, marks, fx())}));
    if (isTransfer()) {
        const int dest = destPlaces(ctx);
        // The stored transfer amount counts only while the destination is the same. For another
        // account its extra decimals are no longer excused, since that account's places apply.
        std::optional<Decimal> storedTransfer;
        if (row && row->transferAccountId == transferAccountId && row->transferAmount)
            storedTransfer = row->transferAmount->abs();
        // Required only between two currencies. For the rest an empty field passes, and saveInput
        // then leaves the transfer amount unset.
        check(QStringLiteral("tamount"),
            Validate::amount(transferAmountText, marks,
                {.allowNegative = false,
                    .allowZero = false,
                    .ambiguityDecimalPlaces = dest,
                    .expression = true,
                    .field = QStringLiteral("tamount"),
                    .functions = fx(transferAccountId),
                    .label = QStringLiteral("Transfer amount"),
                    .maxDecimalPlaces = placesUnlessStored(
                        transferAmountText, storedTransfer, dest, marks, fx(transferAccountId)),
                    .required = crossCurrency(ctx)}));
    } else if (splitMode) {
        for (int i = 0; i < splitLines.size(); ++i) {
            // Lines are matched with stored ones by position, and a line beyond the stored ones
            // has no stored amount. Unlike the entry's amount, a split amount may be negative or
            // left empty, but not zero.
            std::optional<Decimal> stored;
            if (snapshot && i < snapshot->splitLines.size())
                stored = snapshot->splitLines[i].amount;
            check(QStringLiteral("splitAmount"),
                Validate::amount(splitLines[i].amountText, marks,
                    {.allowNegative = true,
                        .allowZero = false,
                        .ambiguityDecimalPlaces = places,
                        .expression = true,
                        .field = QStringLiteral("splitAmount"),
                        .functions = fx(),
                        .label = QStringLiteral("Split amount"),
                        .maxDecimalPlaces
                        = placesUnlessStored(splitLines[i].amountText, stored, places, marks, fx()),
                        .required = false}),
                i);
        }
    }
    return out;
}

// Replaces expressions with their results, each at the places of its own account. It runs after
// validate, which has to see what was typed, and before saveInput, which hands the text of split
// lines on without parsing it.
void TransactionDialogState::settleAmounts(const TransactionEditorContext &ctx, const NumberMarks &marks)
{
    const auto settle = [&](QString &text, int places, AmountFunctionResolver *functions) {
        if (const std::optional<QString> result
            = expressionResultText(text, marks, {.decimalPlaces = places, .functions = functions}))
            text = *result;
    };
    settle(amountText, sourcePlaces(ctx), fx());
    settle(transferAmountText, destPlaces(ctx), fx(transferAccountId));
    for (SplitLineDraft &line : splitLines)
        settle(line.amountText, sourcePlaces(ctx), fx());
}

// Compares the lines one by one in order, so moving a line counts as a change, as does an amount
// that cannot be read. Category names are compared without surrounding blanks, comments exactly.
bool TransactionDialogState::splitsUnchanged(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    if (!snapshot || splitLines.size() != snapshot->splitLines.size())
        return false;
    for (int i = 0; i < splitLines.size(); ++i) {
        const SplitLineDraft &line = splitLines[i];
        const db::HydratedSplitLine &stored = snapshot->splitLines[i];
        const std::optional<Decimal> amount = readAmount(line.amountText, sourcePlaces(ctx), marks, fx());
        if (line.categoryText.trimmed() != stored.categoryName.trimmed() || !amount
            || *amount != stored.amount || line.transferAccountId != stored.transferAccountId
            || line.comment != stored.comment)
            return false;
    }
    return true;
}

// Turns the texts into what the store saves, marking untouched parts as kept so that an edit does
// not rewrite them. It expects a state that has passed validate: an unreadable amount would
// otherwise go in as zero.
db::TransactionSaveInput TransactionDialogState::saveInput(
    const TransactionEditorContext &ctx, const NumberMarks &marks) const
{
    db::TransactionSaveInput in;
    const std::optional<db::Transaction> row = storedRow();
    in.existing = row;
    in.accountId = sourceAccountId();
    in.date = date;
    in.type = type;
    const std::optional<Decimal> amount = readAmount(amountText, sourcePlaces(ctx), marks, fx());
    in.amount = amount ? amount->abs() : Decimal();
    in.number = numberText.trimmed();
    in.comment = commentText.trimmed();
    in.state = state;
    in.counterpartState = sourceState;
    // A deposit or withdrawal carries no transfer: a former transfer must not
    // go on moving the other account's balance.
    if (isTransfer()) {
        in.transferAccountId = transferAccountId;
        if (const std::optional<Decimal> t
            = readAmount(transferAmountText, destPlaces(ctx), marks, fx(transferAccountId)))
            in.transferAmount = t->abs();
    }
    // A name that still matches the loaded one keeps the stored id, so saving an edit does not
    // look the name up again. For a new entry, or after a change, the trimmed name goes in, and
    // that may be an empty one.
    const auto choice = [&](const QString &text, const QString &loaded,
                            std::optional<std::int64_t> storedId) -> db::RefChoice {
        const QString trimmed = text.trimmed();
        if (snapshot && trimmed == loaded.trimmed())
            return db::KeepRef {storedId};
        return db::NamedRef {trimmed};
    };
    in.payee = choice(payeeText, loadedPayee, row ? row->payeeId : std::nullopt);
    in.category = choice(categoryText, loadedCategory, row ? row->categoryId : std::nullopt);
    const bool hadLines = snapshot && !snapshot->splitLines.isEmpty();
    // Without split lines in use, stored ones have to be cleared or they would stay with the
    // entry. Keeping is right for a stored row that had none; a new entry also goes in as cleared.
    if (isTransfer() || !splitMode) {
        if (!snapshot || hadLines)
            in.splits = db::ClearSplits {};
        else
            in.splits = db::KeepSplits {};
    } else if (hadLines && splitsUnchanged(ctx, marks) && row->amount.abs() == in.amount
        && fromCode<TransactionType>(static_cast<int>(row->type)) == type) {
        // Reached only when the amount and the type are unchanged as well as the lines. Reading
        // row is sound in that condition because hadLines implies a snapshot, and with it a stored
        // row.
        in.splits = db::KeepSplits {};
    } else {
        // The lines go in as text, which settleAmounts has by then reduced from expressions to
        // plain results.
        db::ReplaceSplits lines;
        for (const SplitLineDraft &line : splitLines)
            lines.lines.append({line.categoryText, line.amountText, line.transferAccountId, line.comment});
        in.splits = lines;
    }
    // Left unset when an edit has the same tags as before. A new entry passes its tags even when
    // there are none.
    if (!(snapshot && tagIds == snapshot->tagIds))
        in.tagIds = tagIds;
    return in;
}

// ---- the editor over the document -------------------------------------------------------

namespace {

// Every attachments folder of the process shares one chain of copy-ins.
document::AttachmentCopyQueue &copyQueue()
{
    static document::AttachmentCopyQueue queue;
    return queue;
}

} // namespace

// Gathers in one reading what the dialog offers and calculates with: accounts, currencies, rates,
// payees, categories, tags and, for a stored transaction, its attachments. Currency ids in
// accounts, rates and the base are mapped to one id per code, so that they can be compared with
// each other.
TransactionEditorContext readEditorContext(
    db::AppDatabase &d, std::int64_t portfolioId, std::optional<std::int64_t> transactionId)
{
    TransactionEditorContext ctx;
    db::CurrencyStore currencies(d);
    const QList<db::Currency> rows = currencies.currencies();
    // Rows that share a code count as the lowest-id one of them.
    std::map<QString, std::int64_t> lowestByCode;
    for (const db::Currency &c : rows) {
        // Codes are compared trimmed and in upper case: rows 3 with usd and 7 with USD both count
        // as 3.
        const QString code = c.code.trimmed().toUpper();
        auto it = lowestByCode.find(code);
        if (it == lowestByCode.end() || c.id < it->second)
            lowestByCode[code] = c.id;
    }
    // Maps every currency id to the lowest id with its code. An account on row 7 and a rate on row
    // 3 would not meet in findRateThroughBase without it.
    QHash<std::int64_t, std::int64_t> canonical;
    QHash<std::int64_t, db::Currency> byId;
    for (const db::Currency &c : rows) {
        canonical.insert(c.id, lowestByCode[c.code.trimmed().toUpper()]);
        byId.insert(c.id, c);
        ctx.currencyCodes.insert(c.id, c.code.trimmed().toUpper());
    }
    const std::optional<std::int64_t> usd = currencies.usdCurrencyId();
    if (const std::optional<db::Currency> base = currencies.baseCurrencyRow())
        ctx.baseCurrencyId = canonical.value(base->id, base->id);
    for (const db::Account &a : db::AccountStore(d).accountsInPortfolio(portfolioId)) {
        EditorAccount out;
        out.id = a.id;
        out.name = a.name;
        // An account without a currency of its own counts as a US dollar account where the
        // document has that currency.
        std::optional<std::int64_t> currency = a.currencyId ? a.currencyId : usd;
        if (currency && byId.contains(*currency)) {
            const db::Currency &c = byId[*currency];
            out.currencyId = canonical.value(c.id, c.id);
            out.code = c.code.trimmed().toUpper();
            out.symbol = c.symbol.isEmpty() ? out.code : c.symbol;
            out.decimalPlaces = static_cast<int>(c.decimalPlaces);
        } else {
            // With no currency row to go by, the account keeps an empty code and no currency id,
            // so no rate is looked up for it.
            out.symbol = QStringLiteral("$");
        }
        ctx.accounts.append(out);
    }
    // The newest live rate of each pair.
    QSet<std::pair<std::int64_t, std::int64_t>> seen;
    // The order makes the first row of a pair its newest, with the higher id winning on the same
    // date, so later rows of that pair can be skipped.
    for (const db::ExchangeRate &r : db::selectRows(d.tables().exchangeRates(),
             QStringLiteral("WHERE deleted_at IS NULL ORDER BY date DESC, id DESC"))) {
        const std::pair<std::int64_t, std::int64_t> pair {canonical.value(r.fromCurrencyId, r.fromCurrencyId),
            canonical.value(r.toCurrencyId, r.toCurrencyId)};
        // The ids are mapped first, so rates on two rows of one code compete as one pair, and a
        // rate between such rows is dropped. Direction counts: 3 to 5 and 5 to 3 are separate
        // pairs, and both are kept.
        if (pair.first == pair.second || seen.contains(pair))
            continue;
        seen.insert(pair);
        ctx.rates.append(
            {.fromCurrencyId = pair.first, .toCurrencyId = pair.second, .rate = r.rate, .date = r.date});
    }
    for (const db::Payee &p : db::PayeeStore(d).payeesInPortfolio(portfolioId))
        ctx.payees.append({p.name, p.defaultCategoryId});
    for (const db::Category &c : db::CategoryStore(d).categoriesInPortfolio(portfolioId))
        ctx.categories.append({c.id, c.name});
    for (const db::Tag &t : db::TagStore(d).tags())
        if (!t.deletedAt)
            ctx.tags.append({t.id, t.name, shownTagColor(t.color)});
    if (transactionId)
        for (const db::TransactionAttachment &a :
            db::AttachmentStore(d).attachmentsForTransaction(*transactionId))
            ctx.attachments.append({a.id, a.fileName, a.storedPath});
    return ctx;
}

namespace {

std::unique_ptr<Subscription> watchContext(DocumentDatabase &db, const TransactionEditor::ContextQuery &query,
    const QString &path, std::function<void(AsyncValue<TransactionEditorContext>)> deliver)
{
    // Worked out once, when the watch starts, and copied into the reader, which then needs neither
    // the path nor the service.
    const QString folder = path.isEmpty() ? QString() : document::AttachmentService(path).directory().path();
    using db::TableRegistry;
    // These tables decide when the context is read again. A table that readEditorContext comes to
    // use has to be added here, or its changes would not reach an open dialog.
    return db.watch<TransactionEditorContext>(
        {&TableRegistry::accounts, &TableRegistry::currencies, &TableRegistry::exchangeRates,
            &TableRegistry::payees, &TableRegistry::categories, &TableRegistry::tags,
            &TableRegistry::transactionAttachments, &TableRegistry::settings},
        [query, folder](db::AppDatabase &d) {
            TransactionEditorContext ctx = readEditorContext(d, query.portfolioId, query.transactionId);
            ctx.attachmentsFolder = folder;
            return ctx;
        },
        std::move(deliver));
}

} // namespace

TransactionEditor::TransactionEditor(
    Cell<DocumentDatabase *> &database, std::function<QString()> documentPath)
    : m_database(database)
    , m_documentPath(std::move(documentPath))
    , m_contexts(database, [this](DocumentDatabase &db, const ContextQuery &query, auto deliver) {
        // The path is asked for when a watch starts and not when the editor is made, so it is the
        // document's path at that time. Without a path function it is empty, and so is the
        // attachments folder.
        return watchContext(db, query, m_documentPath ? m_documentPath() : QString(), std::move(deliver));
    })
{
}

TransactionEditor::~TransactionEditor() = default;

// Looks the database up anew at each call, and throws when none is open.
DocumentDatabase &TransactionEditor::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<std::optional<db::HydratedTransaction>> TransactionEditor::hydrate(std::int64_t transactionId)
{
    auto task = open().run(
        [transactionId](db::AppDatabase &d) { return db::readTransactionForEdit(d, transactionId); });
    co_return co_await task;
}

// Gives a null pointer when the transaction is not found. Callers have to check for that before
// applyLoaded, which reads through the pointer at once.
QCoro::Task<std::shared_ptr<const db::HydratedTransaction>> TransactionEditor::load(
    std::int64_t transactionId)
{
    auto reading = hydrate(transactionId);
    std::optional<db::HydratedTransaction> found = co_await reading;
    if (!found)
        co_return std::shared_ptr<const db::HydratedTransaction>();
    co_return std::make_shared<const db::HydratedTransaction>(std::move(*found));
}

QCoro::Task<QString> TransactionEditor::nextNumber(std::int64_t accountId)
{
    auto task = open().run(
        [accountId](db::AppDatabase &d) { return db::TransactionStore(d).nextNumberForAccount(accountId); });
    co_return co_await task;
}

QCoro::Task<bool> TransactionEditor::duplicateNumberNeedsQuestion(
    std::int64_t accountId, std::optional<std::int64_t> transactionId, QString typed, QString stored)
{
    auto task = open().run([=](db::AppDatabase &d) {
        // Only the exact text false turns the question off; with the setting absent or holding
        // anything else, the numbers are compared.
        if (d.getSetting(QStringLiteral("register.duplicateCheckWarning")) == QStringLiteral("false"))
            return false;
        return db::shouldAskDuplicateCheckNumber(d, accountId, transactionId, typed, stored);
    });
    co_return co_await task;
}

namespace {

// Inside the caller's transaction.
void writeAttachmentRows(
    db::AppDatabase &d, std::int64_t transactionId, const TransactionEditor::AttachmentChanges &changes)
{
    db::AttachmentStore store(d);
    // The type is guessed from the name that the user's file had, while the row points to the
    // stored copy. The copy was made before this by copyInAttachments; here only the rows are
    // written.
    for (const auto &[file, stored] : changes.copied)
        (void)store.addAttachment(
            file.name, document::AttachmentService::guessMimeType(file.name), stored, transactionId);
    for (std::int64_t id : changes.removed)
        store.deleteAttachment(id);
}

} // namespace

QCoro::Task<db::TransactionSaveResult> TransactionEditor::save(
    db::TransactionSaveInput input, NumberMarks marks, AttachmentChanges attachments)
{
    auto task = open().run([input = std::move(input), marks, attachments](db::AppDatabase &d) {
        // The entry and its attachment rows share one transaction, so a failure while writing the
        // attachments does not leave the entry saved without them. A refusal is a returned value
        // and not an exception, and no attachment rows are written for it.
        return d.transaction([&] {
            db::TransactionSaveResult result = db::saveTransaction(d, input, marks);
            if (result && !attachments.isEmpty())
                writeAttachmentRows(d, result.value().id, attachments);
            return result;
        });
    });
    co_return co_await task;
}

// Books one occurrence of a schedule as a transaction. The schedule store calls back to have the
// entry saved under the uid it supplies, and the result is carried out of the callback in a local
// so that a refusal reaches the caller. What was booked is then read back and returned with the
// save's result.
QCoro::Task<TransactionEditor::OccurrenceSave> TransactionEditor::enterOccurrence(
    ScheduleEntryRequest request, db::TransactionSaveInput input, NumberMarks marks,
    AttachmentChanges attachments)
{
    auto task = open().run([request, input = std::move(input), marks, attachments](db::AppDatabase &d) {
        std::optional<db::TransactionSaveResult> result;
        const std::optional<db::EnteredOccurrence> booked
            = db::ScheduleStore(d).enterScheduledOccurrence(request.scheduleId, request.nextDate,
                [&](const std::optional<QString> &uid) -> std::optional<std::int64_t> {
                    db::TransactionSaveInput withUid = input;
                    withUid.uid = uid;
                    result = db::saveTransaction(d, withUid, marks);
                    // An empty id tells the schedule store that nothing was saved. The reason
                    // stays in result.
                    if (!*result)
                        return std::nullopt;
                    writeAttachmentRows(d, result->value().id, attachments);
                    return result->value().id;
                });
        OccurrenceSave out {.result = *result, .entered = std::nullopt};
        // After a refusal, entered stays empty and the result alone says why.
        if (!booked)
            return out;
        // As stored, so the schedule is compared with what the save made of the fields.
        const QList<db::Transaction> rows = db::selectRows(
            d.tables().transactions(), QStringLiteral("WHERE \"id\" = ?"), {booked->transactionId});
        if (rows.isEmpty())
            return out;
        const db::Transaction &row = rows.first();
        ScheduleEntered entered {.transactionId = booked->transactionId,
            .scheduleFinished = booked->scheduleFinished,
            .type = fromCode<TransactionType>(static_cast<int>(row.type)),
            .amount = row.amount.abs(),
            .transferAmount = std::nullopt,
            .transferAccountId = std::nullopt,
            .lines = {}};
        if (entered.type == TransactionType::transfer) {
            // A transfer stored without a transfer amount moved the same amount on both sides, so
            // the amount stands in for it.
            entered.transferAmount = row.transferAmount ? row.transferAmount->abs() : entered.amount;
            entered.transferAccountId = row.transferAccountId;
        }
        for (const db::TransactionSplit &split :
            db::TransactionStore(d).splitsForTransaction(booked->transactionId))
            entered.lines.append({.categoryId = split.categoryId,
                .transferAccountId = split.transferAccountId,
                .amount = split.amount,
                .comment = split.comment});
        out.entered = std::move(entered);
        return out;
    });
    co_return co_await task;
}

// Copies the pending files one after another into the document's attachments folder, and returns
// their stored names with the rows to remove. No row is written here; save, enterOccurrence or
// commitAttachments does that.
QCoro::Task<TransactionEditor::AttachmentChanges> TransactionEditor::copyInAttachments(
    QList<PendingAttachment> pending, QList<std::int64_t> removed)
{
    AttachmentChanges changes {.copied = {}, .removed = std::move(removed)};
    // With nothing to copy, the document's path is not needed, and the removals alone are passed
    // on.
    if (pending.isEmpty())
        co_return changes;
    const QString path = m_documentPath ? m_documentPath() : QString();
    if (path.isEmpty())
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("the document has no file"));
    const document::AttachmentService service(path);
    try {
        for (const PendingAttachment &file : pending) {
            auto copy = service.copyIn(copyQueue(), file.path);
            const QString stored = co_await copy;
            changes.copied.append({file, stored});
        }
    } catch (...) {
        // When one file fails, the copies made before it are taken back, so the caller gets either
        // a complete set or an exception with nothing left to undo.
        dropCopies(changes);
        throw;
    }
    co_return changes;
}

// Takes back copies that no row has come to name. The files go first and the list afterwards: in
// the other order, an interruption between the two would leave a file that the list no longer
// mentions.
void TransactionEditor::dropCopies(const AttachmentChanges &changes)
{
    if (changes.copied.isEmpty())
        return;
    const document::AttachmentService service(m_documentPath ? m_documentPath() : QString());
    QStringList names;
    for (const auto &[file, stored] : changes.copied) {
        service.deleteFile(stored);
        names << stored;
    }
    try {
        service.settleCopies(names);
    } catch (...) {
        // The next open sweeps them by the list.
        logSwallowed(lcTransactionEditor(), "the list of unsaved copies");
    }
}

// Strikes the copies off the list of unsaved ones and leaves the files in place. It belongs after
// the commit; struck off earlier, a copy whose save then failed would not be found by the next
// sweep.
void TransactionEditor::settleCopies(const AttachmentChanges &changes)
{
    if (changes.copied.isEmpty())
        return;
    QStringList names;
    for (const auto &[file, stored] : changes.copied)
        names << stored;
    try {
        document::AttachmentService(m_documentPath ? m_documentPath() : QString()).settleCopies(names);
    } catch (...) {
        // Named by their rows now: the next open's sweep keeps them and empties the list.
        logSwallowed(lcTransactionEditor(), "the list of unsaved copies");
    }
}

// Adds and removes attachments of an entry that is already stored, in one transaction of its own.
// runTransactionSave comes here when its state has a savedId.
QCoro::Task<void> TransactionEditor::commitAttachments(
    std::int64_t transactionId, AttachmentChanges attachments)
{
    if (attachments.isEmpty())
        co_return;
    auto adding = open().run([transactionId, attachments](db::AppDatabase &d) {
        d.transaction([&] { writeAttachmentRows(d, transactionId, attachments); });
    });
    co_await adding;
}

QCoro::Task<std::int64_t> TransactionEditor::getOrCreateTag(QString name)
{
    auto task = open().run([name](db::AppDatabase &d) { return db::TagStore(d).getOrCreateTag(name); });
    co_return co_await task;
}

QCoro::Task<std::optional<std::int64_t>> TransactionEditor::registerDefaultAccount(std::int64_t portfolioId)
{
    auto task = open().run([portfolioId](db::AppDatabase &d) -> std::optional<std::int64_t> {
        const QList<RegisterAccount> accounts = register_feed::readAccounts(d, portfolioId);
        // A portfolio without accounts has no default to choose. Otherwise the account used last,
        // as kept in the settings, goes into the choice.
        if (accounts.isEmpty())
            return std::nullopt;
        return defaultRegisterAccountId(accounts, d.getSetting(QStringLiteral("register.lastAccountUid")));
    });
    co_return co_await task;
}

QCoro::Task<void> TransactionEditor::finalizeReconciliation(std::int64_t accountId,
    QList<std::int64_t> transferSide, Decimal endingBalance, QList<std::int64_t> ownSide, QDate statementDay)
{
    // The lists become sets here, so an id given twice counts once. The ids of the transfer side
    // come before those of the account's own side, and both have the same type, so the compiler
    // does not notice a swap.
    auto task = open().run([=](db::AppDatabase &d) {
        db::ReconciliationStore(d).finalizeReconciliation(accountId,
            QSet<std::int64_t>(transferSide.cbegin(), transferSide.cend()), endingBalance,
            QSet<std::int64_t>(ownSide.cbegin(), ownSide.cend()), statementDay);
    });
    co_await task;
}

// Gives the full path of an attachment, or nothing when the document has no file, the stored path
// is rejected, or no regular file is there. The stored path is checked before it is made absolute,
// so a rejected one never reaches the file system.
std::optional<QString> TransactionEditor::storedAttachmentFile(const QString &storedPath) const
{
    const QString path = m_documentPath ? m_documentPath() : QString();
    if (path.isEmpty())
        return std::nullopt;
    const document::AttachmentService service(path);
    if (!service.isSafeStoredPath(storedPath))
        return std::nullopt;
    const QString full = service.absolutePath(storedPath);
    if (!QFileInfo(full).isFile())
        return std::nullopt;
    return full;
}

QString TransactionEditor::mimeTypeOf(const QString &fileName)
{
    return document::AttachmentService::guessMimeType(fileName);
}

// Goes by the file's name alone: a name for which no type can be guessed does not open directly.
bool opensDirectly(const QString &fileName)
{
    return !document::AttachmentService::guessMimeType(fileName).isEmpty();
}

// ---- the save flow ------------------------------------------------------------------------

namespace {

} // namespace

// A Failure brings its own words; anything else is put into words by classifyFault. The exception
// is thrown again here because its type can only be told by catching it.
Message editorFailureWords(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.message();
    } catch (...) {
        return classifyFault(error).message();
    }
}

// Runs one save from validation to commit and reports how it ended. The state is the dialog's and
// is changed along the way, with hooks.changed called after a change that the dialog should show.
// The context, marks and hooks are copies in the coroutine's frame, while the state and the editor
// are references that the caller has to keep.
QCoro::Task<SaveEnd> runTransactionSave(TransactionDialogState &state, TransactionEditorContext ctx,
    NumberMarks marks, TransactionEditor &editor, SaveHooks hooks)
{
    state.failure.reset();
    state.problems = state.validate(ctx, marks);
    if (!state.problems.isEmpty()) {
        hooks.changed();
        co_return SaveEnd::invalid;
    }
    state.settleAmounts(ctx, marks);
    // A savedId means that the entry is already in the document, so the question about its number
    // is not asked again.
    if (!state.savedId) {
        state.saving = true;
        hooks.changed();
        const std::optional<db::Transaction> row = state.storedRow();
        bool goOn = true;
        try {
            const std::optional<std::int64_t> rowId
                = row ? std::optional<std::int64_t>(row->id) : std::nullopt;
            const QString storedNumber = row ? row->number : QString();
            auto checking = editor.duplicateNumberNeedsQuestion(
                state.sourceAccountId(), rowId, state.numberText.trimmed(), storedNumber);
            const bool ask = co_await checking;
            // The dialog can close while the check is under way. Its state must not be touched
            // then, so this returns before anything is written to it.
            if (!hooks.alive)
                co_return SaveEnd::declined;
            if (ask && hooks.askDuplicateNumber) {
                auto question = hooks.askDuplicateNumber(state.numberText.trimmed());
                goOn = co_await question;
                if (!hooks.alive)
                    co_return SaveEnd::declined;
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!hooks.alive)
                co_return SaveEnd::failed;
            state.saving = false;
            state.failure = editorFailureWords(error);
            hooks.changed();
            co_return SaveEnd::failed;
        }
        // The user chose not to use the number twice. Nothing has been copied or written so far,
        // so clearing the saving flag is all there is to undo.
        if (!goOn) {
            state.saving = false;
            hooks.changed();
            co_return SaveEnd::declined;
        }
    }
    state.saving = true;
    state.refusal.reset();
    hooks.changed();
    // Built once, before the files are copied, so what is typed during the wait does not get into
    // this save.
    const db::TransactionSaveInput input = state.saveInput(ctx, marks);
    std::exception_ptr error;
    TransactionEditor::AttachmentChanges attachments;
    try {
        // The files are in their folder before the commit that names them.
        auto copying = editor.copyInAttachments(state.pendingAttachments, state.removedAttachmentIds);
        attachments = co_await copying;
        if (!state.savedId) {
            std::optional<db::TransactionSaveResult> saved;
            if (state.scheduleEntry) {
                auto entering = editor.enterOccurrence(*state.scheduleEntry, input, marks, attachments);
                TransactionEditor::OccurrenceSave occurrence = co_await entering;
                saved = std::move(occurrence.result);
                state.entered = std::move(occurrence.entered);
            } else {
                auto saving = editor.save(input, marks, attachments);
                saved = co_await saving;
            }
            // A dialog gone meanwhile leaves its copies listed for the next open.
            if (!hooks.alive)
                co_return SaveEnd::saved;
            const db::TransactionSaveResult &result = *saved;
            // No row names the copies after a refusal, so they are dropped. The pending
            // attachments stay in the state, and the next attempt copies them again. The refusal
            // is kept for refusalWords.
            if (!result) {
                editor.dropCopies(attachments);
                state.refusal = std::make_shared<const db::TransactionSaveRefused>(result.error());
                state.saving = false;
                hooks.changed();
                co_return SaveEnd::refused;
            }
            // From here on another run for this state goes to commitAttachments and does not
            // create a second entry.
            state.savedId = result.value().id;
        } else {
            auto committing = editor.commitAttachments(*state.savedId, attachments);
            co_await committing;
            if (!hooks.alive)
                co_return SaveEnd::saved;
        }
        // The rows are committed, so the copies can leave the list of unsaved ones. Clearing the
        // pending lists keeps the same files from being attached again.
        editor.settleCopies(attachments);
        state.pendingAttachments.clear();
        state.removedAttachmentIds.clear();
        co_return SaveEnd::saved;
    } catch (...) {
        error = std::current_exception();
    }
    if (!hooks.alive)
        co_return SaveEnd::failed;
    // When the copying itself failed, attachments is still empty and this does nothing, because
    // copyInAttachments has taken its own copies back.
    editor.dropCopies(attachments);
    qCInfo(lcTransactionEditor) << "save failed";
    state.saving = false;
    state.failure = editorFailureWords(error);
    hooks.changed();
    co_return SaveEnd::failed;
}

} // namespace tl
