/*
 * Drives a ReportCells directly over a cell holding the current database, with no page or shown
 * report involved. The first test swaps that database and checks which choices survive: criteria
 * fall back to their defaults, while the kind and the consolidated flag stay. The second opens a
 * favourite and records, from inside a subscriber, which value was set first.
 */
#include "tl_state/areas/reports/report_cells.h"

#include "state_fakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using reports::ReportFilterCriteria;
using reports::ReportKind;

TEST(ReportState, AnotherDocumentBringsTheCriteriaBackButKeepsTheKindAndTheScope)
{
    QTemporaryDir dir;
    test_support::FakeDocumentDatabase first {dir.filePath(QStringLiteral("a.tldb"))};
    test_support::FakeDocumentDatabase second {dir.filePath(QStringLiteral("b.tldb"))};
    SettableCell<DocumentDatabase *> database {&first};
    ReportCells cells(database);
    EXPECT_EQ(cells.selectedReport().value(), ReportKind::category);
    EXPECT_FALSE(cells.consolidated().value());

    // Read straight after setCriteria with no event loop turn between, so the count of 1 also
    // shows that subscribers are told synchronously and once for the three changed fields.
    int changes = 0;
    const auto watch = cells.criteria().subscribe([&] { ++changes; });
    const ReportFilterCriteria chosen
        = ReportFilterCriteria().copyWith({.period = Period {.type = PeriodType::previousYear},
            .includeTransfers = true,
            .hideZeroRows = true});
    cells.setCriteria(chosen);
    cells.selectedReport().set(ReportKind::payee);
    cells.consolidated().set(true);
    EXPECT_TRUE(cells.criteria().value().isSameAs(chosen));
    EXPECT_EQ(changes, 1);

    database.set(&second);
    const ReportFilterCriteria reset = cells.criteria().value();
    EXPECT_FALSE(reset->periodChosen);
    EXPECT_FALSE(reset->includeTransfers);
    EXPECT_FALSE(reset->hideZeroRows);
    EXPECT_EQ(reset->period.type, PeriodType::currentYear);
    EXPECT_EQ(cells.selectedReport().value(), ReportKind::payee);
    EXPECT_TRUE(cells.consolidated().value());

    // Back to the first document: its criteria were not kept for it either.
    database.set(&first);
    EXPECT_FALSE(cells.criteria().value()->periodChosen);
    database.set(nullptr);
    EXPECT_FALSE(cells.criteria().value()->periodChosen);
}

TEST(ReportState, OpeningAFavouriteSetsItsCriteriaAndThenItsKind)
{
    SettableCell<DocumentDatabase *> database {nullptr};
    ReportCells cells(database);
    const ReportFilterCriteria saved = ReportFilterCriteria().copyWith({.text = QStringLiteral("rent")});
    // Filled from the kind's subscriber with the criteria text of that moment. Were the kind set
    // before the criteria, the entry would be an empty text instead of "rent".
    std::vector<QString> seen;
    const auto kinds
        = cells.selectedReport().subscribe([&] { seen.push_back(cells.criteria().value()->text); });
    cells.open({.name = QStringLiteral("Rent"), .kind = ReportKind::transactions, .criteria = saved});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), QStringLiteral("rent")); // the criteria were there when the kind changed
}

} // namespace
} // namespace tl
