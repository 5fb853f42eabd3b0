/*
 * Checks that number marks hung on a QObject are found by climbing from a descendant through its
 * parents, and that their signal fires only when the stored marks differ.
 */
#include "tl_design/split_number_marks.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tl::design {
namespace {

const NumberMarks kComma {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};

TEST(SplitNumberMarks, IsFoundAboveAndTellsOnlyWhenAMarkChanges)
{
    QObject top;
    auto *marks = new SplitNumberMarks(&top);
    QObject middle(&top);
    QObject below(&middle);
    EXPECT_EQ(splitNumberMarks(&below), marks);
    QObject elsewhere;
    EXPECT_EQ(splitNumberMarks(&elsewhere), nullptr);

    QSignalSpy changed(marks, &SplitNumberMarks::changed);
    // Default marks equal the ones held at the start, so nothing is announced.
    marks->setMarks({});
    EXPECT_EQ(changed.count(), 0);
    marks->setMarks(kComma);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(marks->amountParser());
    marks->setMarks(kComma);
    EXPECT_EQ(changed.count(), 1);
    // Only the group mark differs from kComma; one changed mark is enough for a signal.
    marks->setMarks({.decimal = QStringLiteral(","), .group = QStringLiteral(" ")});
    EXPECT_EQ(changed.count(), 2);
    marks->setMarks({});
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(marks->amountParser());
}

} // namespace
} // namespace tl::design
