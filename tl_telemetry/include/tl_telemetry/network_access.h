#pragma once

#include <functional>

class QNetworkAccessManager;

namespace tl {

// The process's network manager, made on its first use: a run that sends
// nothing never makes one.
using NetworkAccess = std::function<QNetworkAccessManager &()>;

} // namespace tl
