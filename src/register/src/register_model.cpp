#include "tl_register/register_model.h"

#include "tl_core/async/side_by_side.h"
#include "tl_core/enums.h"

#include "tl_l10n/app_localizations.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tl::reg {
namespace {

// Fewer rows to a part and starting it costs more than it saves.
constexpr qsizetype kMinRowsPerPart = 2048;

const AppLocalizations &tableOf(const BuildRegisterOptions &options)
{
    static const AppLocalizationsEn english;
    return options.l10n ? *options.l10n : english;
}

QString nameIn(const QHash<std::int64_t, QString> &names, const std::optional<std::int64_t> &id)
{
    return id ? names.value(*id) : QString();
}

// What a transaction adds to this account's register, and under which state:
// the one rule both a built row and a counted row follow.
struct Amounts {
    bool isTransfer = false;
    bool isIncoming = false;
    TransactionState state = TransactionState::uncleared;
    Decimal withdrawal;
    Decimal deposit;
};

Amounts amountsOf(const db::Transaction &t, std::int64_t accountId)
{
    Amounts out;
    const auto type = fromCode<TransactionType>(static_cast<int>(t.type));
    out.isTransfer = type == TransactionType::transfer;
    out.isIncoming = out.isTransfer && t.accountId != accountId;
    out.state = fromCode<TransactionState>(
        static_cast<int>(out.isIncoming ? t.transferState.value_or(0) : t.state));
    if (out.isIncoming) {
        // Negative only for another account's split line that takes money
        // from this one (a line against its row).
        const Decimal in = t.transferAmount ? *t.transferAmount : t.amount;
        (in.isNegative() ? out.withdrawal : out.deposit) = in.abs();
    } else if (type == TransactionType::deposit)
        out.deposit = t.amount.abs();
    else
        out.withdrawal = t.amount.abs();
    return out;
}

// A transaction row before the running balance: its net is deposit minus
// withdrawal.
struct FirstPass {
    TransactionState state = TransactionState::uncleared;
    Decimal withdrawal;
    Decimal deposit;
    SharedText payee;
    SharedText category;
    bool isTransfer = false;
    bool isIncoming = false;
    std::optional<QString> transferAccountName;
    std::optional<std::int64_t> transferAccountId;
    std::optional<QString> splitTooltip;
};

// The payees, categories and transfer payees ("Transfer to Savings") of one
// build, one text per name, shared by every row that shows it. The parts of
// a build side by side each read one made whole beforehand, which none of
// them changes, so a name a part meets is the same text in every part.
class TransferTexts {
public:
    TransferTexts(const AppLocalizations &l10n, const BuildRegisterOptions &options,
        const TransferTexts *whole = nullptr)
        : m_l10n(l10n)
        , m_options(options)
        , m_whole(whole)
    {
    }
    // Every name of the options, made at once.
    void makeAll()
    {
        for (auto it = m_options.accountNames.cbegin(); it != m_options.accountNames.cend(); ++it) {
            (void)of(it.value(), true);
            (void)of(it.value(), false);
        }
        for (auto it = m_options.payeeNames.cbegin(); it != m_options.payeeNames.cend(); ++it)
            (void)payee(it.key());
        for (auto it = m_options.categoryNames.cbegin(); it != m_options.categoryNames.cend(); ++it)
            (void)category(it.key());
        (void)splitCategory();
    }
    const SharedText &of(const QString &account, bool incoming)
    {
        if (m_whole)
            if (const auto found = (incoming ? m_whole->m_from : m_whole->m_to).constFind(account);
                found != (incoming ? m_whole->m_from : m_whole->m_to).cend())
                return *found;
        QHash<QString, SharedText> &texts = incoming ? m_from : m_to;
        auto it = texts.find(account);
        if (it == texts.end())
            it = texts.insert(account,
                SharedText(
                    (incoming ? m_l10n.registerTransferFrom(account) : m_l10n.registerTransferTo(account))
                        .trimmed()));
        return *it;
    }
    SharedText payee(const std::optional<std::int64_t> &id)
    {
        return named(m_payees, m_whole ? &m_whole->m_payees : nullptr, m_options.payeeNames, id);
    }
    SharedText category(const std::optional<std::int64_t> &id)
    {
        return named(m_categories, m_whole ? &m_whole->m_categories : nullptr, m_options.categoryNames, id);
    }
    const SharedText &splitCategory()
    {
        if (m_whole && !m_whole->m_split.isEmpty())
            return m_whole->m_split;
        if (m_split.isEmpty())
            m_split = SharedText(m_l10n.registerSplitCategory());
        return m_split;
    }

private:
    static SharedText named(QHash<std::int64_t, SharedText> &texts, const QHash<std::int64_t, SharedText> *whole,
        const QHash<std::int64_t, QString> &names, const std::optional<std::int64_t> &id)
    {
        if (!id)
            return {};
        if (whole)
            if (const auto found = whole->constFind(*id); found != whole->cend())
                return *found;
        auto it = texts.find(*id);
        if (it == texts.end())
            it = texts.insert(*id, SharedText(names.value(*id)));
        return *it;
    }
    const AppLocalizations &m_l10n;
    const BuildRegisterOptions &m_options;
    const TransferTexts *m_whole;
    QHash<QString, SharedText> m_to;
    QHash<QString, SharedText> m_from;
    QHash<std::int64_t, SharedText> m_payees;
    QHash<std::int64_t, SharedText> m_categories;
    SharedText m_split;
};

FirstPass firstPass(const db::Transaction &t, std::int64_t accountId, const BuildRegisterOptions &options,
    TransferTexts &transfers)
{
    FirstPass out;
    const Amounts amounts = amountsOf(t, accountId);
    out.isTransfer = amounts.isTransfer;
    out.isIncoming = amounts.isIncoming;
    out.state = amounts.state;
    out.withdrawal = amounts.withdrawal;
    out.deposit = amounts.deposit;
    out.category = transfers.category(t.categoryId);
    if (out.isIncoming) {
        out.transferAccountName = options.accountNames.value(t.accountId);
        out.payee = transfers.of(*out.transferAccountName, true);
        out.transferAccountId = t.accountId;
    } else if (out.isTransfer) {
        out.transferAccountName = nameIn(options.accountNames, t.transferAccountId);
        out.payee = transfers.of(*out.transferAccountName, false);
        out.transferAccountId = t.transferAccountId;
    } else {
        out.payee = transfers.payee(t.payeeId);
    }
    const auto tooltip = options.splitTooltips.constFind(t.id);
    if (tooltip != options.splitTooltips.cend()) {
        out.splitTooltip = *tooltip;
        out.category = transfers.splitCategory();
    }
    return out;
}

RegisterRow billRow(const BillOccurrence &bill, const BuildRegisterOptions &options, const AppLocalizations &l10n)
{
    RegisterRow row;
    row.id = billRowId(bill.scheduleId, bill.date, bill.sequence);
    row.date = bill.date;
    if (bill.isTransfer) {
        const QString other = nameIn(options.accountNames, bill.transferAccountId);
        row.payee
            = (bill.isIncomingTransfer ? l10n.registerTransferFrom(other) : l10n.registerTransferTo(other))
                  .trimmed();
        row.setTransferAccountName(other);
    } else {
        row.payee = nameIn(options.payeeNames, bill.payeeId);
        row.payeeId = bill.payeeId;
    }
    row.category
        = bill.isSplit ? l10n.registerSplitCategory() : nameIn(options.categoryNames, bill.categoryId);
    row.withdrawal = bill.withdrawal;
    row.deposit = bill.deposit;
    row.comment = bill.comment;
    row.isTransfer = bill.isTransfer;
    row.isIncomingTransfer = bill.isIncomingTransfer;
    row.categoryId = bill.categoryId;
    row.amountUnknown = bill.amountUnknown;
    row.isBill = true;
    return row;
}

void count(RegisterSummary &summary, TransactionState state, const Decimal &net)
{
    switch (state) {
    case TransactionState::reconciled:
        summary.reconciled += net;
        break;
    case TransactionState::cleared:
        summary.cleared += net;
        break;
    case TransactionState::imported:
        summary.imported += net;
        break;
    case TransactionState::uncleared:
        summary.uncleared += net;
        break;
    }
}

RegisterRow transactionRow(const db::Transaction &t, FirstPass p, const BuildRegisterOptions &options)
{
    // Ids from 2^32 up are bill rows: a transaction there would collide.
    Q_ASSERT(t.id < (std::int64_t(1) << 32));
    RegisterRow row;
    row.id = t.id;
    row.setNumber(t.number);
    row.date = t.date;
    row.payee = std::move(p.payee);
    row.category = std::move(p.category);
    row.state = p.state;
    row.withdrawal = std::move(p.withdrawal);
    row.deposit = std::move(p.deposit);
    row.comment = t.comment;
    row.isTransfer = p.isTransfer;
    row.isIncomingTransfer = p.isIncoming;
    row.setTransferAccountName(std::move(p.transferAccountName));
    row.payeeId = t.payeeId;
    row.categoryId = p.splitTooltip ? std::nullopt : t.categoryId;
    row.setTransferAccountId(p.transferAccountId);
    row.setSplitTooltip(std::move(p.splitTooltip));
    if (const auto split = options.splitCategoryIds.constFind(t.id); split != options.splitCategoryIds.cend())
        row.setSplitCategoryIds(*split);
    if (const auto tagged = options.tagsByTransaction.constFind(t.id); tagged != options.tagsByTransaction.cend()) {
        QList<std::int64_t> ascending = *tagged;
        std::sort(ascending.begin(), ascending.end());
        QList<RegisterTag> tags;
        tags.reserve(ascending.size());
        for (const std::int64_t tag : ascending)
            tags.append({tag, options.tagNameById.value(tag, QStringLiteral("?")),
                options.tagColorById.value(tag, noTagColor)});
        row.setTagIds(*tagged);
        row.setTags(std::move(tags));
    }
    row.hasAttachment = options.attachmentTransactionIds.contains(t.id);
    return row;
}

bool inRegisterOrder(const QDate &dateA, std::int64_t idA, const QDate &dateB, std::int64_t idB)
{
    return dateA != dateB ? dateA < dateB : idA < idB;
}

} // namespace

std::int64_t billRowId(std::int64_t scheduleId, QDate day, int sequence)
{
    if (scheduleId < 0 || scheduleId > maxBillScheduleId)
        throw std::out_of_range("billRowId: the schedule id must lie in [0, 2^28)");
    const std::int64_t days = QDate(1, 1, 1).daysTo(QDate(day.year(), day.month(), day.day()));
    const std::int64_t seq = std::clamp(sequence, 0, 63);
    return (std::int64_t(1) << 32) + scheduleId * (std::int64_t(1) << 22) + days
        + seq * (std::int64_t(1) << 50);
}

namespace {

// The ids too wide for a RowId's word, each once, in the order first met.
struct WideRowIds {
    std::mutex lock;
    std::vector<std::int64_t> ids;
    QHash<std::int64_t, std::int32_t> placeOf;
};

WideRowIds &wideRowIds()
{
    static WideRowIds table;
    return table;
}

} // namespace

std::int32_t RowId::wideWord(std::int64_t id)
{
    WideRowIds &table = wideRowIds();
    const std::lock_guard hold(table.lock);
    const auto known = table.placeOf.constFind(id);
    const std::int64_t place = known != table.placeOf.cend() ? *known : std::int64_t(table.ids.size());
    if (known == table.placeOf.cend()) {
        if (place >= narrowLow - std::int64_t(absent) - 1)
            throw std::length_error("RowId: no place is left for a wide id");
        table.ids.push_back(id);
        table.placeOf.insert(id, std::int32_t(place));
    }
    return std::int32_t(std::int64_t(absent) + 1 + place);
}

std::int64_t RowId::wideId(std::int32_t word)
{
    if (word == absent)
        return std::numeric_limits<std::int64_t>::min();
    WideRowIds &table = wideRowIds();
    const std::lock_guard hold(table.lock);
    return table.ids.at(std::size_t(std::int64_t(word) - absent - 1));
}

std::uint32_t tagColorFromStored(std::int64_t stored)
{
    if (stored == 0)
        return noTagColor;
    if (stored >= 1 && stored <= 0xFFFFFF) {
        const auto red = std::uint32_t(stored & 0xFF);
        const auto green = std::uint32_t((stored >> 8) & 0xFF);
        const auto blue = std::uint32_t((stored >> 16) & 0xFF);
        return 0xFF000000u | red << 16 | green << 8 | blue;
    }
    return std::uint32_t(stored);
}

QString RegisterRow::tagsText() const
{
    const QList<std::int64_t> &ids = tagIds();
    if (ids.isEmpty())
        return {};
    const QList<RegisterTag> &tags = this->tags();
    QStringList names;
    names.reserve(ids.size());
    for (const std::int64_t id : ids) {
        const auto tag = std::lower_bound(tags.cbegin(), tags.cend(), id,
            [](const RegisterTag &t, std::int64_t wanted) { return t.id < wanted; });
        names.append(tag != tags.cend() && tag->id == id ? tag->name : QStringLiteral("?"));
    }
    return names.join(QStringLiteral(", "));
}

std::optional<std::uint32_t> RegisterRow::tagColor() const
{
    for (const RegisterTag &tag : tags())
        if (tag.color != noTagColor)
            return tag.color;
    return std::nullopt;
}

namespace {

// The bills' rows after the transactions', their balances going on from the register's.
RegisterRows billRowsOf(const BuildRegisterOptions &options, const AppLocalizations &l10n, Decimal balance)
{
    RegisterRows::Builder bills(options.bills.size());
    for (const BillOccurrence &bill : options.bills) {
        balance += bill.deposit - bill.withdrawal;
        bills.append(billRow(bill, options, l10n), balance);
    }
    return bills.take();
}

// buildFrom's rows in `parts` runs of the register's order built side by
// side, each from a balance of zero; the runs' chunks then join with their
// bases moved by what the runs before them added, so no row is copied again.
template<class Sorted>
RegisterData buildInParts(const Decimal &openingBalance, qsizetype size, Sorted sorted,
    const std::vector<qsizetype> &order, std::int64_t accountId, const BuildRegisterOptions &options,
    QList<CountedRow> *countedOut, int parts)
{
    const AppLocalizations &l10n = tableOf(options);
    struct Run {
        qsizetype from = 0;
        qsizetype to = 0;
        RegisterSummary sums; // the nets by state, the opening balance left out
        Decimal shown; // what the shown rows add
        RegisterRows rows;
        std::exception_ptr failure; // handed on once every run has ended
    };
    // Whole chunks to a run but the last, as one build would cut them.
    const auto cut = [&](int r) {
        return r == parts
            ? size
            : size * r / parts / RegisterRows::defaultChunkRows * RegisterRows::defaultChunkRows;
    };
    std::vector<Run> runs(static_cast<std::size_t>(parts));
    for (int k = 0; k < parts; ++k) {
        runs[std::size_t(k)].from = cut(k);
        runs[std::size_t(k)].to = cut(k + 1);
    }
    // Each run writes only its own rows' places.
    CountedRow *counted = nullptr;
    if (countedOut) {
        countedOut->resize(size);
        counted = countedOut->data();
    }
    // Made here once when the names are few beside the rows, so that a
    // document of many names and a short account makes no text it never
    // shows, nor waits for them before the parts start.
    std::optional<TransferTexts> whole;
    if (4 * (options.payeeNames.size() + options.categoryNames.size() + 2 * options.accountNames.size()) <= size) {
        whole.emplace(l10n, options);
        whole->makeAll();
    }
    const auto buildRun = [&](Run &run) {
        TransferTexts transfers(l10n, options, whole ? &*whole : nullptr);
        RegisterRows::Builder rows(run.to - run.from);
        for (qsizetype i = run.from; i < run.to; ++i) {
            FirstPass p = firstPass(sorted(i), accountId, options, transfers);
            const Decimal net = p.deposit - p.withdrawal;
            count(run.sums, p.state, net);
            if (counted)
                counted[order[std::size_t(i)]]
                    = {.id = sorted(i).id, .date = sorted(i).date, .net = net, .state = p.state};
            if (options.hideReconciled && p.state == TransactionState::reconciled)
                continue;
            run.shown += net;
            rows.append(transactionRow(sorted(i), std::move(p), options), run.shown);
        }
        run.rows = rows.take();
    };
    runSideBySide(parts, [&](int k) noexcept {
        Run &run = runs[std::size_t(k)];
        try {
            buildRun(run);
        } catch (...) {
            run.failure = std::current_exception();
        }
    });
    for (const Run &run : runs)
        if (run.failure)
            std::rethrow_exception(run.failure);

    RegisterSummary summary;
    for (const Run &run : runs) {
        summary.reconciled += run.sums.reconciled;
        summary.cleared += run.sums.cleared;
        summary.imported += run.sums.imported;
        summary.uncleared += run.sums.uncleared;
    }
    summary.reconciled += openingBalance;
    summary.balance = summary.reconciled + summary.cleared + summary.imported + summary.uncleared;
    RegisterData data;
    RegisterRows::Builder rows;
    Decimal base = options.hideReconciled ? summary.reconciled : openingBalance;
    for (const Run &run : runs) {
        for (qsizetype c = 0; c < run.rows.chunks().size(); ++c)
            rows.share(run.rows, c, base);
        base += run.shown;
    }
    data.rows = rows.take();
    data.billRows = billRowsOf(options, l10n, summary.balance);
    data.summary = std::move(summary);
    return data;
}

// `at(i)` gives the i-th transaction of `size`. In `parts` side by side when
// more than one.
template<class At>
RegisterData buildFrom(const Decimal &openingBalance, qsizetype size, At at, std::int64_t accountId,
    const BuildRegisterOptions &options, QList<CountedRow> *countedOut = nullptr, int parts = 1)
{
    const AppLocalizations &l10n = tableOf(options);
    TransferTexts transfers(l10n, options);
    // Sorted by index: the rows themselves are large. Mostly they come in order.
    std::vector<qsizetype> order(static_cast<std::size_t>(size));
    std::iota(order.begin(), order.end(), 0);
    const auto before = [&at](qsizetype x, qsizetype y) {
        const db::Transaction &a = at(x);
        const db::Transaction &b = at(y);
        return a.date != b.date ? a.date < b.date : a.id < b.id;
    };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    const auto sorted = [&](qsizetype i) -> const db::Transaction & { return at(order[std::size_t(i)]); };
    parts = static_cast<int>(std::clamp<qsizetype>(size / kMinRowsPerPart, 1, std::max(parts, 1)));
    if (parts > 1)
        return buildInParts(openingBalance, size, sorted, order, accountId, options, countedOut, parts);

    // The summary first, without the rows' texts: a register that hides its
    // reconciled rows starts its balances from their total. Holding every
    // row's first pass until then would add a third of the rows' size at the
    // moment the read rows and the built ones are both held.
    RegisterSummary summary;
    if (countedOut)
        countedOut->resize(size);
    for (qsizetype i = 0; i < size; ++i) {
        const CountedRow counted = countedRowOf(sorted(i), accountId);
        count(summary, counted.state, counted.net);
        if (countedOut)
            (*countedOut)[order[std::size_t(i)]] = counted;
    }
    summary.reconciled += openingBalance;
    summary.balance = summary.reconciled + summary.cleared + summary.imported + summary.uncleared;

    RegisterData data;
    // Built straight into chunks: moving each large row once more costs.
    RegisterRows::Builder rows(size);
    Decimal running = options.hideReconciled ? summary.reconciled : openingBalance;
    for (qsizetype i = 0; i < size; ++i) {
        FirstPass p = firstPass(sorted(i), accountId, options, transfers);
        if (options.hideReconciled && p.state == TransactionState::reconciled)
            continue;
        running += p.deposit - p.withdrawal;
        rows.append(transactionRow(sorted(i), std::move(p), options), running);
    }
    data.rows = rows.take();
    data.billRows = billRowsOf(options, l10n, summary.balance);
    data.summary = std::move(summary);
    return data;
}

} // namespace

RegisterData buildRegister(const Decimal &openingBalance, const QList<db::Transaction> &transactions,
    std::int64_t accountId, const BuildRegisterOptions &options)
{
    return buildFrom(
        openingBalance, transactions.size(), [&transactions](qsizetype i) -> const db::Transaction & {
            return transactions.at(i);
        },
        accountId, options);
}

RegisterData buildRegisterOver(const Decimal &openingBalance,
    const QList<const db::Transaction *> &transactions, std::int64_t accountId,
    const BuildRegisterOptions &options, QList<CountedRow> *counted, int parts)
{
    return buildFrom(
        openingBalance, transactions.size(),
        [&transactions](qsizetype i) -> const db::Transaction & { return *transactions.at(i); }, accountId,
        options, counted, parts);
}

// As firstPass counts the row, without its texts.
CountedRow countedRowOf(const db::Transaction &t, std::int64_t accountId)
{
    const Amounts amounts = amountsOf(t, accountId);
    return {.id = t.id, .date = t.date, .net = amounts.deposit - amounts.withdrawal, .state = amounts.state};
}

void patchRegister(RegisterData &data, const Decimal &openingBalance, const QList<db::Transaction> &removed,
    const QList<db::Transaction> &added, std::int64_t accountId, const BuildRegisterOptions &options)
{
    QList<CountedRow> counted;
    counted.reserve(removed.size());
    for (const db::Transaction &t : removed)
        counted.append(countedRowOf(t, accountId));
    patchRegister(data, openingBalance, counted, added, accountId, options);
}

void patchRegister(RegisterData &data, const Decimal &openingBalance, const QList<CountedRow> &removed,
    const QList<db::Transaction> &added, std::int64_t accountId, const BuildRegisterOptions &options)
{
    const AppLocalizations &l10n = tableOf(options);
    TransferTexts transfers(l10n, options);
    RegisterSummary summary = data.summary;
    for (const CountedRow &r : removed)
        count(summary, r.state, -r.net);
    QList<FirstPass> passes;
    passes.reserve(added.size());
    for (const db::Transaction &t : added) {
        passes.append(firstPass(t, accountId, options, transfers));
        count(summary, passes.last().state, passes.last().deposit - passes.last().withdrawal);
    }
    summary.balance = summary.reconciled + summary.cleared + summary.imported + summary.uncleared;

    // The shown added rows in register order, merged into the kept ones
    // chunk by chunk: a chunk no row leaves or enters, whose balances still
    // hold, is shared with the list before; only the others are built anew.
    std::vector<qsizetype> order;
    order.reserve(std::size_t(added.size()));
    for (qsizetype k = 0; k < added.size(); ++k)
        if (!options.hideReconciled || passes.at(k).state != TransactionState::reconciled)
            order.push_back(k);
    std::sort(order.begin(), order.end(), [&added](qsizetype x, qsizetype y) {
        return inRegisterOrder(added.at(x).date, added.at(x).id, added.at(y).date, added.at(y).id);
    });
    QSet<std::int64_t> gone;
    gone.reserve(removed.size());
    for (const CountedRow &r : removed)
        gone.insert(r.id);

    const bool reconciledMoved = options.hideReconciled && summary.reconciled != data.summary.reconciled;
    if (order.empty() && gone.isEmpty() && !reconciledMoved) {
        data.summary = std::move(summary);
        return; // no row comes or goes: the list stays shared as it is
    }
    const RegisterRows &old = data.rows;
    const QList<RegisterRows::Chunk> &oldChunks = old.chunks();
    // The chunks a removed row may sit in, found by its place in the order.
    const auto chunkOf = [&oldChunks](QDate date, std::int64_t id) {
        const auto after
            = std::partition_point(oldChunks.cbegin(), oldChunks.cend(), [&](const RegisterRows::Chunk &chunk) {
                  return inRegisterOrder(chunk.last().date, chunk.last().id, date, id);
              });
        return after - oldChunks.cbegin();
    };
    QSet<qsizetype> touched;
    for (const CountedRow &r : removed)
        touched.insert(chunkOf(r.date, r.id));

    // A chunk no row leaves or enters is shared with the list before, its
    // balances moved by what the changes above it moved them: none of its
    // rows is copied. Only the others are built anew. A change of the
    // reconciled total moves every balance of a register that hides those rows.
    const Decimal oldStart = options.hideReconciled ? data.summary.reconciled : openingBalance;
    RegisterRows::Builder rows(old.size() + qsizetype(order.size()));
    Decimal running = options.hideReconciled ? summary.reconciled : openingBalance;
    // A kept row is copied once, into its place in the new chunk.
    const auto place = [&]<class Row>(Row &&row) {
        // Most rows move money one way: one sum, no difference made first.
        if (!row.deposit.isZero())
            running += row.deposit;
        if (!row.withdrawal.isZero())
            running -= row.withdrawal;
        rows.append(std::forward<Row>(row), running);
    };
    std::size_t next = 0;
    const auto addUpTo = [&](const RegisterRow *before) {
        for (; next < order.size(); ++next) {
            const qsizetype k = order[next];
            const db::Transaction &t = added.at(k);
            if (before && !inRegisterOrder(t.date, t.id, before->date, before->id))
                break;
            place(transactionRow(t, std::move(passes[k]), options));
        }
    };
    for (qsizetype c = 0; c < oldChunks.size(); ++c) {
        const RegisterRows::Chunk &chunk = oldChunks.at(c);
        const bool addsHere = next < order.size()
            && inRegisterOrder(added.at(order[next]).date, added.at(order[next]).id, chunk.last().date,
                chunk.last().id);
        if (!addsHere && !touched.contains(c)) {
            const Decimal oldBefore = c == 0 ? oldStart : old.balanceIn(c - 1, oldChunks.at(c - 1).size() - 1);
            const Decimal shift = running - oldBefore;
            rows.share(old, c, shift);
            running = old.balanceIn(c, chunk.size() - 1) + shift;
            continue;
        }
        // Room for the chunk at once: growing row by row moves each large row again.
        rows.endChunk();
        rows.reserve(chunk.size());
        for (const RegisterRow &row : chunk) {
            addUpTo(&row);
            if (!gone.contains(row.id))
                place(row);
        }
        // A chunk built anew ends where the old one did, so those after it
        // can still be shared.
        rows.endChunk();
    }
    addUpTo(nullptr);
    data.rows = rows.take();
    if (summary.balance != data.summary.balance) {
        // Every bill's balance moves by as much as the register's.
        const Decimal shift = summary.balance - data.summary.balance;
        RegisterRows::Builder bills;
        for (qsizetype c = 0; c < data.billRows.chunks().size(); ++c)
            bills.share(data.billRows, c, shift);
        data.billRows = bills.take();
    }
    data.summary = std::move(summary);
}

QList<db::Transaction> incomingSplitTransfers(const QList<db::TransactionSplit> &splitLines,
    const QHash<std::int64_t, db::Transaction> &transactionsById, std::int64_t accountId)
{
    QList<db::Transaction> rows;
    for (const db::TransactionSplit &line : splitLines) {
        if (line.transferAccountId != accountId)
            continue;
        const auto parent = transactionsById.constFind(line.transactionId);
        if (parent == transactionsById.cend() || parent->accountId == accountId)
            continue;
        db::Transaction row;
        row.id = incomingRowIdOfSplitLine(line.id);
        row.accountId = parent->accountId;
        row.date = parent->date;
        row.type = code(TransactionType::transfer);
        row.state = 0;
        row.transferState = 0;
        // A line of a withdrawal brings its money here, a line of a deposit
        // takes it from here; a line signed against its row the other way.
        const bool fromHere = (parent->type == code(TransactionType::deposit)) != line.amount.isNegative();
        row.amount = fromHere ? -line.amount.abs() : line.amount.abs();
        row.transferAmount = row.amount;
        row.comment = line.comment;
        row.transferAccountId = accountId;
        row.updatedAt = parent->updatedAt;
        rows.append(std::move(row));
    }
    return rows;
}

QString splitTooltipText(const QList<db::TransactionSplit> &lines,
    const QHash<std::int64_t, QString> &accountNames, const QHash<std::int64_t, QString> &categoryNames,
    const std::function<QString(const Decimal &)> &formatAmount, const AppLocalizations &l10n)
{
    QStringList out;
    for (const db::TransactionSplit &line : lines) {
        QString label;
        if (line.categoryId)
            label = categoryNames.value(*line.categoryId, QStringLiteral("?"));
        else if (line.transferAccountId)
            label = l10n.registerSplitLineTransfer(
                accountNames.value(*line.transferAccountId, QStringLiteral("?")));
        else
            label = l10n.registerSplitUncategorized();
        QString text = label + QStringLiteral("   ") + formatAmount(line.amount);
        if (!line.comment.isEmpty())
            text += QStringLiteral("  — ") + line.comment;
        out.append(text);
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace tl::reg
