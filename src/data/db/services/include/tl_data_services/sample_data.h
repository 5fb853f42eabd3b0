#pragma once

#include "tl_core/message.h"

#include <QDate>

#include <optional>

namespace tl::db {

class AppDatabase;
class CatalogSource;

// What loading the sample gave: whether it was written and, when it was
// not, the sentence that says why.
struct SampleLoadResult {
    bool success = false;
    std::optional<Message> message = std::nullopt;
    int transactions = 0;
};

// Whole days from the template's latest transaction to today, counted
// between calendar dates; negative when the latest lies after today.
[[nodiscard]] int sampleShiftDays(QDate latest, QDate today);

// Fills an empty document with the sample template of the catalog source
// (the application's own when the source has none), every date moved so
// that its latest transaction falls on `today`, and seeds the extras the
// template leaves out: a brokerage account funded from "Checking" with the
// securities and their prices, the payees' default categories and the
// reconciliation history of "Checking". A document with an account is
// refused and nothing is written. All in one transaction: any failure rolls
// everything back and is thrown (FormatFailure for an unreadable template).
// On the database's thread.
[[nodiscard]] SampleLoadResult loadSampleData(AppDatabase &db, const CatalogSource &source, QDate today);

} // namespace tl::db
