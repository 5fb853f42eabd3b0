// A document for the pictures of the accounts screens: three groups, three
// currencies (one without a rate), a closed account and negative totals.
#pragma once

namespace tl::db {
class AppDatabase;
}

namespace tl::gallery {

void fillAccountsDocument(db::AppDatabase &d);

} // namespace tl::gallery
