// Writes a PNG of the import pages in their states, light and dark, over a
// temporary document: import_screenshots <folder>.
#include "tl_ui_import/import_pages.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/transaction_store.h"

#include "picture_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using namespace tl;
using namespace tl::ui;

namespace {

void spin(const std::function<bool()> &until, int ms = 20'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!until() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    spin([&] { return timer.elapsed() > ms; }, ms + 100);
}

template<class T> T await(QCoro::Task<T> task)
{
    spin([&] { return task.isReady(); });
    std::optional<T> out;
    [](QCoro::Task<T> &t, std::optional<T> &o) -> QCoro::Task<void> { o = co_await t; }(task, out);
    return std::move(*out);
}

struct Files final : FileOpenDialog {
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *, FileTypeGroup) override { co_return next; }
};

void save(QWidget &widget, const QString &out, const QString &name, const QString &suffix)
{
    pause(150);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
    widget.grab().save(path);
    QTextStream(stdout) << path << '\n';
}

void pickAccount(BankFeedImportPage &page, const QString &name)
{
    QComboBox *box = page.accountBox();
    spin([&] { return box->findText(name) >= 0; });
    box->setFocus();
    for (int i = 0; i < 10 && box->currentText() != name; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    spin([&] { return page.state().preview.has_value(); });
}

int drawPictures(const QString &out)
{
    QTemporaryDir dir;
    const QString support = QDir(dir.path()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(support);
    ManualClock clock(QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime));
    document::BackupService backups(support, dir.path(), clock);
    document::SystemProcessProbe probe;
    document::MachineIdentity machine(dir.path());
    document::DocumentLock lock(probe, machine, clock);
    AtomicFileWriter writer;
    document::RecentDocuments recents(document::recentsFilePath(dir.path()), writer);
    document::DocumentManager manager({.clock = &clock,
        .backups = &backups,
        .homePath = QDir(support).filePath(QStringLiteral("tillora.db")),
        .lock = &lock,
        .recents = &recents});
    manager.start();
    spin([&] { return manager.bootFinished().isReady(); });
    MemoryUserPreferences preferences;
    AppState state({.supportBase = dir.path(), .sessions = &manager, .userPreferences = &preferences});
    spin([&] { return state.document().database().value() != nullptr; });
    DocumentDatabase &database = *state.document().database().value();
    const std::int64_t checking = await(database.run([](db::AppDatabase &d) {
        db::AccountStore accounts(d);
        (void)accounts.addAccount(Decimal(), QStringLiteral("Visa card"), {.number = QStringLiteral("4400")});
        (void)accounts.addAccount(Decimal(), QStringLiteral("Savings"));
        return accounts.addAccount(Decimal(), QStringLiteral("Everyday checking"), {.number = QStringLiteral("1200")});
    }));
    // One row already in the account: the statement's line for it is a duplicate.
    (void)await(database.run([checking](db::AppDatabase &d) {
        return db::TransactionStore(d).addTransaction({.accountId = checking,
            .date = QDate(2024, 3, 4),
            .type = TransactionType::withdrawal,
            .amount = Decimal::parse(std::string_view("54.20"))});
    }));

    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(QDir(dir.path()).filePath(name));
        (void)f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    const QString qif = QStringLiteral("!Type:Bank\nD03/04/2024\nT-54.20\nPCorner Grocer\n^\n"
                                       "D03/06/2024\nT2,450.00\nPPayroll ACME Corp\n^\n"
                                       "D03/07/2024\nT-12.99\nPStreaming Service\n^\n"
                                       "D02/30/2024\nT-5.00\nPBroken date\n^\n"
                                       "D03/09/2024\nT-80.00\nPFuel Station 17\n^\n");
    const QString csv = QStringLiteral("Date;Description;Amount;Memo\n"
                                       "14.03.2024;Corner Grocer;-54,20;\n"
                                       "16.03.2024;Payroll ACME Corp;2450,00;March\n"
                                       "17.03.2024;Streaming Service;-12,99;\n"
                                       "xx;Broken;-1,00;\n");
    const QString ofx = QStringLiteral(
        "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX>\n"
        "<STMTRS>\n<BANKACCTFROM>\n<ACCTID>1200\n<ACCTTYPE>CHECKING\n</BANKACCTFROM>\n<BANKTRANLIST>\n"
        "<STMTTRN>\n<DTPOSTED>20240310\n<TRNAMT>-25.00\n<FITID>A1\n<NAME>Cafe\n</STMTTRN>\n</BANKTRANLIST>\n</STMTRS>\n"
        "<CCSTMTRS>\n<CCACCTFROM>\n<ACCTID>7788\n</CCACCTFROM>\n<BANKTRANLIST>\n"
        "<STMTTRN>\n<DTPOSTED>20240311\n<TRNAMT>-60.00\n<FITID>C1\n<NAME>Hotel\n</STMTTRN>\n</BANKTRANLIST>\n</CCSTMTRS>\n"
        "</OFX>\n");

    Files files;
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const QString suffix = brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget window;
        design::applyTheme(window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(760, 720);
        window.show();
        QApplication::setActiveWindow(&window);
        std::vector<std::unique_ptr<QWidget>> pushed;
        const auto services = [&] {
            return ImportServices {.imports = std::make_shared<StatementImports>(state.document().database()),
                .marks = &state.settings().numberMarks(),
                .files = &files,
                .locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); },
                .pushPage = [&pushed](QWidget *page) { pushed.emplace_back(page); }};
        };
        const auto place = [&](QWidget *page) {
            page->setParent(&window);
            page->setGeometry(0, 0, window.width(), window.height());
            page->show();
        };

        {
            auto *unified = new UnifiedImportPage(services(), &window);
            place(unified);
            save(*unified, out, QStringLiteral("import_start"), suffix);
            files.next = write(QStringLiteral("export.txt"), "x");
            QTest::mouseClick(unified->chooseFileButton(), Qt::LeftButton);
            spin([&] { return unified->errorShown(); });
            save(*unified, out, QStringLiteral("import_start_error"), suffix);
            files.next = write(QStringLiteral("download.ofx"), ofx.toUtf8());
            QTest::mouseClick(unified->chooseFileButton(), Qt::LeftButton);
            spin([&] { return unified->matchView() != nullptr; });
            pause(300);
            save(*unified, out, QStringLiteral("import_match"), suffix);
            QTest::mouseClick(unified->matchView()->importButton(), Qt::LeftButton);
            spin([&] { return unified->matchView()->showsResult(); });
            save(*unified, out, QStringLiteral("import_match_done"), suffix);
            delete unified;
        }
        {
            auto *page = new BankFeedImportPage(services(), QStringLiteral("march.qif"), qif, BankFeedFormat::qif, &window);
            place(page);
            save(*page, out, QStringLiteral("statement_start"), suffix);
            pickAccount(*page, QStringLiteral("Everyday checking"));
            save(*page, out, QStringLiteral("statement_qif_preview"), suffix);
            QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
            spin([&] { return page->reportCard() != nullptr; });
            save(*page, out, QStringLiteral("statement_qif_report"), suffix);
            delete page;
        }
        {
            window.resize(760, 1100);
            auto *page = new BankFeedImportPage(services(), QStringLiteral("export.csv"), csv, BankFeedFormat::csv, &window);
            place(page);
            pickAccount(*page, QStringLiteral("Savings"));
            QComboBox *delimiter = page->options()->delimiter();
            delimiter->setFocus();
            QTest::keyClick(delimiter, Qt::Key_Down);
            QTest::mouseClick(page->options()->customLayout(), Qt::LeftButton, {}, QPoint(8, 8));
            QTest::mouseClick(page->options()->singleAmount(), Qt::LeftButton, {}, QPoint(8, 8));
            // The layout chosen again guesses the options from the mapped columns.
            QTest::mouseClick(page->options()->legacyLayout(), Qt::LeftButton, {}, QPoint(8, 8));
            QTest::mouseClick(page->options()->customLayout(), Qt::LeftButton, {}, QPoint(8, 8));
            spin([&] { return !page->state().previewing; });
            save(*page, out, QStringLiteral("statement_csv_custom"), suffix);
            delete page;
            window.resize(760, 720);
        }
        pushed.clear();
    }
    QCoro::Task<void> disposing = manager.dispose();
    spin([&] { return disposing.isReady(); });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/import"), drawPictures);
}
