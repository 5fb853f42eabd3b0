#pragma once

#include "tl_core/failure.h"

#include <QString>

namespace tl {

// The failures that the network and file layers throw, each with its reason,
// which classification (resilience.h) reads. The detail is for the logs.

// No network at all: no route, no name resolution.
class OfflineFailure : public Failure {
public:
    explicit OfflineFailure(const QString &detail = {});
};

// The secure connection could not be set up.
class TlsFailure : public Failure {
public:
    explicit TlsFailure(const QString &detail = {});
};

// The service refused or dropped the connection.
class ConnectionFailure : public Failure {
public:
    explicit ConnectionFailure(const QString &detail = {});
};

// The request could not be sent or its answer could not be read.
class ClientFailure : public Failure {
public:
    explicit ClientFailure(const QString &detail = {});
};

// An awaited operation did not complete in time.
class TimeoutFailure : public Failure {
public:
    explicit TimeoutFailure(const QString &detail = {});
};

// A file or folder could not be read or written for lack of permission.
class FilePermissionFailure : public Failure {
public:
    explicit FilePermissionFailure(const QString &detail = {});
};

} // namespace tl
