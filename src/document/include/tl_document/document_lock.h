#pragma once

#include <QString>

#include <span>

namespace tl::db {
class Connection;
}

namespace tl::document {

// The lock row a process keeps inside an open document file.
class DocumentLock {
public:
    // Removes this process's lock row (id 0) from the file through a short
    // connection of its own; a missing file, a missing table, a wrong key or
    // a busy file leave the row for the next open's liveness check. Never
    // fails.
    static void release(const QString &path, std::span<const unsigned char> key = {}) noexcept;
};

} // namespace tl::document
