#pragma once

#include <QString>

#include <optional>

namespace tl {

// The provider id of a quote source name the older product stores ("Yahoo
// Finance", "Alpha Vantage", "FinnHub"; trimmed, any case); none for a name
// that is not one of them.
[[nodiscard]] std::optional<QString> providerIdOfSourceName(const QString &stored);

// This system's quote provider id for a quote source the older product names
// in words, or the name itself when it is none of them.
[[nodiscard]] QString quoteProviderForVintraSource(const QString &source);

} // namespace tl
