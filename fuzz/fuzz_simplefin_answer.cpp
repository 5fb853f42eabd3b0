// The bank feed's accounts answer: whatever the bridge sends, the reader
// gives accounts of well-formed lines or its one format failure, never
// another error.
#include "fuzz_bytes.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_core/failure.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    BankFeedFetchResult result;
    try {
        result = readAccountsAnswer(fuzz::bytesOf(data, size));
    } catch (const FormatFailure &) {
        return 0;
    } catch (...) {
        std::abort();
    }
    if (result.skippedTransactions < 0)
        std::abort();
    for (const BankFeedAccount &account : result.accounts) {
        for (const TransactionInfo &line : account.transactions) {
            if (line.fitId.isEmpty() || !line.date.isValid() || line.payee != cleanStatementText(line.payee))
                std::abort();
        }
    }
    return 0;
}
