#pragma once

#include <QString>

#include <cstdint>

namespace tl {

// A currency row of a document, as the pure rules read it: the code exactly
// as stored (not trimmed, not upper-cased), its own symbol and places.
struct CurrencyInfo {
    std::int64_t id = 0;
    QString code = {};
    QString name = {};
    QString symbol = {};
    int decimalPlaces = 2;
    friend bool operator==(const CurrencyInfo &, const CurrencyInfo &) = default;
};

} // namespace tl
