#pragma once

#include "tl_core/enums.h"
#include "tl_core/message.h"

#include <QString>

#include <stdexcept>

namespace tl {

// Why an operation failed, for code to branch on and for retrying to read.
// The first eight are what a failure that reached the user is classified as
// (resilience.h); the rest are raised by the libraries.
enum class FailureReason {
    offline, // no network, or the service could not be reached
    timeout, // an awaited operation did not complete in time
    server, // the service had a fault of its own
    rateLimited, // the service asked us to slow down
    unauthorized, // the session is no longer accepted
    invalid, // the service refused the request as it stood
    conflict, // the service holds a newer version
    permissionDenied, // a file or folder could not be accessed
    format, // stored or received text that does not read as its type
    database, // the document database refused an operation
    io, // a file could not be read or written
    cancelled, // the user or the system stopped the operation
    internal, // anything else that is not a programming error
};

template<> struct CodedEnum<FailureReason> {
    using E = FailureReason;
    static constexpr std::string_view name = "FailureReason";
    static constexpr E fallback = E::internal;
    static constexpr std::array<CodedValue<E>, 13> values {{
        {E::offline, "offline", 0},
        {E::timeout, "timeout", 1},
        {E::server, "server", 2},
        {E::rateLimited, "rateLimited", 3},
        {E::unauthorized, "unauthorized", 4},
        {E::invalid, "invalid", 5},
        {E::conflict, "conflict", 6},
        {E::permissionDenied, "permissionDenied", 7},
        {E::format, "format", 8},
        {E::database, "database", 9},
        {E::io, "io", 10},
        {E::cancelled, "cancelled", 11},
        {E::internal, "internal", 12},
    }};
};

// Whether trying again can help: a lost network, a time-out, a fault of the
// service or its rate limit.
[[nodiscard]] constexpr bool isRetryable(FailureReason reason) noexcept
{
    return reason == FailureReason::offline || reason == FailureReason::timeout
        || reason == FailureReason::server || reason == FailureReason::rateLimited;
}

// The one base of the project's real failures. Programming errors stay
// std::invalid_argument / std::logic_error.
//
// A failure carries its reason, its message and its detail. The message is
// the sentence not yet worded: the place that shows the failure renders it
// with its own table (AppLocalizations::render). The detail is written to
// the logs; what() is the detail (the message's key when there is none), so
// a log line that prints what() keeps the diagnostics.
class Failure : public std::runtime_error {
public:
    Failure(FailureReason reason, Message message, const QString &detail = {});

    [[nodiscard]] FailureReason reason() const noexcept { return m_reason; }
    // What the user reads, once rendered: never a class name, an enum dump,
    // SQL, a path, a key or document text.
    [[nodiscard]] const Message &message() const noexcept { return m_message; }
    // Diagnostics for the logs (result codes, ids, counts, the database's own
    // message); never a key or a secret.
    [[nodiscard]] const QString &detail() const noexcept { return m_detail; }

private:
    FailureReason m_reason;
    Message m_message;
    QString m_detail;
};

// Stored text that is not the value its column or field promises.
class FormatFailure : public Failure {
public:
    explicit FormatFailure(Message message, const QString &detail = {})
        : Failure(FailureReason::format, std::move(message), detail)
    {
    }
};

} // namespace tl
