// Writes a PNG of the import pages in their states, light and dark, over a
// temporary document: import_screenshots <folder>.
#include "tl_ui_import/import_pages.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/transaction_store.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace tl;
using namespace tl::ui;

namespace {

struct Files final : FileOpenDialog {
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *, FileTypeGroup) override { co_return next; }
};

void pickAccount(BankFeedImportPage &page, const QString &name)
{
    QComboBox *box = page.accountBox();
    gallery::spinUntil([&] { return box->findText(name) >= 0; });
    box->setFocus();
    for (int i = 0; i < 10 && box->currentText() != name; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    gallery::spinUntil([&] { return page.state().preview.has_value(); });
}

int drawPictures(const QString &out)
{
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    AppState &state = world.state();
    DocumentDatabase &database = *state.document().database().value();
    const std::int64_t checking = gallery::finish(database.run([](db::AppDatabase &d) {
        db::AccountStore accounts(d);
        (void)accounts.addAccount(Decimal(), QStringLiteral("Visa card"), {.number = QStringLiteral("4400")});
        (void)accounts.addAccount(Decimal(), QStringLiteral("Savings"));
        return accounts.addAccount(Decimal(), QStringLiteral("Everyday checking"), {.number = QStringLiteral("1200")});
    }));
    // One row already in the account: the statement's line for it is a duplicate.
    (void)gallery::finish(database.run([checking](db::AppDatabase &d) {
        return db::TransactionStore(d).addTransaction({.accountId = checking,
            .date = QDate(2024, 3, 4),
            .type = TransactionType::withdrawal,
            .amount = Decimal::parse(std::string_view("54.20"))});
    }));

    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(world.file(name));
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
    gallery::inBothBrightnesses(out, QSize(760, 720), [&](const gallery::Shots &shots, QWidget &window) {
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(150);
            shots.save(widget, name);
        };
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
            save(*unified, QStringLiteral("import_start"));
            files.next = write(QStringLiteral("export.txt"), "x");
            QTest::mouseClick(unified->chooseFileButton(), Qt::LeftButton);
            gallery::spinUntil([&] { return unified->errorShown(); });
            save(*unified, QStringLiteral("import_start_error"));
            files.next = write(QStringLiteral("download.ofx"), ofx.toUtf8());
            QTest::mouseClick(unified->chooseFileButton(), Qt::LeftButton);
            gallery::spinUntil([&] { return unified->matchView() != nullptr; });
            gallery::settle(300);
            save(*unified, QStringLiteral("import_match"));
            QTest::mouseClick(unified->matchView()->importButton(), Qt::LeftButton);
            gallery::spinUntil([&] { return unified->matchView()->showsResult(); });
            save(*unified, QStringLiteral("import_match_done"));
            delete unified;
        }
        {
            auto *page = new BankFeedImportPage(services(), QStringLiteral("march.qif"), qif, BankFeedFormat::qif, &window);
            place(page);
            save(*page, QStringLiteral("statement_start"));
            pickAccount(*page, QStringLiteral("Everyday checking"));
            save(*page, QStringLiteral("statement_qif_preview"));
            QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
            gallery::spinUntil([&] { return page->reportCard() != nullptr; });
            save(*page, QStringLiteral("statement_qif_report"));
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
            gallery::spinUntil([&] { return !page->state().previewing; });
            save(*page, QStringLiteral("statement_csv_custom"));
            delete page;
            window.resize(760, 720);
        }
        pushed.clear();
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/import"), drawPictures);
}
