#pragma once

#include <QString>

#include <stdexcept>

namespace tl {

// Why an operation failed, for code to branch on. Libraries add the reasons
// they raise; the user-facing sentence travels beside it.
enum class FailureReason {
    format, // stored or received text that does not read as its type
    database, // the document database refused an operation
    io, // a file could not be read or written
    network, // a remote service could not be reached or answered badly
    timeout, // an awaited operation did not complete in time
    cancelled, // the user or the system stopped the operation
    internal, // anything else that is not a programming error
};

// The one base of the project's real failures. Programming errors stay
// std::invalid_argument / std::logic_error.
//
// A failure carries two texts: the sentence, shown to the user, and the
// detail, written to the logs. what() is the detail (the sentence when there
// is none), so a log line that prints what() keeps the diagnostics.
class Failure : public std::runtime_error {
public:
    Failure(FailureReason reason, const QString &sentence, const QString &detail = {});

    [[nodiscard]] FailureReason reason() const noexcept { return m_reason; }
    // The sentence shown to the user, from the message table: never a class
    // name, an enum dump, SQL, a path, a key or document text.
    [[nodiscard]] const QString &sentence() const noexcept { return m_sentence; }
    // Diagnostics for the logs (result codes, ids, counts, the database's own
    // message); never a key or a secret. Empty when the sentence says all.
    [[nodiscard]] const QString &detail() const noexcept { return m_detail; }

private:
    FailureReason m_reason;
    QString m_sentence;
    QString m_detail;
};

// Stored text that is not the value its column or field promises.
class FormatFailure : public Failure {
public:
    explicit FormatFailure(const QString &sentence, const QString &detail = {})
        : Failure(FailureReason::format, sentence, detail)
    {
    }
};

} // namespace tl
