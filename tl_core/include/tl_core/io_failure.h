#pragma once

#include "tl_core/failure.h"

#include <QString>

namespace tl {

// The failures that the network and file layers throw. Fault classification
// (resilience.h) reads their types, never their sentences.

// No network at all: no route, no name resolution.
class OfflineFailure : public Failure {
public:
    explicit OfflineFailure(const QString &sentence = QStringLiteral("The network cannot be reached."))
        : Failure(FailureReason::network, sentence)
    {
    }
};

// The secure connection could not be set up.
class TlsFailure : public Failure {
public:
    explicit TlsFailure(const QString &sentence = QStringLiteral("A secure connection could not be made."))
        : Failure(FailureReason::network, sentence)
    {
    }
};

// The service refused or dropped the connection.
class ConnectionFailure : public Failure {
public:
    explicit ConnectionFailure(const QString &sentence = QStringLiteral("The connection was lost."))
        : Failure(FailureReason::network, sentence)
    {
    }
};

// The request could not be sent or its answer could not be read.
class ClientFailure : public Failure {
public:
    explicit ClientFailure(const QString &sentence = QStringLiteral("The request could not be completed."))
        : Failure(FailureReason::network, sentence)
    {
    }
};

// An awaited operation did not complete in time.
class TimeoutFailure : public Failure {
public:
    explicit TimeoutFailure(const QString &sentence = QStringLiteral("The operation took too long."))
        : Failure(FailureReason::timeout, sentence)
    {
    }
};

// A file or folder could not be read or written for lack of permission.
class FilePermissionFailure : public Failure {
public:
    explicit FilePermissionFailure(
        const QString &sentence = QStringLiteral("The file could not be accessed."))
        : Failure(FailureReason::io, sentence)
    {
    }
};

} // namespace tl
