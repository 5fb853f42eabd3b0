#pragma once

#include <functional>

namespace tl::net {
class HttpClient;
}

namespace tl {

// The process's HTTP client, made on its first use: a run that sends
// nothing never makes one.
using NetworkAccess = std::function<net::HttpClient &()>;

} // namespace tl
