#include "tl_models/bankfeed_import/ofx_reader.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const tl::OfxParseResult result = tl::parseOfx(text);
        if (result.statements.isEmpty())
            __builtin_trap(); // never an empty list
        // A file with nothing to import always says why.
        if (result.allTransactions().isEmpty() && result.notes().isEmpty())
            __builtin_trap();
    } catch (const tl::OfxFormatException &) {
    }
    return 0;
}
