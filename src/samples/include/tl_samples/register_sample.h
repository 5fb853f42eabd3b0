#pragma once

namespace tl::db {
class AppDatabase;
}

namespace tl {
// Fills an empty document with the register's sample accounts and rows.
void seedRegisterSample(db::AppDatabase &db);
} // namespace tl
