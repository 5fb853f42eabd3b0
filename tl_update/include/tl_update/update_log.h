#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tl::update {

// The updater's one diagnostic line: "tillora-update: " and the message,
// then the error's type name in brackets; never the error's own text, which
// may hold a path or an address.
void updateLog(const QString &message, const std::exception *error = nullptr);

// Where the finished lines go; an empty sink restores standard error.
using UpdateLogSink = std::function<void(const QString &line)>;
void setUpdateLogSink(UpdateLogSink sink);

} // namespace tl::update
