#pragma once

#include <functional>

namespace tl::db {

class AppDatabase;

// Brings the open connection's file to the current schema version: creates
// a new document, upgrades an older one step by step, records a downgrade,
// then turns foreign keys on. Creating and each step commit in one
// transaction with the version they reach, so a failed or killed step leaves
// the file at the last whole one and the next open goes on from there. A
// negative version is not a document (DocumentOpenFailure).
void runMigration(AppDatabase &database, const std::function<void(int step)> &beforeUpgradeStep);

} // namespace tl::db
