#pragma once

#include "tl_data_import/legacy_import_service.h"

#include <QDate>

namespace tl::db {
class AppDatabase;
class CatalogSource;
} // namespace tl::db

namespace tl {

// Fills an empty document with the sample: the template of the catalog
// source (the application's own when it has none) read as an export,
// mapped, moved so that its latest transaction falls on `today` and written
// by the import service; then, in the same transaction, what the template
// leaves out (a brokerage with its funding, trades and holdings, price
// histories, euro rates, two payee defaults, two reconciliations of
// "Checking", a savings goal on "Rainy Day Savings"), each skipped when the
// names it needs are missing. The
// import's answer, unchanged: a document with an account is refused and
// nothing is written. A failure rolls everything back and is thrown. On the
// document's database thread.
ImportResult loadSampleData(db::AppDatabase &db, const db::CatalogSource &source, QDate today);

} // namespace tl
