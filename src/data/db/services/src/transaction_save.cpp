/*
 * Stores one transaction together with its payee, category, tags and split lines. saveTransaction
 * sends transfers to saveTransfer, and otherwise either checks and replaces the split lines or
 * writes a plain row. On each path rowValues builds the common columns, names become ids inside
 * the write transaction, writeRow yields the row id, and the child writes follow because they need
 * that id. A problem with split lines comes back as a TransactionSaveRefused value.
 * TransactionSaveInput::fromExisting and copyWith prepare the input for an edit, and the existing
 * row they carry is what turns a save into an update.
 */
#include "tl_data_services/transaction_save.h"

#include "tl_core/money/amount_text.h"
#include "tl_core/validation.h"
#include "tl_core/message_ids.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <vector>

namespace tl::db {

namespace {

template<class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

// A kept reference passes its id through untouched, including no id, and runs no lookup. A typed
// name is trimmed first, so " Food " is looked up as "Food", and a blank one means no reference
// rather than a record with an empty name.
std::optional<std::int64_t> resolve(
    const RefChoice &choice, const std::function<std::int64_t(const QString &)> &getOrCreate)
{
    if (const auto *keep = std::get_if<KeepRef>(&choice))
        return keep->id;
    const QString name = std::get<NamedRef>(choice).name.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return getOrCreate(name);
}

// Call this inside the write transaction: the lookup may insert a payee, which must roll back if
// the row fails to save.
std::optional<std::int64_t> resolvePayee(AppDatabase &db, const RefChoice &choice)
{
    return resolve(choice, [&](const QString &name) { return PayeeStore(db).getOrCreatePayee(name); });
}

std::optional<std::int64_t> resolveCategory(AppDatabase &db, const RefChoice &choice)
{
    return resolve(choice, [&](const QString &name) { return CategoryStore(db).getOrCreateCategory(name); });
}

// The account's currency writing of an amount, for the refusal's words.
QString inAccountStyle(
    AppDatabase &db, std::int64_t accountId, const Decimal &amount, const NumberMarks &marks)
{
    // When the query finds no row for the account, the default symbol and decimal places stay, and
    // only the caller's marks apply.
    FormatAmountOptions options {.marks = marks};
    Statement st = detail::prepare(db,
        QStringLiteral(
            "SELECT c.symbol, c.code, c.decimal_places FROM accounts a JOIN currencies c ON c.id = "
            "a.currency_id WHERE a.id = ?"),
        {accountId});
    if (st.step()) {
        const QString symbol = st.isNull(0) ? QString() : st.columnText(0);
        // A currency without a symbol is shown by its code and a space, so CHF gives "CHF ".
        options.symbol = symbol.isEmpty() ? st.columnText(1) + QLatin1Char(' ') : symbol;
        options.decimalPlaces = static_cast<int>(st.columnInt64(2));
    }
    return formatAmount(amount, options);
}

// A re-save that leaves the amount as it was keeps the stored sign: the
// stored value is written back unchanged rather than made positive.
Decimal storedOrEntered(const std::optional<Decimal> &stored, const Decimal &entered)
{
    // Only the size is compared. With -50 stored, entering 50 writes -50 back, while entering 60
    // writes 60.
    if (stored && stored->abs() == entered.abs())
        return *stored;
    return entered;
}

// Fills the columns that all kinds of save share. Payee, category and the transfer columns stay
// unset here, so each caller must set the ones it needs before writing.
NewTransaction rowValues(const TransactionSaveInput &input, QDate date)
{
    NewTransaction values;
    values.accountId = input.accountId;
    values.date = date;
    values.type = input.type;
    values.amount = storedOrEntered(
        input.existing ? std::optional<Decimal>(input.existing->amount) : std::nullopt, input.amount);
    values.number = input.number;
    values.comment = input.comment;
    values.state = input.state;
    return values;
}

// Writes the row (update or insert); the row's id.
std::int64_t writeRow(
    TransactionStore &store, const TransactionSaveInput &input, const NewTransaction &values)
{
    // An update keeps the row's id, and input.uid is used only when a row is added.
    if (input.existing) {
        store.updateTransaction(input.existing->id, values);
        return input.existing->id;
    }
    return store.addTransaction(values, input.uid);
}

void writeTags(
    TransactionStore &store, std::int64_t id, const TransactionSaveInput &input, bool newRow = false)
{
    // No tag set means the stored tags are not touched. A set that is present but empty still goes
    // to the store, as an empty replacement list.
    if (!input.tagIds)
        return;
    QList<std::int64_t> tags(input.tagIds->begin(), input.tagIds->end());
    // Gives the store the ids in ascending order, whatever order the input set iterates in.
    std::sort(tags.begin(), tags.end());
    store.replaceTransactionTags(id, tags, newRow);
}

bool keepsSplits(const TransactionSaveInput &input)
{
    return std::holds_alternative<KeepSplits>(input.splits);
}

// Writes both sides of a transfer as a single row: amount and state for the source account,
// transferAmount and the transfer state for the other. Replacement split lines are not read here;
// on an existing row any choice but KeepSplits empties its splits.
TransactionSaveResult saveTransfer(AppDatabase &db, const TransactionSaveInput &input, QDate date)
{
    // Without an amount of its own, the receiving side gets the same figure as the source.
    Decimal destination = (input.transferAmount ? *input.transferAmount : input.amount).abs();
    if (input.transferAccountId
        && CurrencyStore(db).accountsShareCurrency(input.accountId, *input.transferAccountId)) {
        // Within one currency both sides must match, except when the accounts and both amounts are
        // as stored. A stored pair of 100 and 98 survives an edit of the comment, but changing 100
        // to 120 makes both sides 120.
        const std::optional<Transaction> &old = input.existing;
        const auto absOf = [](const std::optional<Decimal> &d) {
            return d ? std::optional<Decimal>(d->abs()) : std::nullopt;
        };
        // Signs are ignored because fromExisting hands out absolute amounts. Comparing signed
        // values would make an old negative row look edited.
        const bool untouched = old && old->accountId == input.accountId
            && old->transferAccountId == input.transferAccountId && old->amount.abs() == input.amount.abs()
            && absOf(old->transferAmount) == absOf(input.transferAmount);
        if (!untouched)
            destination = input.amount.abs();
    }
    // A payee typed by name is not looked up or created for a transfer. The existing row's payee
    // stays, and a new row gets none.
    std::optional<std::int64_t> payee;
    if (const auto *keep = std::get_if<KeepRef>(&input.payee))
        payee = keep->id;
    else if (input.existing)
        payee = input.existing->payeeId;

    NewTransaction values = rowValues(input, date);
    values.type = TransactionType::transfer;
    values.payeeId = payee;
    // The row's own state belongs to the source account. When the transfer is edited from the
    // receiving side, input.state is that side's state, so the source's comes from
    // counterpartState.
    values.state = input.counterpartState.value_or(input.state);
    values.transferAccountId = input.transferAccountId;
    // The stored sign is kept on this side too, by the same rule as for the main amount.
    values.transferAmount
        = storedOrEntered(input.existing ? input.existing->transferAmount : std::nullopt, destination);

    return db.transaction([&]() -> TransactionSaveResult {
        values.categoryId = resolveCategory(db, input.category);
        TransactionStore store(db);
        const std::int64_t id = writeRow(store, input, values);
        // A new row has no splits to clear, so only an update needs this.
        if (input.existing && !keepsSplits(input))
            store.replaceSplits(id, {});
        // Has to follow writeRow, which supplies the id and wrote the source's state. This sets
        // the state of the receiving side alone.
        if (input.counterpartState)
            store.setTransactionState(id, input.state, {.source = false, .transfer = true});
        writeTags(store, id, input);
        return TransactionSaved {id};
    });
}

} // namespace

// Builds an input that, saved unchanged, writes the same row back. Amounts become absolute, and
// storedOrEntered restores their sign on saving. viewedAccountId only decides whose state counts
// as input.state.
TransactionSaveInput TransactionSaveInput::fromExisting(const Transaction &row, std::int64_t viewedAccountId)
{
    TransactionSaveInput input;
    input.existing = row;
    input.type = fromCode<TransactionType>(static_cast<int>(row.type));
    // True for a transfer seen from an account other than its source. For a transfer from account
    // 1 to account 2 viewed in 2, state holds account 2's state and counterpartState holds account
    // 1's.
    const bool mirrored = input.type == TransactionType::transfer && viewedAccountId != row.accountId;
    input.accountId = row.accountId;
    input.date = row.date;
    input.number = row.number;
    input.comment = row.comment;
    input.transferAccountId = row.transferAccountId;
    input.amount = row.amount.abs();
    if (row.transferAmount)
        input.transferAmount = row.transferAmount->abs();
    const auto stateOf = [](std::int64_t c) { return fromCode<TransactionState>(static_cast<int>(c)); };
    if (mirrored) {
        // A transfer side with no stored state is read as code 0.
        input.state = stateOf(row.transferState.value_or(0));
        input.counterpartState = stateOf(row.state);
    } else {
        input.state = stateOf(row.state);
    }
    // Holding ids instead of names means an unchanged save does no name lookup and cannot create a
    // payee or category.
    input.payee = KeepRef {row.payeeId};
    input.category = KeepRef {row.categoryId};
    input.splits = KeepSplits {};
    return input;
}

// An unset change leaves the field as it is. The existing row, type, accounts and splits always
// carry over, so a copy of an edit still updates the same row.
TransactionSaveInput TransactionSaveInput::copyWith(const TransactionSaveChanges &changes) const
{
    TransactionSaveInput copy = *this;
    if (changes.amount)
        copy.amount = *changes.amount;
    if (changes.category)
        copy.category = *changes.category;
    if (changes.comment)
        copy.comment = *changes.comment;
    if (changes.date)
        copy.date = *changes.date;
    if (changes.number)
        copy.number = *changes.number;
    if (changes.payee)
        copy.payee = *changes.payee;
    if (changes.state)
        copy.state = *changes.state;
    return copy;
}

// Only the splitTotal message uses the two amount texts; the other refusals leave them unfilled.
// The return after the switch covers a value outside the listed problems.
Message TransactionSaveRefused::message() const
{
    switch (problem) {
    case TransactionSaveProblem::splitLineAmount:
        return msg::registerSaveSplitLineAmount();
    case TransactionSaveProblem::noSplitLines:
        return msg::registerSaveNoSplitLines();
    case TransactionSaveProblem::splitTotal:
        return msg::registerSaveSplitTotal(splitsTotalText, amountText);
    }
    return msg::registerSaveSplitLineAmount();
}

TransactionSaveResult saveTransaction(
    AppDatabase &db, const TransactionSaveInput &input, const NumberMarks &marks)
{
    // Days carry no time of their own, so a same-day edit writes the stored
    // day back unchanged.
    const QDate date
        = input.existing && input.existing->date == input.date ? input.existing->date : input.date;
    // Transfers branch off before the split checks, so they are never refused for their split
    // lines.
    if (input.type == TransactionType::transfer)
        return saveTransfer(db, input, date);

    // A save is one write transaction: the names it looks up or creates, the
    // row and its children commit together. A refusal is decided before it
    // begins, so a refused save writes nothing.
    if (const auto *replace = std::get_if<ReplaceSplits>(&input.splits)) {
        // lines, categoryNames and amounts grow together and share an index. The category names
        // wait here because creating categories must not happen before the checks have passed.
        QList<SplitDraft> lines;
        QList<QString> categoryNames;
        std::vector<Decimal> amounts;
        Decimal total;
        for (const SplitLineInput &line : replace->lines) {
            const QString amountText = line.amountText.trimmed();
            // A line with a blank amount is dropped, even if it has a category or comment.
            if (amountText.isEmpty())
                continue;
            const std::optional<Decimal> amount = parseAmount(amountText, marks);
            if (!amount || amount->isZero())
                return unexpected(TransactionSaveRefused {.problem = TransactionSaveProblem::splitLineAmount});
            SplitDraft draft;
            draft.amount = *amount;
            draft.comment = line.comment.value_or(QString());
            if (line.transferAccountId)
                draft.transferAccountId = line.transferAccountId;
            lines.append(draft);
            // A line that moves money to another account takes no category, so any category text
            // on it is ignored.
            categoryNames.append(line.transferAccountId ? QString() : line.categoryText.trimmed());
            amounts.push_back(*amount);
            total += *amount;
        }
        if (lines.isEmpty())
            return unexpected(TransactionSaveRefused {.problem = TransactionSaveProblem::noSplitLines});
        // The lines must add up to the amount entered. The total is written out only for the
        // refusal, in the account's own currency style.
        if (!Validate::splitsSumToParent(input.amount, amounts).isValid()) {
            return unexpected(TransactionSaveRefused {.problem = TransactionSaveProblem::splitTotal,
                .splitsTotalText = inAccountStyle(db, input.accountId, total, marks),
                .amountText = inAccountStyle(db, input.accountId, input.amount, marks)});
        }
        return db.transaction([&]() -> TransactionSaveResult {
            // The row's categoryId stays unset on this path, since the categories belong to the
            // lines. input.category is not read.
            NewTransaction values = rowValues(input, date);
            values.payeeId = resolvePayee(db, input.payee);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!categoryNames[i].isEmpty())
                    lines[i].categoryId = CategoryStore(db).getOrCreateCategory(categoryNames[i]);
            }
            TransactionStore store(db);
            const std::int64_t id = writeRow(store, input, values);
            // The last argument tells the store whether the row was just added.
            store.replaceSplits(id, lines, !input.existing);
            writeTags(store, id, input, !input.existing);
            return TransactionSaved {id};
        });
    }

    // The plain save. Names are resolved first, because the row needs their ids, and an update
    // that does not keep its splits has them emptied after the row is written.
    return db.transaction([&]() -> TransactionSaveResult {
        NewTransaction values = rowValues(input, date);
        values.payeeId = resolvePayee(db, input.payee);
        values.categoryId = resolveCategory(db, input.category);
        TransactionStore store(db);
        const std::int64_t id = writeRow(store, input, values);
        if (input.existing && !keepsSplits(input))
            store.replaceSplits(id, {});
        writeTags(store, id, input, !input.existing);
        return TransactionSaved {id};
    });
}

} // namespace tl::db
