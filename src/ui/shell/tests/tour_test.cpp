// The first-run tour: five steps, Back, Next, Done and Skip, by keys and clicks.

#include "tl_ui_shell/spotlight_tour.h"
#include "tl_testing/find_widget.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

// Drives the first-run tour through mouse and key events and reads back its title, body, button
// labels and step index. A test shows a parent window, opens the tour with showSpotlightTour and
// then looks the dialog up among the window's children. The callback it passes counts closings,
// which tells moving between steps apart from ending the tour.
TEST(SpotlightTour, StepsForwardAndBackAndEndsWithDone)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    int closed = 0;
    showSpotlightTour(&window, [&] { ++closed; });
    auto *tour = window.findChild<SpotlightTourDialog *>();
    ASSERT_NE(tour, nullptr);
    // The visibility checks and the key press below need a dialog that is on screen, so the test
    // stops here if it never gets there.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tour));

    EXPECT_EQ(tour->titleText(), u"1 of 5 — The register"_s);
    EXPECT_EQ(tour->bodyText(),
        u"Every transaction lives here — filter, search, and reconcile any account from one grid."_s);
    EXPECT_FALSE(child<QPushButton>(tour, "backButton")->isVisible());
    EXPECT_EQ(child<QPushButton>(tour, "nextButton")->text(), u"Next"_s);

    const QStringList titles = {u"1 of 5 — The register"_s, u"2 of 5 — Reports"_s,
        u"3 of 5 — Scheduled transactions"_s, u"4 of 5 — Quick search"_s, u"5 of 5 — Backups"_s};
    // i is the step a click lands on: i = 1 reads "2 of 5", and the fourth click reaches
    // titles[4].
    for (int i = 1; i < 5; ++i) {
        QTest::mouseClick(child<QPushButton>(tour, "nextButton"), Qt::LeftButton);
        EXPECT_EQ(tour->titleText(), titles[i]);
        EXPECT_TRUE(child<QPushButton>(tour, "backButton")->isVisible());
    }
    EXPECT_EQ(child<QPushButton>(tour, "nextButton")->text(), u"Done"_s);
    const QString last = tour->bodyText();

    // Back and forth returns to the same texts; Enter presses the default button.
    QTest::mouseClick(child<QPushButton>(tour, "backButton"), Qt::LeftButton);
    EXPECT_EQ(tour->titleText(), titles[3]);
    EXPECT_EQ(child<QPushButton>(tour, "nextButton")->text(), u"Next"_s);
    QTest::keyClick(tour, Qt::Key_Return);
    EXPECT_EQ(tour->titleText(), titles[4]);
    EXPECT_EQ(tour->bodyText(), last);
    EXPECT_EQ(closed, 0);
    QTest::mouseClick(child<QPushButton>(tour, "nextButton"), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(tour->isVisible());
}

TEST(SpotlightTour, SkipClosesFromAnyStepAndReopeningStartsOver)
{
    QWidget window;
    window.show();
    // steps counts the presses of Next before Skip: 0 skips at once, 4 skips from the last step.
    for (int steps = 0; steps < 5; ++steps) {
        int closed = 0;
        showSpotlightTour(&window, [&] { ++closed; });
        QList<SpotlightTourDialog *> open = window.findChildren<SpotlightTourDialog *>();
        SpotlightTourDialog *tour = open.last();
        EXPECT_EQ(tour->stepIndex(), 0);
        for (int i = 0; i < steps; ++i)
            QTest::mouseClick(child<QPushButton>(tour, "nextButton"), Qt::LeftButton);
        EXPECT_EQ(tour->stepIndex(), steps);
        QTest::mouseClick(child<QPushButton>(tour, "skipButton"), Qt::LeftButton);
        EXPECT_EQ(closed, 1) << steps;
        // The window outlives the round, so the closed dialog is deleted here to keep it out of
        // the next round's findChildren.
        delete tour;
    }
}

} // namespace
} // namespace tl::ui
