#pragma once

#include "tl_market/endpoints.h"

#include <optional>

namespace tl {

class Clock;
class SecureKeyValueStore;
namespace net {
class HttpClient;
}

// What the market code reaches outside the document; each left empty takes
// the application's default.
struct MarketOverrides {
    Clock *clock = nullptr; // none: the system clock
    net::HttpClient *http = nullptr; // none: Qt Network
    std::optional<market::MarketEndpoints> endpoints = std::nullopt; // none: the defaults
    SecureKeyValueStore *keyStore = nullptr; // none: keys held in memory only
};

} // namespace tl
