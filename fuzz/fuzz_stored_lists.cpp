// Lists the program keeps in files and documents: the recent documents, a
// schedule's lines and tags, the calculators' inputs. Whatever reads is
// written in a form that reads back the same.
#include "fuzz_bytes.h"
#include "tl_document/recent_documents.h"
#include "tl_state/calculators_store.h"
#include "tl_store/schedule_children.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    // A byte for the list, then its text.
    const std::optional<fuzz::OptionedText> input = fuzz::optionedText(data, size);
    if (!input)
        return 0;
    const QByteArray &bytes = input->bytes;
    switch (input->options % 3) {
    case 0: {
        const QString once = document::encodeRecents(document::decodeRecents(bytes));
        if (document::encodeRecents(document::decodeRecents(once.toUtf8())) != once)
            std::abort();
        break;
    }
    case 1:
        if (const std::optional<db::WireChildren> children
            = db::decodeScheduleChildren(QString::fromUtf8(bytes))) {
            const std::optional<QString> once = db::encodeScheduleChildren(*children);
            if (db::decodeScheduleChildren(once) != children)
                std::abort();
        }
        break;
    default: {
        const QString once = encodeCalcEntries(decodeCalcEntries(bytes));
        if (encodeCalcEntries(decodeCalcEntries(once.toUtf8())) != once)
            std::abort();
        break;
    }
    }
    return 0;
}
