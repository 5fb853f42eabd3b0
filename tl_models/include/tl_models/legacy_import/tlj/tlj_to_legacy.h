#pragma once

#include "tl_models/legacy_import/legacy_document.h"
#include "tl_models/legacy_import/tlj/tlj_open.h"
#include "tl_models/legacy_import/tlj/tlj_store.h"

#include <QList>

#include <optional>

namespace tl {

// What the person is told about a data file's read.
struct TljReadReport {
    int entriesRead = 0;
    std::optional<int> endedAt;
    TljTloLayout layout = TljTloLayout::current;
    int windows1252Strings = 0;
    QList<std::int64_t> currencyIdsToConfirm; // ascending
    int unknownDates = 0;
    [[nodiscard]] QString toString() const;
};

struct TljRead {
    LegacyDocument document;
    TljReadReport report;
};

// Opens the file and converts its store; TljException and TljStoreException pass through.
[[nodiscard]] TljRead readLegacyTlj(const QByteArray &bytes, const TljSecrets &secrets, const TljKeyText &key);
[[nodiscard]] TljRead convertTljStore(const QByteArray &store);
// A store that ended before its dated entries is too old; dates that are not
// stored dates are a bad date. Throws TljStoreException.
[[nodiscard]] TljRead convertTljWalk(TljStoreWalk walk);

// The export's JSON number for a stored double: 16 significant digits.
[[nodiscard]] LegacyValue tljDoubleToJson(double x);
// printf's %.16g, independent of the process's locale.
[[nodiscard]] QString formatG16(double x);
// A uid's GUID text from its 32 hex digits in stored byte order.
[[nodiscard]] QString tljGuidText(const QString &hex);

} // namespace tl
