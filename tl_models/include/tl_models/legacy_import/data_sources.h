#pragma once

#include <QString>

namespace tl {

// This system's quote provider id for a quote source the older product names
// in words, or the name itself when it is none of them.
[[nodiscard]] QString quoteProviderForVintraSource(const QString &source);

} // namespace tl
