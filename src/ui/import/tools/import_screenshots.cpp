// Writes a PNG of the import pages in their states, light and dark, over a
// temporary document: import_screenshots <folder>.
#include "tl_models_testing/tlj_writer.h"
#include "tl_ui_import/import_pages.h"
#include "tl_ui_import/legacy_import_page.h"
#include "tl_ui_import/tlj_open_flow.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/transaction_store.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using tl::test_support::child;
using tl::test_support::childOrNull;
using tl::test_support::unhiddenChildOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// A file dialog with its answer set beforehand: a picture puts a path in next and then clicks the
// choose button. The answer is not used up, so a second click gives the same path until next is
// assigned again, and an unset next is passed on as no file.
struct Files final : FileOpenDialog {
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *, FileTypeGroup) override { co_return next; }
};

// The legacy import answered without writing, so the document stays as the
// statement pictures need it; a refusal when asked.
struct PictureLegacyImports final : LegacyImports {
    using LegacyImports::LegacyImports;
    // Read when run is called, not when the page is built, so it has to be set before the import
    // button is clicked.
    bool refuse = false;
    QCoro::Task<bool> isEmptyDocument() override { co_return true; }
    QCoro::Task<LegacyImportOutcome> run(ImportPlan plan) override
    {
        if (refuse)
            co_return LegacyImportOutcome {};
        // The plan's own report comes back as the result, so the warnings put into the plan are
        // also there for the finished page.
        co_return LegacyImportOutcome {.success = true, .message = std::nullopt, .report = plan.report};
    }
};

// The raw string needs its j delimiter, since the text itself holds a bracket followed by a quote,
// in "Euro (EUR)", which would end a plain raw string. Records refer to each other by ID:
// transaction 1 points to account 3, payee 8 and category 5, so an ID changed in one list must be
// changed in the others. Transaction 3 has no category.
const char *kPictureExport = R"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)"}],
    "Accounts":[{"ID":3,"Name":"Everyday","CurrencyID":1},{"ID":4,"Name":"Savings","CurrencyID":1}],
    "Categories":[{"ID":5,"Name":"Groceries"}],
    "Payees":[{"ID":8,"Name":"POS PURCHASE CORNER GROCER #4411"},{"ID":9,"Name":"CORNER GROCER"},{"ID":10,"Name":"Payroll"}],
    "Transactions":[{"ID":1,"AccountID":3,"Date":"2020-01-02","Type":2,"Amount":-54.2,"PayeeID":8,"CategoryID":5},
        {"ID":2,"AccountID":3,"Date":"2020-01-09","Type":2,"Amount":-12.5,"PayeeID":9,"CategoryID":5},
        {"ID":3,"AccountID":3,"Date":"2020-01-15","Type":1,"Amount":2450,"PayeeID":10}],
    "FavoriteReports":[{"ID":2,"Name":"Monthly spending"}],
    "Tags":[{"ID":1,"Name":"trip"}]})j";

// A run held part-way, so that the page's line is drawn with its Cancel.
struct HeldImports final : StatementImports {
    using StatementImports::StatementImports;
    // Set by the picture code once the shot is taken; until then run stays suspended.
    std::shared_ptr<OneShot<>> release = std::make_shared<OneShot<>>();
    // Reports 2,000 of 5,000 rows, then waits for release and returns an empty report. Nothing is
    // written to the document on this path. A caller without a job control just gets the wait.
    QCoro::Task<BankFeedImportReport> run(
        std::int64_t, QString, QChar, CsvColumnMap, BankFeedFormat, QifOptions, JobControl *control) override
    {
        if (control)
            control->report({.done = 2'000, .total = 5'000});
        // The coroutine keeps its own share of the signal, so the signal stays alive while run is
        // suspended, even if this object goes first.
        const std::shared_ptr<OneShot<>> held = release;
        auto waiting = held->wait();
        co_await waiting;
        co_return BankFeedImportReport {};
    }
};

// Chooses an account by keyboard, as a user would, and returns once the page has a preview. The
// name must match an account in the box exactly, and the page should be new: a preview left from
// an earlier choice would end the last wait at once.
void pickAccount(BankFeedImportPage &page, const QString &name)
{
    QComboBox *box = child<QComboBox>(page, "accountBox");
    // The box may still be without its accounts when the page is first shown, and key presses sent
    // then would be lost.
    gallery::spinUntil([&] { return box->findText(name) >= 0; });
    box->setFocus();
    // Moves downwards only, so the account has to lie at or below the current entry, at most ten
    // steps away. An account two entries down takes two presses, and the loop then stops on the
    // name.
    for (int i = 0; i < 10 && box->currentText() != name; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    gallery::spinUntil([&] { return page.state().preview.has_value(); });
}

// The legacy import page's views and the data file's dialogs and refusals.
void drawLegacyPictures(const QString &out, gallery::PictureWorld &world, AppState &state)
{
    Files files;
    // Returns the path for use as the dialog's answer. The file is closed when f goes out of
    // scope, so its bytes are written out before a page opens it. WriteOnly empties an existing
    // file, so the same name can be used again in the next pass.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(world.file(name));
        (void)f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    gallery::inBothBrightnesses(out, QSize(760, 900), [&](const gallery::Shots &shots, QWidget &window) {
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(150);
            shots.save(widget, name);
        };
        // Changing a widget's parent hides it, so show comes last. No layout is involved: the page
        // takes the window's size at this moment, and a window resized later does not resize it.
        const auto place = [&](QWidget *page) {
            page->setParent(&window);
            page->setGeometry(0, 0, window.width(), window.height());
            page->show();
        };
        // One object serves the pages below through pageServices, which is how the refuse flag
        // reaches a page that is already built.
        auto imports = std::make_shared<PictureLegacyImports>(state.document().database());
        const LegacyImportServices pageServices {.imports = imports,
            .tidyPayees = []() -> QCoro::Task<PayeeTidyOutcome> {
                co_return PayeeTidyOutcome {3, 2, 1};
            },
            .marks = &state.settings().numberMarks(),
            .files = &files};
        // Builds a fresh plan for each page. The nine warnings are only text to fill the list: the
        // export has three transactions, and all of them have dates.
        const auto plan =
            [] {
                ImportPlan p = LegacyImports::parseExport(QString::fromUtf8(kPictureExport));
                for (int i = 1; i <= 9; ++i)
                    p.report.warnings
                        << QStringLiteral("Transaction %1 had no date; it was dated 1 January 1971.").arg(i);
                return p;
            };
        {
            auto *page
                = new LegacyImportPage(pageServices, plan(), QStringLiteral("vintra-export.json"), &window);
            place(page);
            gallery::spinUntil([&] { return page->state().plan.has_value(); });
            save(*page, QStringLiteral("legacy_preview"));
            QTest::mouseClick(child<QPushButton>(page, "import-run"), Qt::LeftButton);
            // The register button is the sign that the import has finished; before that the shot
            // would show an earlier state.
            gallery::spinUntil([&] { return childOrNull<QPushButton>(page, "import-register") != nullptr; });
            save(*page, QStringLiteral("legacy_done"));
            delete page;
        }
        {
            imports->refuse = true;
            auto *page
                = new LegacyImportPage(pageServices, plan(), QStringLiteral("vintra-export.json"), &window);
            place(page);
            gallery::spinUntil([&] { return page->state().plan.has_value(); });
            QTest::mouseClick(child<QPushButton>(page, "import-run"), Qt::LeftButton);
            // The back button appears with the refusal. Clicking it after the shot leads to the
            // view for picking a file, which is the next picture.
            gallery::spinUntil([&] { return childOrNull<QPushButton>(page, "import-back") != nullptr; });
            save(*page, QStringLiteral("legacy_refused"));
            QTest::mouseClick(child<QPushButton>(page, "import-back"), Qt::LeftButton);
            save(*page, QStringLiteral("legacy_pick"));
            delete page;
            // The route further down uses the same pageServices, so a flag left on would refuse
            // its imports too.
            imports->refuse = false;
        }
        // The data file's route over the unified page, with the synthetic key text.
        std::vector<std::unique_ptr<QWidget>> pushed;
        const LegacyRouteServices route {.page = pageServices,
            .keyText = []() -> QCoro::Task<TljKeyText> { co_return testing::kTestKey; },
            .openerProvider = nullptr};
        // Statement files go to StatementImports over the real document, while data files go
        // through the routes. The pushPage callback takes ownership of the page it is given and
        // refers to pushed, so the unified page must be deleted before that vector goes.
        const ImportServices services {
            .imports = std::make_shared<StatementImports>(state.document().database()),
            .marks = &state.settings().numberMarks(),
            .files = &files,
            .pushPage = [&pushed](QWidget *page) { pushed.emplace_back(page); },
            .routes = legacyImportRoutes(route)};
        auto *unified = new UnifiedImportPage(services, &window);
        place(unified);
        QByteArray damaged = testing::writeTlj(testing::encodeStore(testing::emptyStoreDocument()));
        // Cuts 600 bytes off the end, leaving the beginning of a valid file in place, so the
        // failure comes from the missing tail.
        damaged.chop(600);
        files.next = write(QStringLiteral("damaged.tlj"), damaged);
        QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
        gallery::spinUntil([&] { return unified->errorShown(); });
        save(*unified, QStringLiteral("legacy_damaged"));
        // Waits for an ask dialog by name among the top-level widgets, as a dialog is a window of
        // its own and not found under the page. One that is still checking an answer is passed
        // over, so text is not typed into a dialog that is busy. The pointer is borrowed, not
        // owned.
        const auto dialogShown = [](const char *name) {
            TljAskDialog *found = nullptr;
            gallery::spinUntil([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<TljAskDialog *>(w);
                        d && d->isVisible() && !d->checking() && d->objectName() == QLatin1String(name))
                        found = d;
                return found != nullptr;
            });
            return found;
        };
        // Clears the field before typing, because a dialog may open with text in it: "desk" typed
        // after an old "desk" would give "deskdesk". Return submits the answer.
        const auto enter = [](TljAskDialog *d, const char *text) {
            child<QLineEdit>(d, "tlj-ask-field")->selectAll();
            QTest::keyClick(child<QLineEdit>(d, "tlj-ask-field"), Qt::Key_Backspace);
            QTest::keyClicks(child<QLineEdit>(d, "tlj-ask-field"), QString::fromLatin1(text));
            QTest::keyClick(child<QLineEdit>(d, "tlj-ask-field"), Qt::Key_Return);
        };
        // Neither secret can be checked: the second failure opens the dialogs with the still-can't text.
        files.next = write(QStringLiteral("both.tlj"),
            testing::writeTlj(testing::encodeStore(testing::emptyStoreDocument()),
                {.password = QStringLiteral("pw"),
                    .host = QStringLiteral("PC"),
                    .passwordCheck = false,
                    .hostCheck = false,
                    .payloadHash = false}));
        QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
        // Two full rounds of host and then password give the two failures. The dialogs fetched
        // after the loop are therefore the third pair, the ones to be drawn.
        for (int round = 0; round < 2; ++round) {
            enter(dialogShown("tlj-ask-host"), "desk");
            enter(dialogShown("tlj-ask-password"), "wrong");
        }
        TljAskDialog *host = dialogShown("tlj-ask-host");
        shots.dialog(*host, QStringLiteral("legacy_ask_host"));
        // The password dialog follows the host's answer, so the host has to be answered before the
        // second picture can be taken.
        enter(host, "desk");
        TljAskDialog *password = dialogShown("tlj-ask-password");
        shots.dialog(*password, QStringLiteral("legacy_ask_password"));
        QTest::mouseClick(child<QPushButton>(password, "cancelButton"), Qt::LeftButton);
        // Cancelling ends the flow, but not necessarily within the click, so the page is kept
        // until it is no longer busy.
        gallery::spinUntil([&] { return !unified->busy(); });
        delete unified;
        pushed.clear();
    });
}

// Draws the legacy pictures first, before the accounts and the transaction below are added, and
// then the statement pages over the filled document. Both parts share one world, so what is stored
// in one pass is still there in the next.
int drawPictures(const QString &out)
{
    // A fixed clock keeps the pictures from changing with the day they are made.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    AppState &state = world.state();
    DocumentDatabase &database = *state.document().database().value();
    drawLegacyPictures(out, world, state);
    // The names are the ones pickAccount looks for, and 1200 is also the account number in the OFX
    // text below. The ID of the last account is returned for the transaction that follows.
    const std::int64_t checking = gallery::finish(database.run([](db::AppDatabase &d) {
        db::AccountStore accounts(d);
        (void)accounts.addAccount(Decimal(), QStringLiteral("Visa card"), {.number = QStringLiteral("4400")});
        (void)accounts.addAccount(Decimal(), QStringLiteral("Savings"));
        return accounts.addAccount(
            Decimal(), QStringLiteral("Everyday checking"), {.number = QStringLiteral("1200")});
    }));
    // One row already in the account: the statement's line for it is a duplicate.
    (void)gallery::finish(database.run([checking](db::AppDatabase &d) {
        // Matches the first QIF record, D03/04/2024 with T-54.20, read month first. The amount is
        // stored without its sign, as the type already says that it is a withdrawal.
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
    // Dates are month first and amounts may have a thousands comma, as in 2,450.00. The fourth
    // record is broken on purpose: February has no 30th day, and 30 cannot be a month either. The
    // last record alone has a category line, Car:Fuel.
    const QString qif = QStringLiteral("!Type:Bank\nD03/04/2024\nT-54.20\nPCorner Grocer\n^\n"
                                       "D03/06/2024\nT2,450.00\nPPayroll ACME Corp\n^\n"
                                       "D03/07/2024\nT-12.99\nPStreaming Service\n^\n"
                                       "D02/30/2024\nT-5.00\nPBroken date\n^\n"
                                       "D03/09/2024\nT-80.00\nPFuel Station 17\nLCar:Fuel\n^\n");
    // Semicolons separate the fields because the comma is the decimal sign: -54,20 is one amount.
    // Dates are day first with dots, and the last row has xx in place of a date.
    const QString csv = QStringLiteral("Date;Description;Amount;Memo\n"
                                       "14.03.2024;Corner Grocer;-54,20;\n"
                                       "16.03.2024;Payroll ACME Corp;2450,00;March\n"
                                       "17.03.2024;Streaming Service;-12,99;\n"
                                       "xx;Broken;-1,00;\n");
    // Two statements in one file, so that there are accounts to match: bank account 1200 has the
    // number of Everyday checking, while card 7788 has the number of none of the accounts added
    // above.
    const QString ofx = QStringLiteral(
        "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX>\n"
        "<STMTRS>\n<BANKACCTFROM>\n<ACCTID>1200\n<ACCTTYPE>CHECKING\n</BANKACCTFROM>\n<BANKTRANLIST>\n"
        "<STMTTRN>\n<DTPOSTED>20240310\n<TRNAMT>-25.00\n<FITID>A1\n<NAME>Cafe\n</STMTTRN>\n</"
        "BANKTRANLIST>\n</STMTRS>\n"
        "<CCSTMTRS>\n<CCACCTFROM>\n<ACCTID>7788\n</CCACCTFROM>\n<BANKTRANLIST>\n"
        "<STMTTRN>\n<DTPOSTED>20240311\n<TRNAMT>-60.00\n<FITID>C1\n<NAME>Hotel\n</STMTTRN>\n</"
        "BANKTRANLIST>\n</CCSTMTRS>\n"
        "</OFX>\n");

    Files files;
    gallery::inBothBrightnesses(out, QSize(760, 720), [&](const gallery::Shots &shots, QWidget &window) {
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(150);
            shots.save(widget, name);
        };
        std::vector<std::unique_ptr<QWidget>> pushed;
        // Makes new services for each page over the same document. The locale is fixed to US
        // English so that the pictures do not depend on the machine's settings. The callbacks hold
        // references to files and pushed, which outlive the pages.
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
            // A single letter is no statement in any of the formats, so this brings up the error;
            // the OFX file is then chosen on the same page.
            files.next = write(QStringLiteral("export.txt"), "x");
            QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
            gallery::spinUntil([&] { return unified->errorShown(); });
            save(*unified, QStringLiteral("import_start_error"));
            files.next = write(QStringLiteral("download.ofx"), ofx.toUtf8());
            QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
            gallery::spinUntil(
                [&] { return unhiddenChildOrNull<MatchAccountsView>(unified, "matchView") != nullptr; });
            gallery::settle(300);
            save(*unified, QStringLiteral("import_match"));
            QTest::mouseClick(child<QPushButton>(unhiddenChildOrNull<MatchAccountsView>(unified, "matchView"),
                                  "importButton"),
                Qt::LeftButton);
            // The result is shown by the same view, so the wait asks the view for its state and
            // not for another widget.
            gallery::spinUntil(
                [&] { return unhiddenChildOrNull<MatchAccountsView>(unified, "matchView")->showsResult(); });
            save(*unified, QStringLiteral("import_match_done"));
            delete unified;
        }
        {
            auto *page = new BankFeedImportPage(
                services(), QStringLiteral("march.qif"), qif, BankFeedFormat::qif, &window);
            place(page);
            save(*page, QStringLiteral("statement_start"));
            pickAccount(*page, QStringLiteral("Everyday checking"));
            save(*page, QStringLiteral("statement_qif_preview"));
            // This runs the real import, unlike the held one below, so it works on the document
            // that the later pages also use.
            QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
            gallery::spinUntil([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; });
            save(*page, QStringLiteral("statement_qif_report"));
            delete page;
        }
        {
            // The typed pointer is kept beside the services so that release can be set from here
            // while the page is waiting in run.
            auto held = std::make_shared<HeldImports>(state.document().database());
            ImportServices heldServices = services();
            heldServices.imports = held;
            auto *page = new BankFeedImportPage(
                heldServices, QStringLiteral("march.qif"), qif, BankFeedFormat::qif, &window);
            place(page);
            pickAccount(*page, QStringLiteral("Everyday checking"));
            QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
            gallery::spinUntil([&] { return child<QWidget>(page, "progressLine")->isVisible(); });
            save(*page, QStringLiteral("statement_importing"));
            held->release->set();
            // Setting the signal lets run finish; the page is deleted only after it has taken the
            // result and is no longer busy.
            gallery::spinUntil([&] { return !page->state().busy; });
            delete page;
        }
        {
            // No date of the file tells its order: the page asks.
            auto *page = new BankFeedImportPage(services(), QStringLiteral("april.qif"),
                QStringLiteral(
                    "!Type:Bank\nD04/05/2024\nT-18.40\nPBakery\n^\nD04/06/2024\nT-3.10\nPBus\n^\n"),
                BankFeedFormat::qif, &window);
            // With both leading numbers at 12 or below, 04/05/2024 can be 5 April or 4 May, and
            // 04/06/2024 is just as open.
            place(page);
            pickAccount(*page, QStringLiteral("Savings"));
            save(*page, QStringLiteral("statement_qif_date_question"));
            delete page;
        }
        {
            // Resized before place, which copies the window's size to the page, and set back once
            // the taller picture is taken.
            window.resize(760, 1100);
            auto *page = new BankFeedImportPage(
                services(), QStringLiteral("export.csv"), csv, BankFeedFormat::csv, &window);
            place(page);
            // The header row gives the delimiter and the columns.
            pickAccount(*page, QStringLiteral("Savings"));
            // pickAccount returns as soon as there is a preview, though another may still be in
            // progress; the shot waits for that one to end.
            gallery::spinUntil([&] { return !page->state().previewing; });
            save(*page, QStringLiteral("statement_csv_custom"));
            delete page;
            window.resize(760, 720);
        }
        // The pages using the pushPage callback are deleted by now, so no more can be added while
        // these are destroyed.
        pushed.clear();
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/import"), drawPictures);
}
