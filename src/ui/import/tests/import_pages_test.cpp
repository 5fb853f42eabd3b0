// The import pages over a real document: routing a chosen file, the account
// matching of an OFX download, and the statement page's options, preview
// and import, driven with keys and clicks.
#include "tl_ui_import/import_pages.h"

#include "tl_data_import/bank_feed_import_service.h"
#include "tl_data_services/opening_balance.h"
#include "tl_design/job_progress_line.h"
#include "tl_document/attachment_service.h"
#include "tl_document/doctor_service.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_store/account_store.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

namespace tl::ui {
namespace {

using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;
using tl::test_support::unhiddenChildOrNull;

// Answers the pages' file dialog with the path the test put there.
struct FakeFiles final : FileOpenDialog {
    // The path stays here after an answer, so a second click on the choose button gets the same
    // file until the test changes it. An empty optional stands for a dialog the user cancelled.
    std::optional<QString> next;
    // The type groups the pages passed in, in call order, so a test can compare the last one with
    // what the page says it offers.
    QList<FileTypeGroup> asked;
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *, FileTypeGroup group) override
    {
        asked << group;
        co_return next;
    }
};

// The document's import, counting previews; a call can be made to fail or
// to wait until the test lets it go.
struct CountingImports final : StatementImports {
    using StatementImports::StatementImports;
    // Counts preview calls when they start, not when they answer, so a call that is still held has
    // already been counted.
    int previews = 0;
    bool failRun = false;
    // Looked at by the first preview call alone. It is not cleared when used, since the test needs
    // the same object later to let the held call go.
    std::shared_ptr<OneShot<>> holdFirstPreview;
    std::shared_ptr<OneShot<>> holdRun; // the next run waits until it is set
    // The first call, when held, answers with a made-up result after the wait and never reads the
    // text. Any other call goes to the real preview, so its rows are those the document's import
    // would propose.
    QCoro::Task<BankFeedPreviewResult> preview(
        std::int64_t a, QString t, QChar d, CsvColumnMap c, BankFeedFormat f, QifOptions o) override
    {
        // The number is taken before the first suspension. A second call that starts while the
        // first one waits therefore sees 1 and passes straight through.
        const int call = previews++;
        if (call == 0 && holdFirstPreview) {
            // The awaited object is a named local, so it lives in the coroutine's frame for the
            // whole wait.
            auto held = holdFirstPreview->wait();
            co_await held;
            // No lines and one odd warning: a page that took this answer would show the word in
            // its warnings, which is how the test tells a late answer from a real one.
            co_return BankFeedPreviewResult {
                .newLines = {}, .duplicates = {}, .warnings = {QStringLiteral("stale")}};
        }
        auto reading = StatementImports::preview(a, t, d, c, f, o);
        co_return co_await reading;
    }
    // The import of one statement into one account. It can be made to fail before anything is
    // written, or to wait before the real import begins; after the wait the same job control is
    // handed on, so a cancel made meanwhile is already in it.
    QCoro::Task<BankFeedImportReport> run(std::int64_t a, QString t, QChar d, CsvColumnMap c,
        BankFeedFormat f, QifOptions o, JobControl *control) override
    {
        // This is a coroutine, so the exception does not leave the call itself. It is kept in the
        // task and comes out where the page awaits it, as a failed write would.
        if (failRun)
            throw std::runtime_error("the write failed");
        // Taking the hold out of the field makes it good for one run: the next import finds null
        // and does not wait. The local pointer keeps the object alive during the wait.
        if (const std::shared_ptr<OneShot<>> held = std::exchange(holdRun, nullptr)) {
            auto waiting = held->wait();
            co_await waiting;
        }
        auto running = StatementImports::run(a, t, d, c, f, o, control);
        co_return co_await running;
    }
    // The import of a file with several statements. It shares the hold with the single run but
    // does not look at failRun, so a test that wants this path to fail has to make the database
    // refuse the write.
    QCoro::Task<QList<BankFeedImportReport>> runStatements(
        QList<StatementInto> statements, JobControl *control) override
    {
        if (const std::shared_ptr<OneShot<>> held = std::exchange(holdRun, nullptr)) {
            auto waiting = held->wait();
            co_await waiting;
        }
        auto writing = StatementImports::runStatements(std::move(statements), control);
        co_return co_await writing;
    }
};

// Nine columns under a header row: a withdrawal of 10.00 and a deposit of 500.00. Both dates,
// 03/04 and 03/05, are valid with the month or the day first, so tests that use this text may have
// to answer the question about the date order.
const char *kCsv = "Number,Date,Payee,Category,Status,Withdrawal,Deposit,x,Comment\n"
                   ",03/04/2024,Shop,Food,,10.00,,,\n"
                   ",03/05/2024,Salary,,,,500.00,,\n";

// Builds one statement with a single transaction of -25.00 on 15 March 2024. The aggregate name
// decides the account block: CCSTMTRS gets CCACCTFROM and anything else gets BANKACCTFROM. Leaf
// tags are left unclosed, as OFX 1 files in SGML write them. The fitid should differ between
// statements when a test needs to tell their transactions apart.
QString ofxStatement(const char *account, const char *type, const char *aggregate, const char *fitid)
{
    const QString open = QString::fromLatin1(aggregate);
    const QString from
        = open == QLatin1String("CCSTMTRS") ? QStringLiteral("CCACCTFROM") : QStringLiteral("BANKACCTFROM");
    QString s = QStringLiteral("<%1>\n<%2>\n").arg(open, from);
    // The first character is tested, so an empty text leaves the whole tag out. That is how a test
    // gets a statement that does not name its account. A null pointer must not be passed.
    if (*account)
        s += QStringLiteral("<ACCTID>%1\n").arg(QString::fromLatin1(account));
    if (*type)
        s += QStringLiteral("<ACCTTYPE>%1\n").arg(QString::fromLatin1(type));
    s += QStringLiteral("</%1>\n<BANKTRANLIST>\n<STMTTRN>\n<DTPOSTED>20240315\n<TRNAMT>-25.00\n<FITID>%2\n"
                        "<NAME>Shop\n</STMTTRN>\n</BANKTRANLIST>\n</%3>\n")
             .arg(from, QString::fromLatin1(fitid), open);
    return s;
}

// Puts the statements under one OFX root. The blank line ends the key and value header, and the
// markup begins after it.
QString ofxFile(const QString &statements)
{
    return QStringLiteral("OFXHEADER:100\nDATA:OFXSGML\n\n<OFX>\n") + statements + QStringLiteral("</OFX>\n");
}

// Holds what the pages are given and what they leave behind: an import that counts and can be
// held, a file dialog that answers from a field, and the pages pushed on the way. A test sets up
// files, routes and holds first, then shows a page, drives it through its widgets, and checks both
// the page and the document's rows.
class ImportPagesTest : public page_testing::PageFixture {
protected:
    // The import works on the same database that onDocument reads, so what a page writes can be
    // checked directly. The base fixture is constructed before this body runs, so its state is
    // there to ask.
    ImportPagesTest() { imports = std::make_shared<CountingImports>(state->document().database()); }

    // Gives a page its surroundings. It holds pointers to members of this fixture and lambdas over
    // it, so pages must not be used after the fixture is gone. The locale is fixed by the caller
    // so that results do not depend on the machine. The tests fill in the routes before they call
    // this.
    ImportServices services(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        return {.imports = imports,
            .marks = &state->settings().numberMarks(),
            .files = &files,
            .locale = [locale] { return locale; },
            .snapshotBeforeImport = [this]() -> QCoro::Task<void> {
                // Stands in for the snapshot taken before an import. Counting it lets a test check
                // that one import, even of several statements, asks for one snapshot.
                ++snapshots;
                co_return;
            },
            .refreshDoctorNotice = nullptr,
            .pushPage = [this](QWidget *page) { pushed.emplace_back(page); },
            .routes = routes};
    }

    // Returns the id of the new account. The number is what an OFX statement's account id is
    // matched with; left empty, the account can still be found by its name.
    std::int64_t addAccount(const QString &name, const QString &number = {})
    {
        return onDocument([name, number](db::AppDatabase &d) {
            return db::AccountStore(d).addAccount(Decimal(), name, {.number = number});
        });
    }
    // Counts the rows with the import service's own reading of the account, the same one a test
    // uses to look at a written date.
    int rowsIn(std::int64_t account)
    {
        return onDocument([account](db::AppDatabase &d) {
            return int(BankFeedImportService(d).loadExisting(account).size());
        });
    }
    // An opening balance for a day far in the future takes in all the rows these tests write, so
    // it serves as the account's current balance.
    Decimal balanceOf(std::int64_t account)
    {
        return onDocument([account](db::AppDatabase &d) {
            return db::computeOpeningBalance(d, account, QDate(9999, 1, 1));
        });
    }
    // What the document check finds, by code.
    QStringList doctorFindings()
    {
        // Checks the document as a whole rather than one account. An empty list means that the
        // import left nothing the check objects to, for example after transfers that touch two
        // accounts.
        document::DoctorService doctor(
            manager->current().session, document::AttachmentService(dir.path()), NumberMarks {});
        QStringList codes;
        for (const document::AuditFinding &finding : page_testing::await(doctor.runAudit()).findings)
            codes << finding.code;
        return codes;
    }
    // Copies id, name and number into plain values inside the callback, so the result can be used
    // after the database access has ended. Tests compare its size before and after an import to
    // see whether an account was made.
    QList<ImportAccount> accounts()
    {
        return onDocument([](db::AppDatabase &d) {
            QList<ImportAccount> out;
            for (const db::Account &a : db::AccountStore(d).accounts())
                out.push_back({a.id, a.name, a.number});
            return out;
        });
    }
    // Returns the full path of the written file. Opening with WriteOnly empties an existing file,
    // so a name can be used again within a test. The bytes are on disk when the caller gets the
    // path, because the QFile closes as it goes out of scope.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(file(name));
        // An ASSERT cannot be used here, as it returns without a value and this function has one
        // to return.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    UnifiedImportPage &showUnified() { return show(std::make_unique<UnifiedImportPage>(services())); }
    // Chooses the file on the unified page with the mouse and waits for its route.
    void choose(UnifiedImportPage &page, const QString &path)
    {
        // The dialog's answer has to be in place before the click, since the page asks for it as
        // part of handling that click. The wait for the page to be idle covers reading the file
        // and finding its route, but not the previews, which may still be loading.
        files.next = path;
        QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return !page.busy(); }));
    }
    BankFeedImportPage &showStatement(const QString &name, const QString &text, BankFeedFormat format,
        QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        // The name and text are passed in directly, so no file or dialog takes part. The locale
        // matters where the text leaves the date order or the decimal separator open.
        return show(std::make_unique<BankFeedImportPage>(services(locale), name, text, format));
    }
    // Picks the account of that name with the keyboard.
    void pickAccount(BankFeedImportPage &page, const QString &name)
    {
        // The box fills when the accounts have been loaded, so the name is waited for first. The
        // walk goes down only, so the account has to be at or below the current entry.
        QComboBox *box = child<QComboBox>(page, "accountBox");
        ASSERT_TRUE(eventually([&] { return box->findText(name) >= 0; }));
        box->setFocus();
        while (box->currentText() != name) {
            const int before = box->currentIndex();
            QTest::keyClick(box, Qt::Key_Down);
            // At the last entry the key no longer moves the index. Without this check a name that
            // cannot be reached would keep the loop going forever.
            ASSERT_NE(box->currentIndex(), before) << "no account " << name.toStdString();
        }
    }

    std::shared_ptr<CountingImports> imports;
    FakeFiles files;
    LegacyRoutes routes;
    // Owns the pages that would go onto the shell's stack, in the order they were pushed. It is
    // declared after the import and the file dialog, so these pages are destroyed before the
    // objects they point to.
    std::vector<std::unique_ptr<QWidget>> pushed;
    int snapshots = 0;
};

// ---- the unified page -------------------------------------------------------------------

TEST_F(ImportPagesTest, TheUnifiedPageRoutesByMagicAndByExtension)
{
    // Each route writes down its kind, the file name and, for legacy files, the text. The whole
    // list is compared at once, so a route that was taken by mistake would show up as an extra
    // entry.
    QStringList routed;
    routes.tlj = [&](QPointer<UnifiedImportPage>, QByteArray, QString name) -> QCoro::Task<void> {
        routed << QStringLiteral("tlj ") + name;
        co_return;
    };
    routes.looksLikeTlj = [](const QByteArray &bytes) { return bytes.startsWith("TLJMAGIC"); };
    routes.legacy = [&](QPointer<UnifiedImportPage>, QString text, QString name) -> QCoro::Task<void> {
        routed << QStringLiteral("legacy ") + name + QLatin1Char(' ') + text;
        co_return;
    };
    UnifiedImportPage &page = showUnified();
    // With the legacy routes present the dialog also offers the program's own data files. The type
    // public.data covers nearly every file on macOS, so naming it would make the filter useless.
    EXPECT_TRUE(page.pickerGroup().extensions.contains(QStringLiteral("tlj")));
    EXPECT_FALSE(page.pickerGroup().uniformTypes.contains(QStringLiteral("public.data")));

    // The magic decides whatever the name; a .tlj name without it does not.
    choose(page, writeFile(QStringLiteral("old.dat"), "TLJMAGIC rest"));
    // The extension promises a data file, but the first bytes do not carry the magic. The page has
    // to say so itself, without calling the route.
    choose(page, writeFile(QStringLiteral("statement.tlj"), "not a data file"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("This file isn't a recognized Tillora Vintra data file, or it's damaged."));
    choose(page, writeFile(QStringLiteral("export.txt"), "x"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral(
            "Unrecognised file type \"txt\". Choose a TLJ, JSON, XML, QIF, OFX, QFX, OFC, or CSV file."));
    // JSON goes decoded, its byte-order mark dropped.
    choose(page, writeFile(QStringLiteral("Export.JSON"), "\xEF\xBB\xBF{}"));
    // The error from export.txt is gone as well: a file that finds its route clears what the one
    // before it left on the page.
    EXPECT_FALSE(page.errorShown());
    // Two entries for four files, as the two that were refused reached no route. The text is
    // exactly {}, without the three bytes of the mark, and the upper-case extension was still
    // understood.
    EXPECT_EQ(routed, (QStringList {"tlj old.dat", "legacy Export.JSON {}"}));

    // A path named with backslashes still gives its last segment as the name.
    choose(
        page, writeFile(QStringLiteral("C:\\Users\\me\\bank.QIF"), "!Type:Bank\nD03/04/2024\nT-1.00\n^\n"));
    ASSERT_EQ(pushed.size(), 1u);
    auto *statement = qobject_cast<BankFeedImportPage *>(pushed.back().get());
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->state().fileName, QStringLiteral("bank.QIF"));
    EXPECT_EQ(statement->state().format, BankFeedFormat::qif);

    // A file that cannot be read, and a cancelled dialog, leave the page as it was.
    choose(page, file(QStringLiteral("missing.qif")));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(), QStringLiteral("Couldn't open the file."));
    // The button is clicked directly here because choose() always puts a path into the dialog. The
    // error shown for the missing file must be cleared even though no new file was picked.
    files.next.reset();
    QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !page.busy(); }));
    EXPECT_FALSE(page.errorShown());
}

TEST_F(ImportPagesTest, WithoutTheLegacyRoutesOnlyStatementsAreOffered)
{
    UnifiedImportPage &page = showUnified();
    // Without the routes neither the list in the dialog nor the list in the error text may name
    // TLJ, JSON or XML, since nothing could take such a file.
    const FileTypeGroup group = page.pickerGroup();
    EXPECT_EQ(group.extensions, (QStringList {"qif", "ofx", "qfx", "ofc", "sgml", "csv"}));
    choose(page, writeFile(QStringLiteral("Export.json"), "{}"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("Unrecognised file type \"json\". Choose a QIF, OFX, QFX, OFC, or CSV file."));
    // The dialog was opened with the same group the page reports, so the list checked above is the
    // one the user would see.
    EXPECT_EQ(files.asked.back(), group);
}

TEST_F(ImportPagesTest, AnOfxFileGoesToMatchingOnlyWhenItNamesItsAccounts)
{
    UnifiedImportPage &page = showUnified();
    choose(
        page, writeFile(QStringLiteral("plain.ofx"), ofxFile(ofxStatement("", "", "STMTRS", "F1")).toUtf8()));
    // Without an account id there is nothing to match by, so the file goes to the statement page,
    // where the user picks the account.
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(qobject_cast<BankFeedImportPage *>(pushed.back().get())->state().format, BankFeedFormat::ofx);
    EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView"), nullptr);

    // The closing tag does not fit the open one, so this is not well-formed XML. The page has to
    // report it and must not open a view with no statements in it.
    choose(page, writeFile(QStringLiteral("bad.ofx"), "<?xml version=\"1.0\"?>\n<OFX><A></B></OFX>"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("This doesn't look like a valid OFX/QFX/OFC file."));

    choose(page,
        writeFile(
            QStringLiteral("one.qfx"), ofxFile(ofxStatement("123", "SAVINGS", "STMTRS", "F1")).toUtf8()));
    ASSERT_NE(unhiddenChildOrNull<MatchAccountsView>(page, "matchView"), nullptr);
    EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView")->choiceBoxes().size(), 1);
    // Matching happens inside the unified page. The count is still the one from the first file, so
    // no further page was pushed.
    EXPECT_EQ(pushed.size(), 1u);
}

TEST_F(ImportPagesTest, TheMatchingViewPreselectsByNumberCreatesWhatIsAskedAndImportsAll)
{
    const std::int64_t checking = addAccount(QStringLiteral("Everyday"), QStringLiteral("111"));
    const std::int64_t card = addAccount(QStringLiteral("Visa"), QStringLiteral("999"));
    // The view preselects from the loaded account list. The test waits until both accounts are in
    // it, or the boxes might be filled before there was anything to match.
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 2; }));
    UnifiedImportPage &page = showUnified();
    // The card's statement comes first although its account was added second. This shows that the
    // boxes follow the file and not the order of the accounts.
    choose(page,
        writeFile(QStringLiteral("two.ofx"),
            ofxFile(
                ofxStatement("999", "", "CCSTMTRS", "C1") + ofxStatement("111", "CHECKING", "STMTRS", "B1"))
                .toUtf8()));
    MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr);
    // One card per statement in file order, each preselected by its number.
    const QList<QComboBox *> boxes = view->choiceBoxes();
    ASSERT_EQ(boxes.size(), 2);
    // Three entries: the two accounts and the one that creates a new account.
    ASSERT_TRUE(eventually([&] { return boxes[1]->count() == 3; }));
    EXPECT_EQ(boxes[0]->currentText(), QStringLiteral("Visa"));
    EXPECT_EQ(boxes[1]->currentText(), QStringLiteral("Everyday"));
    const QStringList texts = shownTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "This file has 2 account(s). Map each one to an existing account, or create a new one.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Account 111 (CHECKING)")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Account 999")));

    // The card's statement goes to a new account, chosen with the keyboard.
    boxes[0]->setFocus();
    // The entry for a new account is the first in the box, so Home reaches it from whichever
    // account was preselected.
    QTest::keyClick(boxes[0], Qt::Key_Home);
    EXPECT_EQ(boxes[0]->currentText(), QStringLiteral("Create new account"));
    EXPECT_EQ(view->choice()[0], std::nullopt);
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("2 transaction(s) added across 2 account(s). 0 duplicate(s) skipped.")))
        << shownTexts(view).join(QLatin1Char('|')).toStdString();
    // The choice made in the box wins over the number. Visa carries 999 like the statement, yet it
    // gets no row, because the user asked for a new account.
    EXPECT_EQ(rowsIn(checking), 1);
    EXPECT_EQ(rowsIn(card), 0);
    const QList<ImportAccount> now = accounts();
    ASSERT_EQ(now.size(), 3);
    // Visa has the number 999 too, so the number alone would find the wrong account. The new one
    // has 999 as its name as well.
    const auto made = std::find_if(
        now.begin(), now.end(), [](const ImportAccount &a) { return a.number == "999" && a.name == "999"; });
    ASSERT_NE(made, now.end()) << "a credit account named after its id, without a type prefix";
    EXPECT_EQ(rowsIn(made->id), 1);

    // Done goes back to the start view.
    QTest::mouseClick(child<QPushButton>(view, "doneButton"), Qt::LeftButton);
    ASSERT_TRUE(
        eventually([&] { return unhiddenChildOrNull<MatchAccountsView>(page, "matchView") == nullptr; }));
    EXPECT_TRUE(child<QPushButton>(page, "chooseFileButton")->isVisible());
}

// The statements of one file and their new accounts are written in one
// transaction: a failing second statement, or Cancel while the import runs,
// leaves the document as it was, and only the failure is said.
TEST_F(ImportPagesTest, AFailingOrCancelledImportOfSeveralStatementsWritesNoneOfThem)
{
    // The number fits the first statement of the file. The second names account 3, which does not
    // exist, so importing it also has to create an account.
    const std::int64_t a = addAccount(QStringLiteral("A"), QStringLiteral("1"));
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 1; }));
    const QByteArray file
        = ofxFile(ofxStatement("1", "", "STMTRS", "A1") + ofxStatement("3", "", "STMTRS", "C1")).toUtf8();
    // Each part of the test chooses the file again on the same page and so starts from a matching
    // view for that file. EXPECT is used because the lambda returns a value; the callers assert on
    // the pointer.
    const auto open = [&](UnifiedImportPage &page) {
        choose(page, writeFile(QStringLiteral("two.ofx"), file));
        MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
        EXPECT_NE(view, nullptr);
        return view;
    };
    const auto untouched = [&] {
        EXPECT_EQ(rowsIn(a), 0);
        EXPECT_EQ(accounts().size(), 1) << "the second statement's new account is gone too";
    };
    UnifiedImportPage &page = showUnified();

    {
        SCOPED_TRACE("a failing second statement");
        // The database refuses the row with the fitid C1, which belongs to the second statement.
        // By then the first statement and the new account may already have been written, so the
        // check for an untouched document shows that they were rolled back.
        onDocument([](db::AppDatabase &d) {
            d.connection().exec(
                "CREATE TRIGGER refuse_c1 BEFORE INSERT ON transactions WHEN NEW.fitid = 'C1' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        });
        MatchAccountsView *view = open(page);
        ASSERT_NE(view, nullptr);
        QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return child<QLabel>(view, "matchErrorLine")->isVisible(); }));
        EXPECT_EQ(child<QLabel>(view, "matchErrorLine")->text(),
            QStringLiteral("The import could not be completed."));
        EXPECT_FALSE(view->showsResult());
        // After a failure the user can try again from the same view without choosing the file a
        // second time.
        EXPECT_TRUE(child<QPushButton>(view, "importButton")->isEnabled());
        untouched();
        // The trigger has to go before the next part, or the import at its end would fail for this
        // reason and not show what a cancel does.
        onDocument([](db::AppDatabase &d) { d.connection().exec("DROP TRIGGER refuse_c1"); });
    }
    {
        SCOPED_TRACE("Cancel while it runs");
        MatchAccountsView *view = open(page);
        ASSERT_NE(view, nullptr);
        // Holds the import before it reaches the real code, so that there is time to click Cancel.
        // Without it two short statements could be written before the button was seen.
        const auto hold = std::make_shared<OneShot<>>();
        imports->holdRun = hold;
        QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
        auto *line = child<design::JobProgressLine>(view, "matchProgressLine");
        ASSERT_TRUE(eventually([&] { return line->isVisible() && line->cancelButton()->isVisible(); }));
        QTest::mouseClick(line->cancelButton(), Qt::LeftButton);
        // Let go only after the click, so the real import starts with a job control that is
        // already cancelled. Set any earlier, the import could finish first.
        hold->set();
        ASSERT_TRUE(eventually([&] { return child<QPushButton>(view, "importButton")->isEnabled(); }));
        EXPECT_FALSE(child<QLabel>(view, "matchErrorLine")->isVisible());
        EXPECT_FALSE(view->showsResult());
        untouched();

        // Imported again, every statement is written.
        QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
        EXPECT_EQ(rowsIn(a), 1);
        EXPECT_EQ(accounts().size(), 2);
    }
}

// A checking statement of two lines as one bank writes it, summing to 1154.90.
const char *kBankSgml
    = "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>EUR<BANKACCTFROM><BANKID>5001"
      "<ACCTID>0123</ACCTID><ACCTTYPE>CHECKING</ACCTTYPE></BANKACCTFROM><BANKTRANLIST>"
      "<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20240301<TRNAMT>-45.10<FITID>F1<NAME>Grocer</STMTTRN>"
      "<STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240302<TRNAMT>1200.00<FITID>F2<NAME>Salary</STMTTRN>"
      "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>";

TEST_F(ImportPagesTest, TheFirstBytesDecideTheRouteBeforeTheName)
{
    QStringList routed;
    // The magic test for data files is left unset, so these cases are decided between OFX, QIF and
    // the legacy route.
    routes.legacy = [&](QPointer<UnifiedImportPage>, QString, QString name) -> QCoro::Task<void> {
        routed << name;
        co_return;
    };
    UnifiedImportPage &page = showUnified();
    const QByteArray sgml(kBankSgml);
    // The names are chosen to mislead or to say little. Two files end in .xml, but one is an OFX
    // download and the other is not; the QIF text has the ending .txt, which is refused when the
    // content gives no hint.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *goesTo; // "match", "qif page", "legacy"
    } cases[] {
        {"download.xml", "<?xml version=\"1.0\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"211\"?>\n" + sgml,
            "match"},
        {"download.sgml", sgml, "match"},
        {"download.qfx", "OFXHEADER:100\nDATA:OFXSGML\n\n" + sgml, "match"},
        {"money.txt", "!Type:Bank\nD03/04/2024\nT-1.00\n^\n", "qif page"},
        {"export.xml", "<?xml version=\"1.0\"?>\n<TilloraDocument/>", "legacy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Pushed pages stay in the list from case to case, so each case is judged by how much the
        // list grew and not by its size.
        const std::size_t pagesBefore = pushed.size();
        routed.clear();
        choose(page, writeFile(QString::fromLatin1(c.name), c.bytes));
        EXPECT_FALSE(page.errorShown()) << child<QLabel>(page, "importErrorLine")->text().toStdString();
        const QString to = QString::fromLatin1(c.goesTo);
        // The page is reused, so this also checks that the view opened for download.qfx is gone
        // once money.txt has been routed to the statement page.
        EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView") != nullptr, to == "match");
        EXPECT_EQ(pushed.size() - pagesBefore, to == "qif page" ? 1u : 0u);
        if (to == "qif page") {
            EXPECT_EQ(
                qobject_cast<BankFeedImportPage *>(pushed.back().get())->state().format, BankFeedFormat::qif);
        }
        EXPECT_EQ(routed, to == "legacy" ? QStringList {QString::fromLatin1(c.name)} : QStringList {});
    }
}

// Through the page: the rows shown before writing carry their categories,
// the new account's balance is the file's sum, and the same file again
// proposes and adds nothing.
TEST_F(ImportPagesTest, AnOfxDownloadShowsItsRowsThenLandsOnce)
{
    // The file names no category. Food can therefore appear in the preview only through the
    // default category of the payee Grocer, which has to exist before the file is chosen.
    onDocument([](db::AppDatabase &d) {
        db::PayeeStore(d).setPayeeDefaultCategory(
            db::PayeeStore(d).getOrCreatePayee(QStringLiteral("Grocer")),
            db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Food")));
        return 0;
    });
    UnifiedImportPage &page = showUnified();
    const QString path
        = writeFile(QStringLiteral("statement.qfx"), QByteArray("OFXHEADER:100\n\n") + kBankSgml);
    choose(page, path);
    MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("Account 0123 (CHECKING)")));
    ASSERT_EQ(view->previews().size(), 1);
    PreviewPanel *preview = view->previews().front();
    // The preview loads after the view is shown, so its count is waited for. The payee and the
    // category are then read from the rows as they will be written.
    ASSERT_TRUE(eventually([&] { return preview->chipTexts().contains(QStringLiteral("2 new")); }));
    EXPECT_TRUE(preview->texts().contains(QStringLiteral("Grocer")));
    EXPECT_TRUE(preview->texts().contains(QStringLiteral("Food")));
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    // The account is looked up by the number in the file. If there is none, an empty value comes
    // back and the check of its name fails, rather than the test reading past the list.
    const auto made = [this] {
        for (const ImportAccount &a : accounts())
            if (a.number == QLatin1String("0123"))
                return a;
        return ImportAccount {};
    }();
    // The name is made from the statement's type in lower case and the account id, and the leading
    // zero of 0123 is kept.
    EXPECT_EQ(made.name, QStringLiteral("checking 0123"));
    // -45.10 and 1200.00 give 1154.90. The sum would differ if a row were missing, doubled or had
    // the wrong sign.
    EXPECT_EQ(onDocument([id = made.id](db::AppDatabase &d) {
        return db::computeOpeningBalance(d, id, QDate(2100, 1, 1));
    }),
        Decimal::parse("1154.90"));
    QTest::mouseClick(child<QPushButton>(view, "doneButton"), Qt::LeftButton);
    ASSERT_TRUE(
        eventually([&] { return unhiddenChildOrNull<MatchAccountsView>(page, "matchView") == nullptr; }));

    // Again: the account is matched by its number and nothing is new.
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 1; }));
    choose(page, path);
    view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->choice().front(), made.id);
    ASSERT_TRUE(
        eventually([&] { return view->previews().front()->chipTexts().contains(QStringLiteral("0 new")); }));
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    // Both rows are known from the first import, so two are skipped and none is added, and the
    // account still has two rows at the end.
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("0 transaction(s) added across 1 account(s). 2 duplicate(s) skipped.")));
    EXPECT_EQ(rowsIn(made.id), 2);
}

TEST_F(ImportPagesTest, AFileWithoutStatementLinesMakesNoAccountAndSaysWhatItHolds)
{
    const QString header = QStringLiteral("OFXHEADER:100\n\n");
    const QString sgml = QString::fromLatin1(kBankSgml);
    // Three files that are valid but give nothing to import, each for another reason: an account
    // list, investment transactions, and a bank statement whose list is empty. Each gets its own
    // sentence, so the user knows whether another download would help.
    const struct {
        const char *name;
        QString text;
        const char *said;
    } cases[] {
        {"list.ofx",
            header
                + "<OFX><SIGNUPMSGSRSV1><ACCTINFOTRNRS><ACCTINFORS><ACCTINFO><BANKACCTINFO><BANKACCTFROM>"
                  "<ACCTID>0123<ACCTTYPE>CHECKING</BANKACCTFROM></BANKACCTINFO></ACCTINFO></ACCTINFORS>"
                  "</ACCTINFOTRNRS></SIGNUPMSGSRSV1></OFX>",
            "This file lists 1 account but holds no transactions, so there is nothing to import."},
        {"broker.qfx",
            header
                + "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><INVACCTFROM><ACCTID>777</INVACCTFROM>"
                  "<INVTRANLIST><INVBANKTRAN><STMTTRN><DTPOSTED>20240302<TRNAMT>500.00<FITID>I2</STMTTRN>"
                  "</INVBANKTRAN></INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1></OFX>",
            "This file holds investment transactions, which this version does not import."},
        {"empty.ofx",
            header + QString(sgml).remove(QRegularExpression(QStringLiteral("<STMTTRN>.*</STMTTRN>"))),
            "This file holds no transactions, so there is nothing to import."},
    };
    UnifiedImportPage &page = showUnified();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        choose(page, writeFile(QString::fromLatin1(c.name), c.text.toUtf8()));
        EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(), QString::fromUtf8(c.said));
        // With no rows to write there must be nothing to confirm, neither a matching view nor a
        // statement page. Otherwise an import could create an account with nothing in it.
        EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView"), nullptr);
        EXPECT_TRUE(pushed.empty());
    }
    EXPECT_TRUE(accounts().isEmpty());

    // A cut file says so before and after; only its whole lines are written.
    const QString cut = header + sgml.left(sgml.indexOf(QStringLiteral("1200.00")) + 3);
    choose(page, writeFile(QStringLiteral("cut.ofx"), cut.toUtf8()));
    MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr);
    const QString said
        = QStringLiteral("This file ends early: it was cut off after 1 transaction, and only those were "
                         "read. Download the statement again for the rest.");
    EXPECT_EQ(child<QLabel>(view, "matchNotes")->text(), said);
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    // The note from the matching view is repeated beside the result, where the user would
    // otherwise read the count as the whole statement.
    EXPECT_TRUE(shownTexts(view).contains(said));
    ASSERT_EQ(accounts().size(), 1);
    // The balance is the first row alone. Had the broken amount 120 been taken as well, it would
    // be 74.90.
    EXPECT_EQ(onDocument([id = accounts().front().id](db::AppDatabase &d) {
        return db::computeOpeningBalance(d, id, QDate(2100, 1, 1));
    }),
        Decimal::parse("-45.10"));
}

TEST(OfxAccountType, FollowsTheStatementsTypeText)
{
    // Lower case is accepted like upper case.
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("checking"), false), AccountType::checking);
    for (const char *savings : {"SAVINGS", "MONEYMRKT", "CD"})
        EXPECT_EQ(accountTypeFromOfx(QString::fromLatin1(savings), false), AccountType::savings) << savings;
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("CREDITLINE"), false), AccountType::credit);
    // The second argument says that the statement is a card's. It wins over the type text, so even
    // CHECKING gives a credit account.
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("CHECKING"), true), AccountType::credit);
    // A missing or unknown type gives no value instead of a guess, which leaves the decision to
    // the caller.
    EXPECT_EQ(accountTypeFromOfx(QString(), false), std::nullopt);
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("BROKERAGE"), false), std::nullopt);
    const AppLocalizations &texts = l10n(nullptr);
    // With an account id the name is the type and the id. Without one the last argument is used,
    // as in Imported account 2, so that several such accounts in a file get different names.
    EXPECT_EQ(ofxAccountName(texts, {.accountId = "12345678", .accountType = "CHECKING"}, 1),
        QStringLiteral("checking 12345678"));
    EXPECT_EQ(ofxAccountName(texts, {}, 2), QStringLiteral("Imported account 2"));
    // Both kinds of separator are understood on every platform, since a path written on one system
    // may be opened on another.
    EXPECT_EQ(lastPathSegment(QStringLiteral("C:\\a\\b.qif")), QStringLiteral("b.qif"));
    EXPECT_EQ(lastPathSegment(QStringLiteral("/home/me/b.qif")), QStringLiteral("b.qif"));
}

// ---- the statement page -----------------------------------------------------------------

TEST_F(ImportPagesTest, TheLocaleGivesTheOptionsAFileDoesNotDecide)
{
    // One statement that gives no hint is opened under several locales, so that the two options
    // can only come from the locale. In 03/04/24 both numbers can be a month, and -12 has no
    // separator at all.
    struct Case {
        QLocale locale;
        QString date, separator;
    };
    const QList<Case> cases {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Month/Day/Year (US)", "Period (1,000.50)"},
        {QLocale(QLocale::German, QLocale::Germany), "Day/Month/Year (European)", "Comma (1.000,50)"},
        // The locale's own formats decide, not "anything but the US".
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "Day/Month/Year (European)", "Period (1,000.50)"},
        {QLocale(QLocale::Chinese, QLocale::China), "Year/Month/Day (ISO)", "Period (1,000.50)"},
    };
    addAccount(QStringLiteral("Checking"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        BankFeedImportPage &page = showStatement(QStringLiteral("s.qif"),
            QStringLiteral("!Type:Bank\nD03/04/24\nT-12\n^\n"), BankFeedFormat::qif, c.locale);
        pickAccount(page, QStringLiteral("Checking"));
        ASSERT_TRUE(eventually([&] { return child<ImportOptionsPanel>(page, "options")->isVisible(); }));
        // The option boxes are filled after the account is picked, so the date format is waited
        // for. The separator is set along with it and can be read directly afterwards.
        ASSERT_TRUE(eventually([&] {
            return child<QComboBox>(
                       child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"),
                       "box")
                       ->currentText()
                == c.date;
        }));
        EXPECT_EQ(
            child<QComboBox>(
                child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "decimalSeparator"), "box")
                ->currentText(),
            c.separator);
        // A choice that comes from the locale is not marked as guessed. That mark is for values
        // read out of the file's own samples.
        EXPECT_FALSE(
            child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat")->guessedShown());
        EXPECT_FALSE(child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "decimalSeparator")
                         ->guessedShown());
    }
}

TEST_F(ImportPagesTest, ACsvWithoutAHeaderStartsInTheNineColumnLayoutAndRegessesWhenTheLayoutChanges)
{
    addAccount(QStringLiteral("Checking"));
    // One row and no header. It holds enough to decide everything once the right columns are read:
    // 25 cannot be a month, and in 1.234,56 the comma comes last with two digits after it. In the
    // column order of kCsv, though, the date column of this row holds x.
    const QString csv = QStringLiteral("25/12/2023;x;1.234,56\n");
    BankFeedImportPage &page = showStatement(QStringLiteral("e.csv"), csv, BankFeedFormat::csv);
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] { return child<ImportOptionsPanel>(page, "options")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(page, "formatLine")->text(), QStringLiteral("Format detected: CSV"));
    // The title is the shell's to show, once.
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Import Bank Statement"));
    EXPECT_FALSE(shownTexts(&page).contains(QStringLiteral("Import Bank Statement")));
    EXPECT_TRUE(child<ImportOptionsPanel>(page, "options")->csvShown());
    EXPECT_TRUE(child<QRadioButton>(child<ImportOptionsPanel>(page, "options"), "legacyLayout")->isChecked());
    // The cells line up under the semicolon.
    EXPECT_EQ(child<QComboBox>(child<ImportOptionsPanel>(page, "options"), "delimiter")->currentText(),
        QStringLiteral("Semicolon ( ; )"));
    EXPECT_EQ(page.state().delimiter, QLatin1Char(';'));

    // The single-amount columns make the samples decide.
    QTest::mouseClick(child<QRadioButton>(child<ImportOptionsPanel>(page, "options"), "customLayout"),
        Qt::LeftButton, {}, QPoint(8, 8));
    // The click changes the page's state at once, so no wait is needed before it is read.
    EXPECT_FALSE(page.state().legacyLayout);
    EXPECT_TRUE(child<ImportOptionsPanel>(page, "options")->customFormShown());
    // Clicked where it is drawn, once the form shown has been laid out.
    QCheckBox *single = child<QCheckBox>(child<ImportOptionsPanel>(page, "options"), "singleAmount");
    // A check box in a form that was just shown has no proper size until the layout has run. A
    // click aimed at half its height would miss it before then.
    ASSERT_TRUE(eventually([&] { return single->height() >= 16; }));
    QTest::mouseClick(single, Qt::LeftButton, {}, QPoint(8, single->height() / 2));
    // Ticking the box swaps in a whole preset of column numbers, with one amount column in place
    // of separate ones for withdrawals and deposits.
    EXPECT_EQ(page.state().customColumns, singleAmountColumnPreset());
    // The user's choice, then a layout change guesses again over it.
    child<QComboBox>(child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"), "box")
        ->setFocus();
    // End picks the last format, year first, which does not fit 25/12/2023. A later return to day
    // first can then only come from a new guess.
    QTest::keyClick(
        child<QComboBox>(
            child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"), "box"),
        Qt::Key_End);
    EXPECT_EQ(page.state().dateFormat, QifDateFormat::yearMonthDay);
    // Going to the old layout and back makes two layout changes. The second one reads the samples
    // again with the single amount column.
    QTest::mouseClick(child<QRadioButton>(child<ImportOptionsPanel>(page, "options"), "legacyLayout"),
        Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(child<QRadioButton>(child<ImportOptionsPanel>(page, "options"), "customLayout"),
        Qt::LeftButton, {}, QPoint(8, 8));
    // Day first against the US locale of this page, so the value comes from the 25 in the sample.
    // The guess also replaces the format the user had picked.
    EXPECT_EQ(page.state().dateFormat, QifDateFormat::dayMonthYear);
    EXPECT_TRUE(page.state().dateFormatGuessed);
    EXPECT_EQ(page.state().decimalSeparator, QifDecimalSeparator::comma);
    EXPECT_TRUE(child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "decimalSeparator")
                    ->guessedShown());
}

TEST_F(ImportPagesTest, QuickChangesLeadToOnePreviewAndAStaleAnswerIsDropped)
{
    addAccount(QStringLiteral("Checking"));
    // The first preview is started and then kept waiting, so that it can answer after the second
    // one has finished.
    imports->holdFirstPreview = std::make_shared<OneShot<>>();
    ImportServices onTheTestsClock = services();
    // With the test's clock the page's delay passes only when the test advances it, so the exact
    // millisecond can be checked.
    onTheTestsClock.clock = &clock;
    BankFeedImportPage &page = show(std::make_unique<BankFeedImportPage>(
        std::move(onTheTestsClock), QStringLiteral("e.csv"), QString::fromLatin1(kCsv), BankFeedFormat::csv));
    pickAccount(page, QStringLiteral("Checking"));
    // The delay starts only after the page has worked through the account choice in the event
    // loop, so the clock is moved on in steps of 250 ms until the first preview is asked for.
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(250));
        return imports->previews == 1;
    }));
    // Three changes 100 ms apart: one more preview, 250 ms after the last.
    QComboBox *dates = child<QComboBox>(
        child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"), "box");
    dates->setFocus();
    // Each key restarts the delay. Down, Up, Down also ends on another format than the one at the
    // start, so there is a real change to preview.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(dates, key);
        clock.advance(std::chrono::milliseconds(100));
    }
    // 100 ms have passed since the last key, so this brings the count to 249 ms, one short of the
    // delay. The single millisecond that follows reaches 250 and sends the request.
    clock.advance(std::chrono::milliseconds(149));
    EXPECT_EQ(imports->previews, 1);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return imports->previews == 2 && page.state().preview.has_value(); }));
    // Well past another full delay. A timer left over from one of the earlier keys would have
    // asked for a third preview by now.
    clock.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(imports->previews, 2);
    // The first preview answers last: its answer no longer counts.
    imports->holdFirstPreview->set();
    // Nothing is expected to change, so there is no condition to wait for. A short run of the real
    // event loop gives the late answer its chance to arrive.
    QTest::qWait(50);
    EXPECT_FALSE(page.state().preview->warnings.contains(QStringLiteral("stale")));
    EXPECT_EQ(child<PreviewPanel>(page, "previewPanel")->chipTexts().front(), QStringLiteral("2 new"))
        << child<PreviewPanel>(page, "previewPanel")->texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ImportPagesTest, ConfirmImportsShowsTheReportAndANewFileTakesItAway)
{
    const std::int64_t account = addAccount(QStringLiteral("Checking"));
    BankFeedImportPage &page
        = showStatement(QStringLiteral("e.csv"), QString::fromLatin1(kCsv), BankFeedFormat::csv);
    // No account has been picked yet, so there is nowhere to write to.
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
    pickAccount(page, QStringLiteral("Checking"));
    // 03/04 and 03/05 read either way: the person says which.
    ASSERT_TRUE(eventually([&] { return child<QWidget>(page, "dateOrderQuestion")->isVisible(); }));
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
    // The answer settles the order for the whole file. The preview read with that order has to
    // arrive before the import can be confirmed.
    QTest::mouseClick(child<QPushButton>(page, "monthFirstButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return page.state().preview.has_value() && !page.state().previewing; }));
    // The header row names the columns and is no row of the statement.
    EXPECT_EQ(child<PreviewPanel>(page, "previewPanel")->chipTexts(), (QStringList {"2 new"}));
    ASSERT_TRUE(child<QPushButton>(page, "confirmButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(rowsIn(account), 2);
    // The report takes the place of the options and the preview, which described an import that
    // has now been done.
    EXPECT_FALSE(child<ImportOptionsPanel>(page, "options")->isVisible());
    EXPECT_FALSE(child<PreviewPanel>(page, "previewPanel")->isVisible());

    // The same import again adds nothing.
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] {
        return unhiddenChildOrNull<QWidget>(page, "reportCard")
            && shownTexts(unhiddenChildOrNull<QWidget>(page, "reportCard")).contains("2");
    }));
    // The rows are known by now, so the second confirmation is counted as duplicates and the
    // account stays at two rows.
    EXPECT_EQ(rowsIn(account), 2);

    // Another file removes the report; a cancelled dialog leaves no file.
    files.next = writeFile(QStringLiteral("next.qif"), "!Type:Bank\nD25.12.23\nT-1,5\n^\n");
    QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return page.state().fileName == QStringLiteral("next.qif"); }));
    EXPECT_EQ(unhiddenChildOrNull<QWidget>(page, "reportCard"), nullptr);
    EXPECT_EQ(child<QLabel>(page, "formatLine")->text(), QStringLiteral("Format detected: QIF"));
    ASSERT_TRUE(eventually([&] { return page.state().preview.has_value(); }));
    EXPECT_EQ(page.state().dateFormat, QifDateFormat::dayMonthYear);
    EXPECT_EQ(page.state().decimalSeparator, QifDecimalSeparator::period) << "1,5 decides nothing";
    files.next.reset();
    QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !page.state().busy; }));
    // On this page a cancelled dialog drops the file that was loaded, unlike on the unified page,
    // and the import can no longer be confirmed.
    EXPECT_FALSE(page.state().fileName);
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
    files.next = writeFile(QStringLiteral("notes.txt"), "x");
    QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
    // The file name is taken over even though the type is unknown, so the page shows which file
    // the error is about. The import stays disabled.
    ASSERT_TRUE(eventually([&] { return page.state().fileName.has_value(); }));
    EXPECT_EQ(child<QLabel>(page, "errorLine")->text(),
        QStringLiteral("Unrecognised file type. Choose a QIF, OFX, QFX, OFC, or CSV file."));
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
}

// The import's line shows done of total while it runs; Cancel, clicked
// while it runs, stops it with nothing written and no failure said.
TEST_F(ImportPagesTest, TheImportShowsItsProgressAndCancelLeavesTheDocumentAsItWas)
{
    const std::int64_t account = addAccount(QStringLiteral("Checking"));
    QString csv;
    // The rows must all differ, or some would be skipped as duplicates. Days repeat after 28 rows,
    // payees after 700 and amounts after 90, so all three together repeat only after 6,300 rows,
    // more than the 5,000 written here. Row 12 is dated 03/13/2024, which settles month first, so
    // no question about the order gets in the way.
    for (int i = 0; i < 5'000; ++i)
        csv += QStringLiteral(",03/%1/2024,Shop %2,Food,,%3.00,,,\n")
                   .arg(1 + i % 28)
                   .arg(i % 700)
                   .arg(1 + i % 90);
    BankFeedImportPage &page = showStatement(QStringLiteral("long.csv"), csv, BankFeedFormat::csv);
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] { return page.state().preview.has_value(); }));
    // Payees are rows of their own, separate from the transactions. Counting them shows whether a
    // cancelled import left any behind.
    const auto payees = [this] {
        return onDocument([](db::AppDatabase &d) { return int(db::PayeeStore(d).payees().size()); });
    };
    const int payeesBefore = payees();

    const auto hold = std::make_shared<OneShot<>>();
    // The run is held before its first write, so that Cancel can be clicked while the page is
    // busy. The real import begins only when the hold is set, with the cancel already in its
    // control.
    imports->holdRun = hold;
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    auto *line = child<design::JobProgressLine>(page, "progressLine");
    ASSERT_TRUE(eventually([&] { return line->isVisible() && line->cancelButton()->isVisible(); }));
    QTest::mouseClick(line->cancelButton(), Qt::LeftButton);
    hold->set();
    ASSERT_TRUE(eventually([&] { return !page.state().busy; }));
    EXPECT_EQ(rowsIn(account), 0);
    EXPECT_EQ(payees(), payeesBefore);
    // A cancel is the user's own choice, so neither an error nor a report may appear. The same
    // file can be confirmed again at once.
    EXPECT_FALSE(child<QLabel>(page, "errorLine")->isVisible());
    EXPECT_EQ(unhiddenChildOrNull<QWidget>(page, "reportCard"), nullptr);
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(child<QPushButton>(page, "confirmButton")->isEnabled());

    QList<std::pair<int, int>> shown;
    // Connected after the cancelled run, so the list holds the steps of the second one alone. The
    // maximum is recorded with each value because it may change while the import runs.
    QObject::connect(line->bar(), &QProgressBar::valueChanged, line, [&](int value) {
        shown.append({value, line->bar()->maximum()});
    });
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; }));
    EXPECT_EQ(rowsIn(account), 5'000);
    ASSERT_FALSE(shown.isEmpty());
    // The total is known from the first step that is shown and is at least the number of rows, so
    // the bar does not begin with a smaller goal.
    EXPECT_GE(shown.first().second, 5'000);
    EXPECT_EQ(shown.last().first, shown.last().second) << "the bar ends full";
}

TEST_F(ImportPagesTest, AFailedImportSaysSoAndLeavesThePageUsable)
{
    addAccount(QStringLiteral("Checking"));
    // The previews are not affected, so the page gets as far as a confirmed import before anything
    // goes wrong.
    imports->failRun = true;
    BankFeedImportPage &page
        = showStatement(QStringLiteral("e.csv"), QString::fromLatin1(kCsv), BankFeedFormat::csv);
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] { return child<QWidget>(page, "dateOrderQuestion")->isVisible(); }));
    QTest::mouseClick(child<QPushButton>(page, "monthFirstButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(page, "confirmButton")->isEnabled(); }));
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QLabel>(page, "errorLine")->isVisible(); }));
    // The page says that the import failed in its own words and does not show the text of the
    // exception.
    EXPECT_EQ(child<QLabel>(page, "errorLine")->text(), QStringLiteral("Import failed."));
    EXPECT_EQ(unhiddenChildOrNull<QWidget>(page, "reportCard"), nullptr);
    EXPECT_TRUE(child<QPushButton>(page, "confirmButton")->isVisible());
}

// ---- files as banks and other programs write them ------------------------------------

// Two accounts in one file, each transfer written on both sides (one as a
// split line), each account opened by its opening record.
const char *kTwoAccountQif = "!Account\nNChecking\nTBank\nDMain account\n^\n!Type:Bank\n"
                             "D01/01/2024\nT1,000.00\nPOpening Balance\nL[Checking]\n^\n"
                             "D01/05/2024\nT-300.00\nPTransfer to savings\nL[Savings]\n^\n"
                             "D01/16/2024\nT-45.50\nPDiner\nLDining\n^\n"
                             "D01/17/2024\nT20.00\nPFrom savings\nL[Savings]\n^\n"
                             "!Account\nNSavings\nTBank\n^\n!Type:Bank\n"
                             "D01/01/2024\nT2,000.00\nPOpening Balance\nL[Savings]\n^\n"
                             "D01/05/2024\nT300.00\nPTransfer from checking\nL[Checking]\n^\n"
                             "D01/17/2024\nT-80.00\nPGym\nSSport\n$-60.00\nS[Checking]\n$-20.00\n^\n";

TEST_F(ImportPagesTest, AQifOfSeveralAccountsIsMatchedByNameWithEachTransferWrittenOnce)
{
    // Spelled in lower case where the file says Checking, so the match by name must not depend on
    // case.
    const std::int64_t checking = addAccount(QStringLiteral("checking"));
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 1; }));
    UnifiedImportPage &page = showUnified();
    const QString path = writeFile(QStringLiteral("export.qif"), kTwoAccountQif);
    choose(page, path);
    MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr) << "the file names its accounts";
    const QList<QComboBox *> boxes = view->choiceBoxes();
    ASSERT_EQ(boxes.size(), 2);
    // Two entries: the one existing account and the one that creates a new account. No account has
    // the name Savings, so the second box stays on the new one.
    ASSERT_TRUE(eventually([&] { return boxes[1]->count() == 2; }));
    EXPECT_EQ(boxes[0]->currentText(), QStringLiteral("checking"));
    EXPECT_EQ(boxes[1]->currentText(), QStringLiteral("Create new account"));
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("Account Savings (Bank)")));
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    // The file has seven records. The two opening records are not counted, and the two transfers
    // appear once on each side, which leaves three: the transfer of 300, the diner, and the gym
    // payment with its transfer of 20 as a split.
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("3 transaction(s) added across 2 account(s). 0 duplicate(s) skipped.")))
        << shownTexts(view).join(QLatin1Char('|')).toStdString();
    const QList<ImportAccount> now = accounts();
    const auto savings
        = std::find_if(now.begin(), now.end(), [](const ImportAccount &a) { return a.name == "Savings"; });
    ASSERT_NE(savings, now.end());
    // Each account at its own sum in the file, opening record included.
    EXPECT_EQ(balanceOf(checking), Decimal::parse(std::string_view("674.50")));
    EXPECT_EQ(balanceOf(savings->id), Decimal(2220));
    // Transfers link rows in two accounts, so the check of the whole document is run here as well
    // as the sums.
    EXPECT_EQ(doctorFindings(), QStringList {});

    // The same file again proposes nothing new.
    QTest::mouseClick(child<QPushButton>(view, "doneButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(page, "chooseFileButton")->isVisible(); }));
    choose(page, path);
    MatchAccountsView *again = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(again, nullptr);
    // The second box now finds the account made by the first import by its name. That depends on
    // the reloaded account list, so it is waited for.
    ASSERT_TRUE(
        eventually([&] { return again->choiceBoxes()[1]->currentText() == QStringLiteral("Savings"); }));
    QTest::mouseClick(child<QPushButton>(again, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return again->showsResult(); }));
    EXPECT_TRUE(shownTexts(again).contains(
        QStringLiteral("0 transaction(s) added across 2 account(s). 3 duplicate(s) skipped.")))
        << shownTexts(again).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(balanceOf(checking), Decimal::parse(std::string_view("674.50")));
}

TEST_F(ImportPagesTest, AFileOfSeveralAccountsAsksItsOpenDateOrderBeforeItsImport)
{
    const std::int64_t checking = addAccount(QStringLiteral("Checking"));
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 1; }));
    UnifiedImportPage &page = showUnified();
    // Neither 03/04 nor 03/05 shows which number is the month, and the file gives no other date to
    // decide by.
    choose(page,
        writeFile(QStringLiteral("two.qif"),
            "!Account\nNChecking\nTBank\n^\n!Type:Bank\nD03/04/2024\nT-5\nPShop\n^\n"
            "!Account\nNSavings\nTBank\n^\n!Type:Bank\nD03/05/2024\nT5\nPGift\n^\n"));
    MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(eventually([&] { return child<QWidget>(view, "dateOrderQuestion")->isVisible(); }));
    EXPECT_FALSE(child<QPushButton>(view, "importButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(view, "dayFirstButton"), Qt::LeftButton);
    // One answer serves both accounts of the file, and the button is free to use straight after
    // it.
    EXPECT_FALSE(child<QWidget>(view, "dateOrderQuestion")->isVisible());
    ASSERT_TRUE(child<QPushButton>(view, "importButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    const QList<ExistingTransaction> rows = onDocument(
        [checking](db::AppDatabase &d) { return BankFeedImportService(d).loadExisting(checking); });
    ASSERT_EQ(rows.size(), 1);
    // Day first makes 03/04/2024 the third of April. Read with the US order it would be the fourth
    // of March.
    EXPECT_EQ(rows[0].date, QDate(2024, 4, 3));
}

TEST_F(ImportPagesTest, DatesTheFileCannotTellAreAskedWithARowShownBothWays)
{
    const std::int64_t account = addAccount(QStringLiteral("Checking"));
    const QLocale german(QLocale::German, QLocale::Germany);
    // US dates in a German locale: the 13th can only be a day.
    {
        // A clear date wins over the locale: 13 cannot be a month, so the file is month first.
        // That also settles 02/03/2024, which alone could be read both ways.
        BankFeedImportPage &page = showStatement(QStringLiteral("us.qif"),
            QStringLiteral("!Type:Bank\nD01/13/2024\nT-5.00\nPShop\n^\nD02/03/2024\nT-1.00\nPBus\n^\n"),
            BankFeedFormat::qif, german);
        pickAccount(page, QStringLiteral("Checking"));
        ASSERT_TRUE(eventually([&] { return page.state().preview.has_value() && !page.state().previewing; }));
        EXPECT_EQ(page.state().dateFormat, QifDateFormat::monthDayYear);
        EXPECT_TRUE(page.state().dateFormatGuessed);
        EXPECT_FALSE(child<QWidget>(page, "dateOrderQuestion")->isVisible());
    }
    // The same locale, but with the clear date gone. The German order would be a likely guess, yet
    // the page has to ask.
    BankFeedImportPage &page = showStatement(QStringLiteral("open.qif"),
        QStringLiteral("!Type:Bank\nD03/04/2024\nT-5.00\nPShop\n^\n"), BankFeedFormat::qif, german);
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] { return child<QWidget>(page, "dateOrderQuestion")->isVisible(); }));
    EXPECT_EQ(
        child<QLabel>(page, "dateOrderRow")->text(), QStringLiteral("03/04/2024 \u00b7 Shop \u00b7 -5.00"));
    // The example dates are written in the widget's own locale, so the test builds them the same
    // way. The two buttons show 4 March and 3 April for the same row.
    EXPECT_EQ(child<QPushButton>(page, "monthFirstButton")->text(),
        QStringLiteral("Month first: ") + page.locale().toString(QDate(2024, 3, 4), QLocale::LongFormat));
    EXPECT_EQ(child<QPushButton>(page, "dayFirstButton")->text(),
        QStringLiteral("Day first: ") + page.locale().toString(QDate(2024, 4, 3), QLocale::LongFormat));
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled())
        << "never the locale's order unasked";
    // Answered from the keyboard this time: Space presses the button that has the focus.
    child<QPushButton>(page, "dayFirstButton")->setFocus();
    QTest::keyClick(child<QPushButton>(page, "dayFirstButton"), Qt::Key_Space);
    EXPECT_EQ(page.state().dateFormat, QifDateFormat::dayMonthYear);
    EXPECT_FALSE(child<QWidget>(page, "dateOrderQuestion")->isVisible());
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(page, "confirmButton")->isEnabled(); }));
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; }));
    const QList<ExistingTransaction> rows = onDocument(
        [account](db::AppDatabase &d) { return BankFeedImportService(d).loadExisting(account); });
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].date, QDate(2024, 4, 3));
}

// A German bank's export: a preamble, a purpose over two lines, an S/H
// column, the currency after each amount, and its balance rows.
const char *kGermanCsv
    = "\"Umsatzanzeige\";\n\"Konto\";\"1234567890\"\n;\n"
      "\"Buchungstag\";\"Valuta\";\"Empfänger\";\"Verwendungszweck\";\"Betrag\";\"S/H\"\n"
      "\"01.04.2019\";\"01.04.2019\";\"\";\"Anfangssaldo\";\"43.746,05 EUR\";\"H\"\n"
      "\"02.04.2019\";\"02.04.2019\";\"Hausverwaltung\";\"Miete April\nWohnung 3. OG\";\"1.479,50 "
      "EUR\";\"S\"\n"
      "\"03.04.2019\";\"03.04.2019\";\"Arbeitgeber GmbH\";\"Gehalt\";\"3.200,00 EUR\";\"H\"\n"
      "\"30.04.2019\";\"30.04.2019\";\"\";\"Endsaldo\";\"45.466,55 EUR\";\"H\"\n";

TEST_F(ImportPagesTest, ACsvIsReadByItsHeaderBeforeAnythingIsWrittenAndTheAccountKeepsTheLayout)
{
    const std::int64_t account = addAccount(QStringLiteral("Girokonto"));
    {
        BankFeedImportPage &page = showStatement(QStringLiteral("umsatz.csv"), QString::fromUtf8(kGermanCsv),
            BankFeedFormat::csv, QLocale(QLocale::German));
        pickAccount(page, QStringLiteral("Girokonto"));
        // The question about the date order does not come up, as 30.04.2019 can only have the day
        // first.
        ASSERT_TRUE(eventually([&] { return page.state().preview.has_value() && !page.state().previewing; }));
        ImportOptionsPanel *options = child<ImportOptionsPanel>(page, "options");
        EXPECT_TRUE(child<QRadioButton>(options, "customLayout")->isChecked());
        EXPECT_EQ(child<QComboBox>(options, "delimiter")->currentText(), QStringLiteral("Semicolon ( ; )"));
        // The columns are found by their titles, in the fourth record of the file after the
        // preamble. Column numbers start at 0, so the S/H column is number 5.
        EXPECT_EQ(options->column(QStringLiteral("date"))->currentText(), QStringLiteral("Column 0"));
        EXPECT_EQ(options->column(QStringLiteral("sign"))->currentText(), QStringLiteral("Column 5"));
        EXPECT_TRUE(child<QWidget>(options, "columnsGuessed")->isVisible());
        // The guess is in the preview, and nothing is written yet.
        EXPECT_EQ(
            child<PreviewPanel>(page, "previewPanel")->chipTexts(), QStringList {QStringLiteral("2 new")});
        // The amount in the file has no sign. The S in the last column makes it negative, while
        // the currency and the thousands point are dropped.
        EXPECT_TRUE(child<PreviewPanel>(page, "previewPanel")->texts().contains(QStringLiteral("-1479.5")))
            << child<PreviewPanel>(page, "previewPanel")->texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(rowsIn(account), 0);
        QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; }));
        // 3,200.00 - 1,479.50 = 1,720.50. The same amount lies between the bank's two balances,
        // 43,746.05 and 45,466.55.
        EXPECT_EQ(balanceOf(account), Decimal::parse(std::string_view("1720.50")));
    }
    // The next file, without its header, reads with the layout kept for the account.
    BankFeedImportPage &next = showStatement(QStringLiteral("mai.csv"),
        QStringLiteral("\"02.05.2019\";\"02.05.2019\";\"Bäckerei\";\"Brot\";\"5,00 EUR\";\"S\"\n"),
        BankFeedFormat::csv, QLocale(QLocale::German));
    pickAccount(next, QStringLiteral("Girokonto"));
    // The layout kept for the account is applied after the account is picked, so the test waits
    // for the custom columns and for the preview made with them.
    ASSERT_TRUE(eventually(
        [&] { return !next.state().legacyLayout && next.state().preview && !next.state().previewing; }));
    EXPECT_EQ(next.state().customColumns.sign, 5);
    // The kept layout came from a file with a header, but this one has none. With no header row,
    // its only line is read as a transaction.
    EXPECT_EQ(next.state().customColumns.headerRow, -1);
    // The layout does not settle the date order of a new file: 02.05.2019 can be read both ways,
    // so the question has to be answered before the import.
    QTest::mouseClick(child<QPushButton>(next, "dayFirstButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(next, "confirmButton")->isEnabled(); }));
    QTest::mouseClick(child<QPushButton>(next, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(next, "reportCard") != nullptr; }));
    // 1,720.50 - 5.00 = 1,715.50, so the S in column 5 was again read as a debit, with no title to
    // say so.
    EXPECT_EQ(balanceOf(account), Decimal::parse(std::string_view("1715.50")));
}
} // namespace
} // namespace tl::ui
