/*
 * Runs the system print path end to end: the hand-off loads the module beside the test binary, a
 * real print dialog opens, and the file it prints is read back with pdfinfo and pdftotext. Whether
 * the print library is loaded is read from the process's own memory map, before and after the
 * first print. The remaining tests check where the module is looked for and how a print fails when
 * it cannot be loaded.
 */
#include "tl_report_grid/system_print.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"
#include "tl_testing/print_dialog.h"
#include "tl_testing/task_result.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using test_support::spinUntil;

// Relies on the Linux /proc file system, which lists each library mapped into this process. An
// unreadable map counts as not loaded, so the later check that expects true is the one that would
// notice.
bool printSupportLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt6PrintSupport");
}

QString runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " failed";
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The print dialog's library comes with the first print, from the module
// beside this binary, and what the user prints there is the grid's layout.
TEST(SystemPrint, TheFirstPrintLoadsTheDialogAndPrintsTheGrid)
{
    // Holds only while no earlier test in the same process has loaded the module, since loaded
    // entries are kept for the whole run.
    ASSERT_FALSE(printSupportLoaded()) << "the print library is loaded before anything printed";
    ReportGrid grid {
        .columns = {QStringLiteral("Payee"), QStringLiteral("Amount")}, .numeric = {false, true}};
    // Enough rows to need a second page; the last one, Payee 119, is searched for below to show
    // that the table ran to its end.
    for (int r = 0; r < 120; ++r)
        grid.rows.push_back({QStringLiteral("Payee %1").arg(r), QStringLiteral("%1.00").arg(r)});
    ManualClock clock;
    const auto handOff = systemPrintHandOff(nullptr);
    ASSERT_FALSE(printSupportLoaded()) << "making the hand-off is not printing yet";

    // Runs up to the open dialog and stays suspended there, so the task has to be kept while the
    // test works the dialog.
    auto printing = printGrid(grid, QStringLiteral("Register - Checking"), clock, *handOff);
    QDialog *dialog = test_support::waitForPrintDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(printSupportLoaded());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    ASSERT_TRUE(test_support::printDialogToFile(*dialog, pdf));
    // The hand-off resumes through a zero timer after the dialog ends, so the event loop must turn
    // before the task can finish.
    ASSERT_TRUE(spinUntil([&] { return printing.isReady(); }));
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_GT(QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt(), 1)
        << info.toStdString();
    const QString text
        = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.startsWith(QStringLiteral("Register - Checking"))) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Payee 119"))) << text.right(300).toStdString();

    // Cancelling the dialog prints nothing and is no failure.
    auto cancelled = printGrid(grid, QStringLiteral("Again"), clock, *handOff);
    dialog = test_support::waitForPrintDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return cancelled.isReady(); }));
}

TEST(SystemPrint, TheModuleIsLookedForBesideTheBinaryHoldingThisCode)
{
    // The path is derived from the address of a function in the grid code, so this also requires
    // that code to sit in the application's folder.
    EXPECT_EQ(QFileInfo(printModulePath()).absolutePath(), QCoreApplication::applicationDirPath());
    EXPECT_TRUE(QFileInfo::exists(printModulePath()));
}

// A module that is missing, or is no print module, fails the print in words
// of the message table before any dialog; the details name the path.
TEST(SystemPrint, AModuleThatCannotBeLoadedFailsThePrint)
{
    QTemporaryDir dir;
    QFile notALibrary(dir.filePath(QStringLiteral("libtillora_print.so")));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a library");
    // Closed so that the loader finds the text on disk and not an empty file.
    notALibrary.close();
    ReportGrid grid {.columns = {QStringLiteral("A")}, .numeric = {false}};
    ManualClock clock;
    for (const QString &path : {dir.filePath(QStringLiteral("missing.so")), notALibrary.fileName()}) {
        // Making the hand-off succeeds even for a bad path; the module is first touched when
        // printing starts.
        const auto handOff = printHandOffFrom(path, nullptr);
        auto printing = printGrid(grid, QStringLiteral("T"), clock, *handOff);
        // Ready without a single turn of the event loop: the load fails before anything is
        // awaited, and the task keeps the exception until resultOf rethrows it.
        ASSERT_TRUE(printing.isReady()) << path.toStdString();
        try {
            test_support::resultOf(printing);
            ADD_FAILURE() << "printed through " << path.toStdString();
        } catch (const Failure &f) {
            EXPECT_EQ(f.message(), msg::reportsPrintUnavailable());
            EXPECT_TRUE(f.detail().contains(path)) << f.detail().toStdString();
        }
    }
}

} // namespace
} // namespace tl::reports
