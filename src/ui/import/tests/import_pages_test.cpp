// The import pages over a real document: routing a chosen file, the account
// matching of an OFX download, and the statement page's options, preview
// and import, driven with keys and clicks.
#include "tl_ui_import/import_pages.h"

#include "tl_data_import/bank_feed_import_service.h"
#include "tl_data_services/opening_balance.h"
#include "tl_design/job_progress_line.h"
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
    std::optional<QString> next;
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
    int previews = 0;
    int runInfosCalls = 0;
    int failRunInfosAt = -1; // 0-based call that fails
    bool failRun = false;
    std::shared_ptr<OneShot<>> holdFirstPreview;
    std::shared_ptr<OneShot<>> holdRun; // the next run waits until it is set
    QCoro::Task<BankFeedPreviewResult> preview(
        std::int64_t a, QString t, QChar d, CsvColumnMap c, BankFeedFormat f, QifOptions o) override
    {
        const int call = previews++;
        if (call == 0 && holdFirstPreview) {
            auto held = holdFirstPreview->wait();
            co_await held;
            co_return BankFeedPreviewResult {
                .newLines = {}, .duplicates = {}, .warnings = {QStringLiteral("stale")}};
        }
        auto reading = StatementImports::preview(a, t, d, c, f, o);
        co_return co_await reading;
    }
    QCoro::Task<BankFeedImportReport> run(std::int64_t a, QString t, QChar d, CsvColumnMap c,
        BankFeedFormat f, QifOptions o, JobControl *control) override
    {
        if (failRun)
            throw std::runtime_error("the write failed");
        if (const std::shared_ptr<OneShot<>> held = std::exchange(holdRun, nullptr)) {
            auto waiting = held->wait();
            co_await waiting;
        }
        auto running = StatementImports::run(a, t, d, c, f, o, control);
        co_return co_await running;
    }
    QCoro::Task<BankFeedImportReport> runInfos(std::int64_t account, QList<TransactionInfo> lines) override
    {
        if (runInfosCalls++ == failRunInfosAt)
            throw std::runtime_error("the write failed");
        auto writing = StatementImports::runInfos(account, lines);
        co_return co_await writing;
    }
};

const char *kCsv = "Number,Date,Payee,Category,Status,Withdrawal,Deposit,x,Comment\n"
                   ",03/04/2024,Shop,Food,,10.00,,,\n"
                   ",03/05/2024,Salary,,,,500.00,,\n";

QString ofxStatement(const char *account, const char *type, const char *aggregate, const char *fitid)
{
    const QString open = QString::fromLatin1(aggregate);
    const QString from
        = open == QLatin1String("CCSTMTRS") ? QStringLiteral("CCACCTFROM") : QStringLiteral("BANKACCTFROM");
    QString s = QStringLiteral("<%1>\n<%2>\n").arg(open, from);
    if (*account)
        s += QStringLiteral("<ACCTID>%1\n").arg(QString::fromLatin1(account));
    if (*type)
        s += QStringLiteral("<ACCTTYPE>%1\n").arg(QString::fromLatin1(type));
    s += QStringLiteral("</%1>\n<BANKTRANLIST>\n<STMTTRN>\n<DTPOSTED>20240315\n<TRNAMT>-25.00\n<FITID>%2\n"
                        "<NAME>Shop\n</STMTTRN>\n</BANKTRANLIST>\n</%3>\n")
             .arg(from, QString::fromLatin1(fitid), open);
    return s;
}

QString ofxFile(const QString &statements)
{
    return QStringLiteral("OFXHEADER:100\nDATA:OFXSGML\n\n<OFX>\n") + statements + QStringLiteral("</OFX>\n");
}

class ImportPagesTest : public page_testing::PageFixture {
protected:
    ImportPagesTest() { imports = std::make_shared<CountingImports>(state->document().database()); }

    ImportServices services(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        return {.imports = imports,
            .marks = &state->settings().numberMarks(),
            .files = &files,
            .locale = [locale] { return locale; },
            .snapshotBeforeImport = [this]() -> QCoro::Task<void> {
                ++snapshots;
                co_return;
            },
            .refreshDoctorNotice = nullptr,
            .pushPage = [this](QWidget *page) { pushed.emplace_back(page); },
            .routes = routes};
    }

    std::int64_t addAccount(const QString &name, const QString &number = {})
    {
        return onDocument([name, number](db::AppDatabase &d) {
            return db::AccountStore(d).addAccount(Decimal(), name, {.number = number});
        });
    }
    int rowsIn(std::int64_t account)
    {
        return onDocument([account](db::AppDatabase &d) {
            return int(BankFeedImportService(d).loadExisting(account).size());
        });
    }
    QList<ImportAccount> accounts()
    {
        return onDocument([](db::AppDatabase &d) {
            QList<ImportAccount> out;
            for (const db::Account &a : db::AccountStore(d).accounts())
                out.push_back({a.id, a.name, a.number});
            return out;
        });
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    UnifiedImportPage &showUnified() { return show(std::make_unique<UnifiedImportPage>(services())); }
    // Chooses the file on the unified page with the mouse and waits for its route.
    void choose(UnifiedImportPage &page, const QString &path)
    {
        files.next = path;
        QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return !page.busy(); }));
    }
    BankFeedImportPage &showStatement(const QString &name, const QString &text, BankFeedFormat format,
        QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        return show(std::make_unique<BankFeedImportPage>(services(locale), name, text, format));
    }
    // Picks the account of that name with the keyboard.
    void pickAccount(BankFeedImportPage &page, const QString &name)
    {
        QComboBox *box = child<QComboBox>(page, "accountBox");
        ASSERT_TRUE(eventually([&] { return box->findText(name) >= 0; }));
        box->setFocus();
        while (box->currentText() != name) {
            const int before = box->currentIndex();
            QTest::keyClick(box, Qt::Key_Down);
            ASSERT_NE(box->currentIndex(), before) << "no account " << name.toStdString();
        }
    }

    std::shared_ptr<CountingImports> imports;
    FakeFiles files;
    LegacyRoutes routes;
    std::vector<std::unique_ptr<QWidget>> pushed;
    int snapshots = 0;
};

// ---- the unified page -------------------------------------------------------------------

TEST_F(ImportPagesTest, TheUnifiedPageRoutesByMagicAndByExtension)
{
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
    EXPECT_TRUE(page.pickerGroup().extensions.contains(QStringLiteral("tlj")));
    EXPECT_FALSE(page.pickerGroup().uniformTypes.contains(QStringLiteral("public.data")));

    // The magic decides whatever the name; a .tlj name without it does not.
    choose(page, writeFile(QStringLiteral("old.dat"), "TLJMAGIC rest"));
    choose(page, writeFile(QStringLiteral("statement.tlj"), "not a data file"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("This file isn't a recognized Tillora Vintra data file, or it's damaged."));
    choose(page, writeFile(QStringLiteral("export.txt"), "x"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral(
            "Unrecognised file type \"txt\". Choose an TLJ, JSON, XML, QIF, OFX, QFX, OFC, or CSV file."));
    // JSON goes decoded, its byte-order mark dropped.
    choose(page, writeFile(QStringLiteral("Export.JSON"), "\xEF\xBB\xBF{}"));
    EXPECT_FALSE(page.errorShown());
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
    files.next.reset();
    QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !page.busy(); }));
    EXPECT_FALSE(page.errorShown());
}

TEST_F(ImportPagesTest, WithoutTheLegacyRoutesOnlyStatementsAreOffered)
{
    UnifiedImportPage &page = showUnified();
    const FileTypeGroup group = page.pickerGroup();
    EXPECT_EQ(group.extensions, (QStringList {"qif", "ofx", "qfx", "ofc", "sgml", "csv"}));
    choose(page, writeFile(QStringLiteral("Export.json"), "{}"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("Unrecognised file type \"json\". Choose a QIF, OFX, QFX, OFC, or CSV file."));
    EXPECT_EQ(files.asked.back(), group);
}

TEST_F(ImportPagesTest, AnOfxFileGoesToMatchingOnlyWhenItNamesItsAccounts)
{
    UnifiedImportPage &page = showUnified();
    choose(
        page, writeFile(QStringLiteral("plain.ofx"), ofxFile(ofxStatement("", "", "STMTRS", "F1")).toUtf8()));
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(qobject_cast<BankFeedImportPage *>(pushed.back().get())->state().format, BankFeedFormat::ofx);
    EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView"), nullptr);

    choose(page, writeFile(QStringLiteral("bad.ofx"), "<?xml version=\"1.0\"?>\n<OFX><A></B></OFX>"));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("This doesn't look like a valid OFX/QFX/OFC file."));

    choose(page,
        writeFile(
            QStringLiteral("one.qfx"), ofxFile(ofxStatement("123", "SAVINGS", "STMTRS", "F1")).toUtf8()));
    ASSERT_NE(unhiddenChildOrNull<MatchAccountsView>(page, "matchView"), nullptr);
    EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView")->choiceBoxes().size(), 1);
    EXPECT_EQ(pushed.size(), 1u);
}

TEST_F(ImportPagesTest, TheMatchingViewPreselectsByNumberCreatesWhatIsAskedAndImportsAll)
{
    const std::int64_t checking = addAccount(QStringLiteral("Everyday"), QStringLiteral("111"));
    const std::int64_t card = addAccount(QStringLiteral("Visa"), QStringLiteral("999"));
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 2; }));
    UnifiedImportPage &page = showUnified();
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
    QTest::keyClick(boxes[0], Qt::Key_Home);
    EXPECT_EQ(boxes[0]->currentText(), QStringLiteral("Create new account"));
    EXPECT_EQ(view->choice()[0], std::nullopt);
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("2 transaction(s) added across 2 account(s). 0 duplicate(s) skipped.")))
        << shownTexts(view).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rowsIn(checking), 1);
    EXPECT_EQ(rowsIn(card), 0);
    const QList<ImportAccount> now = accounts();
    ASSERT_EQ(now.size(), 3);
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

TEST_F(ImportPagesTest, AFailingSecondStatementKeepsTheFirstAndSaysTheImportWasNotCompleted)
{
    const std::int64_t a = addAccount(QStringLiteral("A"), QStringLiteral("1"));
    addAccount(QStringLiteral("B"), QStringLiteral("2"));
    ASSERT_TRUE(
        eventually([&] { return imports->accounts().item() && imports->accounts().item()->size() == 2; }));
    imports->failRunInfosAt = 1;
    UnifiedImportPage &page = showUnified();
    choose(page,
        writeFile(QStringLiteral("two.ofx"),
            ofxFile(ofxStatement("1", "", "STMTRS", "A1") + ofxStatement("2", "", "STMTRS", "B1")).toUtf8()));
    MatchAccountsView *view = unhiddenChildOrNull<MatchAccountsView>(page, "matchView");
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QLabel>(view, "matchErrorLine")->isVisible(); }));
    EXPECT_EQ(
        child<QLabel>(view, "matchErrorLine")->text(), QStringLiteral("The import could not be completed."));
    EXPECT_FALSE(view->showsResult());
    EXPECT_TRUE(child<QPushButton>(view, "importButton")->isEnabled());
    EXPECT_EQ(rowsIn(a), 1);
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
    routes.legacy = [&](QPointer<UnifiedImportPage>, QString, QString name) -> QCoro::Task<void> {
        routed << name;
        co_return;
    };
    UnifiedImportPage &page = showUnified();
    const QByteArray sgml(kBankSgml);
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
        const std::size_t pagesBefore = pushed.size();
        routed.clear();
        choose(page, writeFile(QString::fromLatin1(c.name), c.bytes));
        EXPECT_FALSE(page.errorShown()) << child<QLabel>(page, "importErrorLine")->text().toStdString();
        const QString to = QString::fromLatin1(c.goesTo);
        EXPECT_EQ(unhiddenChildOrNull<MatchAccountsView>(page, "matchView") != nullptr, to == "match");
        EXPECT_EQ(pushed.size() - pagesBefore, to == "qif page" ? 1u : 0u);
        if (to == "qif page")
            EXPECT_EQ(
                qobject_cast<BankFeedImportPage *>(pushed.back().get())->state().format, BankFeedFormat::qif);
        EXPECT_EQ(routed, to == "legacy" ? QStringList {QString::fromLatin1(c.name)} : QStringList {});
    }
}

// Through the page: the rows shown before writing carry their categories,
// the new account's balance is the file's sum, and the same file again
// proposes and adds nothing.
TEST_F(ImportPagesTest, AnOfxDownloadShowsItsRowsThenLandsOnce)
{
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
    ASSERT_TRUE(eventually([&] { return preview->chipTexts().contains(QStringLiteral("2 new")); }));
    EXPECT_TRUE(preview->texts().contains(QStringLiteral("Grocer")));
    EXPECT_TRUE(preview->texts().contains(QStringLiteral("Food")));
    QTest::mouseClick(child<QPushButton>(view, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->showsResult(); }));
    const auto made = [this] {
        for (const ImportAccount &a : accounts())
            if (a.number == QLatin1String("0123"))
                return a;
        return ImportAccount {};
    }();
    EXPECT_EQ(made.name, QStringLiteral("checking 0123"));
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
    EXPECT_TRUE(shownTexts(view).contains(
        QStringLiteral("0 transaction(s) added across 1 account(s). 2 duplicate(s) skipped.")));
    EXPECT_EQ(rowsIn(made.id), 2);
}

TEST_F(ImportPagesTest, AFileWithoutStatementLinesMakesNoAccountAndSaysWhatItHolds)
{
    const QString header = QStringLiteral("OFXHEADER:100\n\n");
    const QString sgml = QString::fromLatin1(kBankSgml);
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
    EXPECT_TRUE(shownTexts(view).contains(said));
    ASSERT_EQ(accounts().size(), 1);
    EXPECT_EQ(onDocument([id = accounts().front().id](db::AppDatabase &d) {
        return db::computeOpeningBalance(d, id, QDate(2100, 1, 1));
    }),
        Decimal::parse("-45.10"));
}

TEST(OfxAccountType, FollowsTheStatementsTypeText)
{
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("checking"), false), AccountType::checking);
    for (const char *savings : {"SAVINGS", "MONEYMRKT", "CD"})
        EXPECT_EQ(accountTypeFromOfx(QString::fromLatin1(savings), false), AccountType::savings) << savings;
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("CREDITLINE"), false), AccountType::credit);
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("CHECKING"), true), AccountType::credit);
    EXPECT_EQ(accountTypeFromOfx(QString(), false), std::nullopt);
    EXPECT_EQ(accountTypeFromOfx(QStringLiteral("BROKERAGE"), false), std::nullopt);
    const AppLocalizations &texts = l10n(nullptr);
    EXPECT_EQ(ofxAccountName(texts, {.accountId = "12345678", .accountType = "CHECKING"}, 1),
        QStringLiteral("checking 12345678"));
    EXPECT_EQ(ofxAccountName(texts, {}, 2), QStringLiteral("Imported account 2"));
    EXPECT_EQ(lastPathSegment(QStringLiteral("C:\\a\\b.qif")), QStringLiteral("b.qif"));
    EXPECT_EQ(lastPathSegment(QStringLiteral("/home/me/b.qif")), QStringLiteral("b.qif"));
}

// ---- the statement page -----------------------------------------------------------------

TEST_F(ImportPagesTest, TheLocaleGivesTheOptionsAFileDoesNotDecide)
{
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
        EXPECT_FALSE(
            child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat")->guessedShown());
        EXPECT_FALSE(child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "decimalSeparator")
                         ->guessedShown());
    }
}

TEST_F(ImportPagesTest, ACsvWithoutAHeaderStartsInTheNineColumnLayoutAndRegessesWhenTheLayoutChanges)
{
    addAccount(QStringLiteral("Checking"));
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
    EXPECT_FALSE(page.state().legacyLayout);
    EXPECT_TRUE(child<ImportOptionsPanel>(page, "options")->customFormShown());
    QTest::mouseClick(child<QCheckBox>(child<ImportOptionsPanel>(page, "options"), "singleAmount"),
        Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(page.state().customColumns, singleAmountColumnPreset());
    // The user's choice, then a layout change guesses again over it.
    child<QComboBox>(child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"), "box")
        ->setFocus();
    QTest::keyClick(
        child<QComboBox>(
            child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"), "box"),
        Qt::Key_End);
    EXPECT_EQ(page.state().dateFormat, QifDateFormat::yearMonthDay);
    QTest::mouseClick(child<QRadioButton>(child<ImportOptionsPanel>(page, "options"), "legacyLayout"),
        Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(child<QRadioButton>(child<ImportOptionsPanel>(page, "options"), "customLayout"),
        Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(page.state().dateFormat, QifDateFormat::dayMonthYear);
    EXPECT_TRUE(page.state().dateFormatGuessed);
    EXPECT_EQ(page.state().decimalSeparator, QifDecimalSeparator::comma);
    EXPECT_TRUE(child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "decimalSeparator")
                    ->guessedShown());
}

TEST_F(ImportPagesTest, QuickChangesLeadToOnePreviewAndAStaleAnswerIsDropped)
{
    addAccount(QStringLiteral("Checking"));
    imports->holdFirstPreview = std::make_shared<OneShot<>>();
    ImportServices onTheTestsClock = services();
    onTheTestsClock.clock = &clock;
    BankFeedImportPage &page = show(std::make_unique<BankFeedImportPage>(
        std::move(onTheTestsClock), QStringLiteral("e.csv"), QString::fromLatin1(kCsv), BankFeedFormat::csv));
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::milliseconds(250));
        return imports->previews == 1;
    }));
    // Three changes 100 ms apart: one more preview, 250 ms after the last.
    QComboBox *dates = child<QComboBox>(
        child<LabeledDropdown>(child<ImportOptionsPanel>(page, "options"), "dateFormat"), "box");
    dates->setFocus();
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(dates, key);
        clock.advance(std::chrono::milliseconds(100));
    }
    clock.advance(std::chrono::milliseconds(149));
    EXPECT_EQ(imports->previews, 1);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return imports->previews == 2 && page.state().preview.has_value(); }));
    clock.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(imports->previews, 2);
    // The first preview answers last: its answer no longer counts.
    imports->holdFirstPreview->set();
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
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
    pickAccount(page, QStringLiteral("Checking"));
    // 03/04 and 03/05 read either way: the person says which.
    ASSERT_TRUE(eventually([&] { return child<QWidget>(page, "dateOrderQuestion")->isVisible(); }));
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(page, "monthFirstButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return page.state().preview.has_value() && !page.state().previewing; }));
    // The header row names the columns and is no row of the statement.
    EXPECT_EQ(child<PreviewPanel>(page, "previewPanel")->chipTexts(), (QStringList {"2 new"}));
    ASSERT_TRUE(child<QPushButton>(page, "confirmButton")->isEnabled());
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(rowsIn(account), 2);
    EXPECT_FALSE(child<ImportOptionsPanel>(page, "options")->isVisible());
    EXPECT_FALSE(child<PreviewPanel>(page, "previewPanel")->isVisible());

    // The same import again adds nothing.
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] {
        return unhiddenChildOrNull<QWidget>(page, "reportCard")
            && shownTexts(unhiddenChildOrNull<QWidget>(page, "reportCard")).contains("2");
    }));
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
    EXPECT_FALSE(page.state().fileName);
    EXPECT_FALSE(child<QPushButton>(page, "confirmButton")->isEnabled());
    files.next = writeFile(QStringLiteral("notes.txt"), "x");
    QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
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
    for (int i = 0; i < 5'000; ++i)
        csv += QStringLiteral(",03/%1/2024,Shop %2,Food,,%3.00,,,\n")
                   .arg(1 + i % 28)
                   .arg(i % 700)
                   .arg(1 + i % 90);
    BankFeedImportPage &page = showStatement(QStringLiteral("long.csv"), csv, BankFeedFormat::csv);
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] { return page.state().preview.has_value(); }));
    const auto payees = [this] {
        return onDocument([](db::AppDatabase &d) { return int(db::PayeeStore(d).payees().size()); });
    };
    const int payeesBefore = payees();

    const auto hold = std::make_shared<OneShot<>>();
    imports->holdRun = hold;
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    auto *line = child<design::JobProgressLine>(page, "progressLine");
    ASSERT_TRUE(eventually([&] { return line->isVisible() && line->cancelButton()->isVisible(); }));
    QTest::mouseClick(line->cancelButton(), Qt::LeftButton);
    hold->set();
    ASSERT_TRUE(eventually([&] { return !page.state().busy; }));
    EXPECT_EQ(rowsIn(account), 0);
    EXPECT_EQ(payees(), payeesBefore);
    EXPECT_FALSE(child<QLabel>(page, "errorLine")->isVisible());
    EXPECT_EQ(unhiddenChildOrNull<QWidget>(page, "reportCard"), nullptr);
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(child<QPushButton>(page, "confirmButton")->isEnabled());

    QList<std::pair<int, int>> shown;
    QObject::connect(line->bar(), &QProgressBar::valueChanged, line, [&](int value) {
        shown.append({value, line->bar()->maximum()});
    });
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return unhiddenChildOrNull<QWidget>(page, "reportCard") != nullptr; }));
    EXPECT_EQ(rowsIn(account), 5'000);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_GE(shown.first().second, 5'000);
    EXPECT_EQ(shown.last().first, shown.last().second) << "the bar ends full";
}

TEST_F(ImportPagesTest, AFailedImportSaysSoAndLeavesThePageUsable)
{
    addAccount(QStringLiteral("Checking"));
    imports->failRun = true;
    BankFeedImportPage &page
        = showStatement(QStringLiteral("e.csv"), QString::fromLatin1(kCsv), BankFeedFormat::csv);
    pickAccount(page, QStringLiteral("Checking"));
    ASSERT_TRUE(eventually([&] { return child<QWidget>(page, "dateOrderQuestion")->isVisible(); }));
    QTest::mouseClick(child<QPushButton>(page, "monthFirstButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(page, "confirmButton")->isEnabled(); }));
    QTest::mouseClick(child<QPushButton>(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return child<QLabel>(page, "errorLine")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(page, "errorLine")->text(), QStringLiteral("Import failed."));
    EXPECT_EQ(unhiddenChildOrNull<QWidget>(page, "reportCard"), nullptr);
    EXPECT_TRUE(child<QPushButton>(page, "confirmButton")->isVisible());
}

} // namespace
} // namespace tl::ui
