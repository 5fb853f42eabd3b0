// Writes a PNG of each calculator, light and dark: at its defaults, the
// mortgage with mortgage insurance, in a narrow window, and with its wide
// table scrolled: calc_screenshots <folder>.
#include "tl_ui_calculators/calculator_dialogs.h"

#include "tl_state/areas/calculators/calculator_cells.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_state/app_state.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// Opens the calculators one after another over a sample world and saves a picture of each, once
// per brightness. drawPictures sets up the world and hands the drawing to a callback, where shot
// takes a dialog through waiting, optional preparation, saving and closing. The order of the
// pictures matters: the wide ones come first, then the window is narrowed for the compact ones,
// and the saved inputs are removed at the end.
void type(CalculatorDialog *dialog, const QString &key, const QString &text)
{
    QLineEdit *edit = child<QLineEdit>(dialog->field(key), "edit");
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

int drawPictures(const QString &out)
{
    // The clock is fixed, so dates that start from today are the same on each run.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    AppState &state = world.state();
    const CalculatorEnv env {state.calculators(), clock};

    gallery::inBothBrightnesses(out, QSize(1200, 800), [&](const gallery::Shots &shots, QWidget &window) {
        // Takes a dialog just opened and ends it, so the pointer is of no use afterwards. The
        // preparation runs only once a first result is there, and the pause after it lets the
        // changes be drawn before the picture is saved.
        const auto shot
            = [&](CalculatorDialog *dialog, const QString &name, const std::function<void()> &prepare = {}) {
                  gallery::spinUntil([&] { return !dialog->result(0)->value().isEmpty(); });
                  if (prepare)
                      prepare();
                  gallery::settle(200);
                  shots.save(*dialog, name);
                  dialog->done(0);
                  gallery::settle(50);
              };
        shot(showLoanCalculator(&window, env), QStringLiteral("loan_calculator"));
        shot(showMortgageCalculator(&window, env), QStringLiteral("mortgage_calculator"));
        {
            // The dialog needs a name because the preparation types into it. That callback runs
            // inside shot, while the local variable it refers to still exists.
            CalculatorDialog *mortgage = showMortgageCalculator(&window, env);
            shot(mortgage, QStringLiteral("mortgage_calculator_pmi"),
                [&] { type(mortgage, QStringLiteral("loan"), QStringLiteral("90000")); });
        }
        shot(showSavingsCalculator(&window, env), QStringLiteral("savings_calculator"));
        // Dialogs opened from here on find a window under 600 wide and fill it.
        window.resize(560, 760);
        gallery::settle(50);
        shot(showLoanCalculator(&window, env), QStringLiteral("loan_calculator_compact"));
        {
            CalculatorDialog *mortgage = showMortgageCalculator(&window, env);
            shot(mortgage, QStringLiteral("mortgage_calculator_compact_scrolled"), [&] {
                // Scrolling the body is enough: the frozen first column follows its vertical
                // position and stays put sideways.
                child<QTableView>(child<CalcTable>(mortgage, "calc-table"), "calc-table-body")
                    ->horizontalScrollBar()
                    ->setValue(160);
                child<QTableView>(child<CalcTable>(mortgage, "calc-table"), "calc-table-body")
                    ->verticalScrollBar()
                    ->setValue(300);
            });
        }
        // The calculators remember their last inputs: start each theme afresh.
        QFile::remove(state.calculators().store().path());
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/calculators"), drawPictures);
}
