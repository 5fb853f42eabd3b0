#pragma once

#include <functional>

namespace tl::db {

class AppDatabase;

// Brings the open connection's file to the current schema version: creates
// a new document, upgrades an older one step by step, records a downgrade,
// then turns foreign keys on. The version is written only after every step
// finished; a failed step leaves it, and the next open repeats the steps.
void runMigration(AppDatabase &database, const std::function<void(int step)> &beforeUpgradeStep);

} // namespace tl::db
