// A split record's payload, as another device or a shared group may send it:
// each reader either refuses it with its failure or reads a value whose
// written form reads back to itself, and a read expense either allocates to
// exactly its total or is refused.
#include "fuzz_bytes.h"
#include "tl_core/failure.h"
#include "tl_split/balance_engine.h"
#include "tl_split/split_book.h"
#include "tl_split/split_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tl::split;

void checkExpense(const QByteArray &bytes)
{
    SplitExpense e;
    try {
        e = expenseFromJson(bytes);
    } catch (const tl::FormatFailure &) {
        return;
    }
    const QByteArray written = expenseToJson(e);
    const QByteArray again = expenseToJson(expenseFromJson(written));
    if (again != written)
        std::abort();
    try {
        const ExpenseAllocation a = allocate(e);
        tl::Decimal sum;
        for (const auto &[id, share] : a.shares)
            sum += share;
        if (sum != e.total)
            std::abort();
        (void)pairBalances({e}, {});
    } catch (const SplitFailure &) {
    }
}

void checkSettlement(const QByteArray &bytes)
{
    try {
        const Settlement s = settlementFromJson(bytes);
        const QByteArray written = settlementToJson(s);
        if (settlementToJson(settlementFromJson(written)) != written)
            std::abort();
    } catch (const tl::FormatFailure &) {
    }
}

void checkRecords(const QByteArray &bytes)
{
    try {
        const SplitBook book = readSplitRecords(
            {{QStringLiteral("p"), kPersonKind, bytes}, {QStringLiteral("g"), kGroupMetaKind, bytes},
                {QStringLiteral("x"), QStringLiteral("other"), bytes}});
        (void)book.livePeople();
        (void)book.nameOf(QStringLiteral("p"));
    } catch (const tl::FormatFailure &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = tl::fuzz::bytesOf(data, size);
    checkExpense(bytes);
    checkSettlement(bytes);
    checkRecords(bytes);
    return 0;
}
