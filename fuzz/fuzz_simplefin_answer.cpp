// The bank feed's accounts answer: whatever the bridge sends, the reader
// gives accounts of well-formed lines or its one format failure, never
// another error, and reads it exactly as the QJsonDocument tree it replaced.
#include "fuzz_bytes.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_bankfeed_live_testing/answer_by_tree.h"
#include "tl_core/failure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// The result, or the failure's detail when it refuses.
template<class Read>
std::optional<tl::BankFeedFetchResult> readOrRefuse(Read read, const QByteArray &bytes, QString &refusal)
{
    try {
        return read(bytes);
    } catch (const tl::FormatFailure &failure) {
        if (failure.message() != tl::msg::bankfeedAnswerUnreadable())
            std::abort();
        refusal = failure.detail();
    } catch (...) {
        std::abort();
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    QString refusal;
    QString treeRefusal;
    const std::optional<BankFeedFetchResult> result = readOrRefuse(readAccountsAnswer, bytes, refusal);
    const std::optional<BankFeedFetchResult> tree
        = readOrRefuse(test_support::readAccountsAnswerByTree, bytes, treeRefusal);
    if (result != tree || refusal != treeRefusal)
        std::abort();
    if (!result)
        return 0;
    if (result->skippedTransactions < 0)
        std::abort();
    for (const BankFeedAccount &account : result->accounts) {
        for (const TransactionInfo &line : account.transactions) {
            if (line.fitId.isEmpty() || !line.date.isValid() || line.payee != cleanStatementText(line.payee))
                std::abort();
        }
    }
    return 0;
}
