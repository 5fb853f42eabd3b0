// The legacy import page and the older product's routes over a real
// document: exports and synthetic data files, driven with keys and clicks.
#include "tl_ui_import/legacy_import_page.h"
#include "tl_ui_import/tlj_open_flow.h"
#include "tl_ui_lists/lists_destinations.h"

#include "tl_design/entry_fields.h"
#include "tl_models_testing/tlj_writer.h"
#include "tl_store/account_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"
#include "tl_ui_import/import_pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace tl::ui {
namespace {

using page_testing::eventually;
using tl::test_support::child;
using tl::test_support::childOrNull;

// Answers with whatever path a test put in next, without opening a window. The value isn't cleared
// after use, so a second click gets the same file again.
struct LegacyFiles final : FileOpenDialog {
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *, FileTypeGroup) override { co_return next; }
};

// The real import, or a refusal when asked.
struct RefusingImports final : LegacyImports {
    using LegacyImports::LegacyImports;
    // Must be set before the import button is clicked, as run reads it when called.
    bool refuse = false;
    int runs = 0;
    QCoro::Task<LegacyImportOutcome> run(ImportPlan plan) override
    {
        ++runs;
        // The refusal is a default outcome, returned before the base class is reached, so the
        // document stays as it was.
        if (refuse)
            co_return LegacyImportOutcome {};
        // The base class is named because a plain run call would enter this override again.
        auto running = LegacyImports::run(std::move(plan));
        co_return co_await running;
    }
};

// Two accounts, one transaction and a payee name that is already tidy, so a preview of it offers
// no tidy card and has no stash section.
const char *kExport = R"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)"}],
    "Accounts":[{"ID":3,"Name":"Main","CurrencyID":1},{"ID":4,"Name":"Save","CurrencyID":1}],
    "Payees":[{"ID":8,"Name":"Shop"}],
    "Transactions":[{"ID":1,"AccountID":3,"Date":"2020-01-02","Type":2,"Amount":-5,"PayeeID":8}]})j";

// Two payees that tidy into one: a name wrapped in bank text and the same shop written plainly.
// The favorite report, which kExport has no counterpart for, gives the preview something to stash.
const char *kMessyExport = R"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)"}],
    "Accounts":[{"ID":3,"Name":"Main","CurrencyID":1}],
    "Payees":[{"ID":8,"Name":"POS PURCHASE AMAZON MKTPLACE #12345"},{"ID":9,"Name":"AMAZON MKTPLACE"}],
    "Transactions":[{"ID":1,"AccountID":3,"Date":"2020-01-02","Type":2,"Amount":-5,"PayeeID":8},
        {"ID":2,"AccountID":3,"Date":"2020-01-03","Type":2,"Amount":-6,"PayeeID":9}],
    "FavoriteReports":[{"ID":2,"Name":"Spending"}]})j";

// Collects label texts in the order findChildren gives them. Visibility is judged relative to the
// window, so labels hidden inside it are left out even if the window itself isn't on screen.
QStringList texts(const QWidget *within)
{
    QStringList out;
    for (const QLabel *l : within->findChildren<QLabel *>())
        if (l->isVisibleTo(within->window()) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// GoogleTest builds a new fixture for each test, so the counters start at zero and the document
// starts without accounts. The services count their calls into the fixture, which lets a test
// check both what the page shows and what it asked for.
class LegacyImportTest : public page_testing::PageFixture {
protected:
    LegacyImportTest()
    {
        // Runs on the fixture's own database, so onDocument sees what an import wrote.
        imports = std::make_shared<RefusingImports>(state->document().database());
        // The tidy's changes are shown by the lists' area, as in the application.
        (void)door.install(listsModule({.state = [this]() -> AppState & { return *state; }, .clock = clock}));
    }

    LegacyImportServices pageServices()
    {
        // The services hold pointers to the file chooser, the door and the number marks, and their
        // callbacks capture the fixture, so a page must not use them after the fixture is gone.
        return {.imports = imports,
            .tidyPayees = [this]() -> QCoro::Task<PayeeTidyOutcome> {
                ++tidies;
                // No payee is touched here. The outcome is fixed, and its first two numbers are
                // the ones the result view prints as "2 → 1".
                co_return PayeeTidyOutcome {2, 1, 1};
            },
            .marks = &state->settings().numberMarks(),
            .files = &files,
            .snapshotBeforeImport = [this]() -> QCoro::Task<void> {
                // Counts the request in place of a snapshot, so a test can tell that one was asked
                // for.
                ++snapshots;
                co_return;
            },
            .refreshDoctorNotice = nullptr,
            .refreshBaseCurrency = nullptr,
            .goToRegister = [this] { ++registers; },
            .closePage = [this](QWidget *) { ++closes; },
            .door = &door};
    }

    // Parses the export directly, without a file or a chooser. The change callback can edit the
    // plan before the page sees it, for example to add warnings the export wouldn't produce.
    LegacyImportPage &showPage(const char *json, const std::function<void(ImportPlan &)> &change = {})
    {
        ImportPlan plan = LegacyImports::parseExport(QString::fromUtf8(json));
        if (change)
            change(plan);
        auto &page
            = show(std::make_unique<LegacyImportPage>(pageServices(), plan, QStringLiteral("export.json")));
        // The plan reaches the page's state a little after construction, so callers get the page
        // once it is there. EXPECT is used because ASSERT can't leave a function that returns a
        // value.
        EXPECT_TRUE(eventually([&] { return page.state().plan.has_value(); }));
        return page;
    }

    // The unified page with the real routes; the opener is the real one with the test key.
    UnifiedImportPage &showUnified(QString key = testing::kTestKey.text)
    {
        // The key is captured by value, so it outlives this call. Passing an empty one stands for
        // having no key text. The counter goes up once for each time a route tries to open a file,
        // before the real opener starts.
        LegacyRouteServices route {.page = pageServices(),
            .keyText = [key]() -> QCoro::Task<TljKeyText> { co_return TljKeyText {key}; },
            .openerProvider = [this](TljKeyText k) -> TljOpener {
                return [this, k](QByteArray b, TljSecrets s) {
                    ++attempts;
                    return openTljInIsolate(std::move(b), std::move(s), k);
                };
            }};
        // A page that a route opens goes into pushed, which owns it from then on; legacyPage looks
        // for it there.
        ImportServices services {.imports = std::make_shared<StatementImports>(state->document().database()),
            .marks = &state->settings().numberMarks(),
            .files = &files,
            .pushPage = [this](QWidget *page) { pushed.emplace_back(page); },
            .routes = legacyImportRoutes(route)};
        return show(std::make_unique<UnifiedImportPage>(services));
    }

    // Opening for writing empties an existing file, so a name can be used again within a test. The
    // file is closed when f goes out of scope, before the caller gets to use the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    void choose(UnifiedImportPage &page, const QString &path)
    {
        // Set before the click, because the click is what makes the page ask for a file.
        files.next = path;
        QTest::mouseClick(child<QPushButton>(page, "chooseFileButton"), Qt::LeftButton);
    }

    // The secret dialog once it shows.
    TljAskDialog *dialog()
    {
        // Stays null if no dialog shows up in time, so callers assert on it. Each call searches
        // again, which matters when one dialog has replaced another and an old pointer would be
        // stale.
        TljAskDialog *found = nullptr;
        eventually([&] {
            // The dialog is a window of its own and so is looked for among the top-level widgets.
            // One that is still checking an entry is passed over, as it isn't ready for typing.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<TljAskDialog *>(w); d && d->isVisible() && !d->checking())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    // Clears the field first, as a rejected entry may still be in it: without that, "wrong"
    // followed by "s3cret" could be sent as one word. Return submits the entry.
    void type(TljAskDialog *d, const QString &text)
    {
        child<QLineEdit>(d, "tlj-ask-field")->setFocus();
        child<QLineEdit>(d, "tlj-ask-field")->selectAll();
        QTest::keyClick(child<QLineEdit>(d, "tlj-ask-field"), Qt::Key_Backspace);
        QTest::keyClicks(child<QLineEdit>(d, "tlj-ask-field"), text);
        QTest::keyClick(child<QLineEdit>(d, "tlj-ask-field"), Qt::Key_Return);
    }
    // Null while nothing has been pushed, and also when the latest page is of another type, so
    // tests can wait on it.
    LegacyImportPage *legacyPage() const
    {
        return pushed.empty() ? nullptr : qobject_cast<LegacyImportPage *>(pushed.back().get());
    }

    // A store with one account, in a file written with the given framing and secrets.
    static QByteArray tljFile(const testing::TljFileSpec &spec = {}, int entries = kTljEntryCount)
    {
        // Each record is stored under the same number as its id field, and the transaction points
        // at account 1 through accountId.
        TljStoreDocument doc = testing::emptyStoreDocument();
        doc.collections[QStringLiteral("Account")][1] = testing::tljRecord(
            {{"id", std::int64_t(1)}, {"name", QStringLiteral("Cheque")}, {"currencyId", std::int64_t(45)}});
        doc.collections[QStringLiteral("Transaction")][2]
            = testing::tljRecord({{"id", std::int64_t(2)}, {"accountId", std::int64_t(1)}, {"amount", 4.0},
                {"type", std::int64_t(1)}, {"date", TljDate {2020, 1, 1}}});
        // The entry count is separate from the framing, so a test can write a well-formed file
        // with fewer parts than kTljEntryCount.
        return testing::writeTlj(testing::encodeStore(doc, entries), spec);
    }

    ModuleDoor door {{}};
    std::shared_ptr<RefusingImports> imports;
    LegacyFiles files;
    // Declared after the chooser and the door, so it is destroyed before them and the pages in it
    // never hold dangling pointers to either.
    std::vector<std::unique_ptr<QWidget>> pushed;
    int snapshots = 0, tidies = 0, registers = 0, closes = 0, attempts = 0;
};

// ---- the page ---------------------------------------------------------------------------

TEST_F(LegacyImportTest, ThePreviewShowsWhatComesAcrossAndImportsIt)
{
    // Nine warnings are one more than the page lists: eight get a bullet, and 9 - 8 = 1 is left
    // for "…and 1 more".
    LegacyImportPage &page = showPage(kExport, [](ImportPlan &plan) {
        for (int i = 1; i <= 9; ++i)
            plan.report.warnings << QStringLiteral("warning %1").arg(i);
    });
    const QStringList shown = texts(child<QWidget>(page, "legacyImportBody"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Will import")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Accounts")));
    EXPECT_FALSE(shown.contains(QStringLiteral("Stashed for a later pass (kept, not dropped)"))) << "nothing stashed";
    EXPECT_EQ(childOrNull<QCheckBox>(page, "import-tidy-check"), nullptr) << "the tidy changes nothing";
    EXPECT_TRUE(shown.contains(QStringLiteral("9 warning(s)")));
    EXPECT_TRUE(shown.contains(QStringLiteral("• warning 8")));
    EXPECT_FALSE(shown.contains(QStringLiteral("• warning 9")));
    EXPECT_TRUE(shown.contains(QStringLiteral("…and 1 more")));

    ASSERT_TRUE(child<QPushButton>(page, "import-run")->isEnabled());
    QTest::mouseClick(child<QPushButton>(page, "import-run"), Qt::LeftButton);
    // The register button belongs to the result view, so its arrival marks the end of the import.
    ASSERT_TRUE(eventually([&] { return childOrNull<QPushButton>(page, "import-register") != nullptr; }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(tidies, 0);
    // The 2 and 1 come from kExport, and the 9 from the warnings added to the plan above.
    EXPECT_TRUE(texts(child<QWidget>(page, "legacyImportBody"))
                    .contains(QStringLiteral(
                        "Imported 2 accounts and 1 transactions. 9 warning(s) — see your import log.")));
    // Reads the database itself, since the sentence on the page doesn't prove that the accounts
    // were written.
    EXPECT_EQ(onDocument([](db::AppDatabase &d) { return db::AccountStore(d).accounts().size(); }), 2u);
    // Going to the register also closes the page, so one click raises both counters.
    QTest::mouseClick(child<QPushButton>(page, "import-register"), Qt::LeftButton);
    EXPECT_EQ(registers, 1);
    EXPECT_EQ(closes, 1);
}

// Imports the messy export, the tidy ticked or not, and answers what the result view says.
QStringList importMessy(LegacyImportTest &, LegacyImportPage &page, bool ticked)
{
    EXPECT_NE(child<QCheckBox>(page, "import-tidy-check"), nullptr);
    // The clicks below would use a null pointer. A helper that returns a value can't ASSERT, so it
    // gives back an empty list after the failure above has been recorded.
    if (!childOrNull<QCheckBox>(page, "import-tidy-check"))
        return {};
    // The box starts out ticked, so a key press is needed just for the unticked case.
    if (!ticked) {
        child<QCheckBox>(page, "import-tidy-check")->setFocus();
        QTest::keyClick(child<QCheckBox>(page, "import-tidy-check"), Qt::Key_Space);
        EXPECT_FALSE(page.state().tidyPayees);
    }
    QTest::mouseClick(child<QPushButton>(page, "import-run"), Qt::LeftButton);
    // Waiting for the register button makes sure the texts are read from the result view and not
    // from the preview.
    EXPECT_TRUE(eventually([&] { return childOrNull<QPushButton>(page, "import-register") != nullptr; }));
    return texts(child<QWidget>(page, "legacyImportBody"));
}

TEST_F(LegacyImportTest, TheTidyCardOffersTheTidyAndItRunsWhenTicked)
{
    LegacyImportPage &page = showPage(kMessyExport);
    const QStringList preview = texts(child<QWidget>(page, "legacyImportBody"));
    EXPECT_TRUE(preview.contains(QStringLiteral(
        "2 payees become 1. Bank text in payee names is cleaned and repeats are merged; nothing is deleted and you can undo it.")));
    EXPECT_TRUE(preview.contains(QStringLiteral("Stashed for a later pass (kept, not dropped)")));
    // The dialog must not block: if the click ran it to its end, the lines below would never find
    // it open.
    QTest::mouseClick(child<QPushButton>(page, "import-tidy-preview"), Qt::LeftButton);
    auto *changes = page.findChild<QDialog *>(QStringLiteral("import-tidy-dialog"));
    ASSERT_NE(changes, nullptr);
    EXPECT_TRUE(changes->isVisible());
    // Closed before the import, as an open modal dialog would keep clicks from the page.
    changes->close();
    const QStringList result = importMessy(*this, page, true);
    EXPECT_EQ(tidies, 1);
    // These numbers come from the fixed outcome in pageServices, so the test checks that the tidy
    // was called once and its outcome shown, not how payees are merged.
    EXPECT_TRUE(result.contains(
        QStringLiteral("Payees tidied: 2 → 1. You can undo this from Payees ▸ Tidy payees…")));
}

TEST_F(LegacyImportTest, AnUntickedTidyDoesNotRun)
{
    LegacyImportPage &page = showPage(kMessyExport);
    const QStringList result = importMessy(*this, page, false);
    EXPECT_EQ(tidies, 0);
    // The texts are joined so that any part of a line can match; contains on the list itself would
    // need the whole sentence.
    EXPECT_FALSE(result.join(QLatin1Char('\n')).contains(QStringLiteral("Payees tidied")));
}

TEST_F(LegacyImportTest, ANonEmptyDocumentDisablesTheImport)
{
    // One account is enough for the document to count as not empty. It is added before the page is
    // made, so the page finds it when it loads.
    onDocument([](db::AppDatabase &d) {
        return db::AccountStore(d).addAccount(Decimal(), QStringLiteral("Mine"), {});
    });
    LegacyImportPage &page = showPage(kExport);
    EXPECT_TRUE(texts(child<QWidget>(page, "legacyImportBody"))
                    .contains(QStringLiteral("This document already has accounts. Import creates a fresh "
                                             "document — open or create an empty one first.")));
    EXPECT_FALSE(child<QPushButton>(page, "import-run")->isEnabled());
}

TEST_F(LegacyImportTest, ARefusalOffersBackToThePickView)
{
    // The default outcome that comes back must be read as an import that did not run, not as one
    // that brought in nothing.
    imports->refuse = true;
    LegacyImportPage &page = showPage(kExport);
    QTest::mouseClick(child<QPushButton>(page, "import-run"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return childOrNull<QPushButton>(page, "import-back") != nullptr; }));
    EXPECT_TRUE(
        texts(child<QWidget>(page, "legacyImportBody")).contains(QStringLiteral("Import did not run.")));
    QTest::mouseClick(child<QPushButton>(page, "import-back"), Qt::LeftButton);
    // The choose button marks the pick view; the preview and its plan have given way to a fresh
    // start.
    ASSERT_NE(child<QPushButton>(page, "import-choose"), nullptr);
    EXPECT_TRUE(
        texts(child<QWidget>(page, "legacyImportBody")).contains(QStringLiteral("Bring your data over")));
    // Another file that is not an export says so on the pick view.
    files.next = writeFile(QStringLiteral("other.json"), "[1, 2]");
    QTest::mouseClick(child<QPushButton>(page, "import-choose"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !page.state().busy; }));
    EXPECT_EQ(page.state().error,
        QStringLiteral("This file isn't a recognized Tillora export. Choose a full-database export (JSON or "
                       "native XML)."));
}

// ---- the routes -------------------------------------------------------------------------

TEST_F(LegacyImportTest, AFileWithoutSecretsOpensWithoutADialog)
{
    UnifiedImportPage &page = showUnified();
    choose(page, writeFile(QStringLiteral("plain.tlj"), tljFile()));
    ASSERT_TRUE(eventually([&] { return legacyPage() != nullptr; }));
    // One attempt, made without secrets, is enough to open the file; a dialog would have left the
    // route waiting.
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(page.busy());
    // The page is pushed before its plan has arrived, so this needs a wait of its own.
    ASSERT_TRUE(eventually([&] { return legacyPage()->state().plan.has_value(); }));
    EXPECT_EQ(legacyPage()->state().plan->accounts.size(), 1);
}

TEST_F(LegacyImportTest, AWrongPasswordKeepsTheDialogOpenAndTheRightOneOpensTheFile)
{
    UnifiedImportPage &page = showUnified();
    choose(page, writeFile(QStringLiteral("locked.tlj"), tljFile({.password = QStringLiteral("s3cret")})));
    TljAskDialog *ask = dialog();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("This file has a password"));
    EXPECT_NE(qobject_cast<design::PasswordField *>(child<QLineEdit>(ask, "tlj-ask-field")), nullptr);
    type(ask, QStringLiteral("wrong"));
    // Waits for the check to finish as well as for the error, since the dialog must be ready
    // before more is typed into it.
    ASSERT_TRUE(
        eventually([&] { return !ask->checking() && child<QLabel>(ask, "tlj-ask-error")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(ask, "tlj-ask-error")->text(),
        QStringLiteral("That isn't the password this file was saved with. Check it and try again."));
    // The same dialog pointer is used again, which holds just because a wrong password leaves the
    // dialog open.
    type(ask, QStringLiteral("s3cret"));
    ASSERT_TRUE(eventually([&] { return legacyPage() != nullptr; }));
    EXPECT_FALSE(page.errorShown());
}

TEST_F(LegacyImportTest, TheComputerNameIsCheckedInTheDialogAndTriedInUpperCase)
{
    UnifiedImportPage &page = showUnified();
    choose(page, writeFile(QStringLiteral("tied.tlj"), tljFile({.host = QStringLiteral("OFFICE-PC")})));
    TljAskDialog *ask = dialog();
    ASSERT_NE(ask, nullptr);
    // The file carries a check value for the computer name, so the dialog can reject "home" by
    // itself, without opening the file.
    type(ask, QStringLiteral("home"));
    ASSERT_TRUE(eventually([&] { return child<QLabel>(ask, "tlj-ask-error")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(ask, "tlj-ask-error")->text(),
        QStringLiteral("That isn't the computer name this file was saved with."));
    // The 1 is the first opening without secrets, which found that the file needs a computer name.
    // It would be 2 if "home" had been tried on the file.
    EXPECT_EQ(attempts, 1) << "refused before any attempt";
    // Typed in lower case although the file was written for OFFICE-PC; the upper-case form is the
    // one that matches.
    type(ask, QStringLiteral("office-pc"));
    ASSERT_TRUE(eventually([&] { return legacyPage() != nullptr; }));

    // Without a check value the upper-case form is tried first.
    pushed.clear();
    // The page pushed by the first half had to go, or legacyPage would be non-null at once and the
    // last wait would prove nothing. This file has no check value, so the dialog can't judge the
    // name and the opening itself must decide.
    choose(page,
        writeFile(
            QStringLiteral("tied2.tlj"), tljFile({.host = QStringLiteral("OFFICE-PC"), .hostCheck = false})));
    ask = dialog();
    ASSERT_NE(ask, nullptr);
    type(ask, QStringLiteral("office-pc"));
    ASSERT_TRUE(eventually([&] { return legacyPage() != nullptr; }));
}

TEST_F(LegacyImportTest, BothSecretsUncheckedAreAskedAgainThenWithTheStillCantText)
{
    UnifiedImportPage &page = showUnified();
    // With neither check value present, no dialog can tell which entry is wrong. The failure shows
    // up after both have been given, and then both are asked for again.
    choose(page,
        writeFile(QStringLiteral("both.tlj"),
            tljFile({.password = QStringLiteral("pw"),
                .host = QStringLiteral("PC"),
                .passwordCheck = false,
                .hostCheck = false,
                .payloadHash = false})));
    // Each round goes from computer name to password and back to computer name. The name dialog
    // shows no error at the start of either round; the third one, reached after the second
    // failure, carries the text checked below the loop.
    for (int round = 0; round < 2; ++round) {
        TljAskDialog *host = dialog();
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->objectName(), QStringLiteral("tlj-ask-host"));
        EXPECT_FALSE(child<QLabel>(host, "tlj-ask-error")->isVisible()) << round;
        type(host, QStringLiteral("other"));
        // The object name is compared because a visible dialog isn't enough: the previous one may
        // still be on screen when the search starts.
        ASSERT_TRUE(eventually(
            [&] { return dialog() && dialog()->objectName() == QStringLiteral("tlj-ask-password"); }));
        type(dialog(), QStringLiteral("wrong"));
        ASSERT_TRUE(
            eventually([&] { return dialog() && dialog()->objectName() == QStringLiteral("tlj-ask-host"); }));
    }
    EXPECT_EQ(child<QLabel>(dialog(), "tlj-ask-error")->text(),
        QStringLiteral("Atelio still can't open this file. Check what you entered; if it is right, the file "
                       "may be damaged, and you can export it from Tillora Vintra as JSON instead."));
    // Cancelling ends the route with no error and not busy.
    QTest::mouseClick(child<QPushButton>(dialog(), "cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !page.busy(); }));
    EXPECT_FALSE(page.errorShown());
}

TEST_F(LegacyImportTest, TheRouteStopsWithItsSentences)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        QString key;
        QString sentence;
    };
    const QString notRecognised
        = QStringLiteral("This file isn't a recognized Tillora Vintra data file, or it's damaged.");
    // Cutting 600 bytes off the end leaves the start of the file in place, so it is taken for a
    // data file and then found to be damaged.
    QByteArray truncated = tljFile();
    truncated.chop(600);
    // An empty key leads to the advice to export as JSON. An unknown type and a file with 20 parts
    // share one sentence about the version. The last case holds 17,000 real bytes but declares
    // 16,777,217, one more than 16 × 1,048,576, so it is the declared length that gets it refused.
    const Case cases[] = {
        {"no key text", tljFile(), QString(),
            QStringLiteral("This data file can't be opened here yet. In the older program, export your data "
                           "as a JSON file and import that file instead.")},
        {"damaged", truncated, testing::kTestKey.text, notRecognised},
        {"other type", tljFile({.type = 3}), testing::kTestKey.text,
            QStringLiteral("This file was saved by a version of Tillora Vintra that Atelio can't read.")},
        {"too old", tljFile({}, 20), testing::kTestKey.text,
            QStringLiteral("This file was saved by a version of Tillora Vintra that Atelio can't read.")},
        {"store too large",
            testing::writeTlj(QByteArray(17'000, 'x'), {.compress = false, .plainLength = 16'777'217u}),
            testing::kTestKey.text,
            QStringLiteral("This file is too large for Atelio to open directly. Export it from Tillora "
                           "Vintra as JSON and import that file instead.")},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so the check at the end of the loop speaks for this file alone.
        pushed.clear();
        UnifiedImportPage &page = showUnified(c.key);
        choose(page, writeFile(QStringLiteral("case.tlj"), c.bytes));
        ASSERT_TRUE(eventually([&] { return page.errorShown(); })) << c.what;
        EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(), c.sentence) << c.what;
        EXPECT_FALSE(page.busy()) << c.what;
        EXPECT_TRUE(pushed.empty()) << c.what;
    }
    // A document with accounts stops before the file is parsed.
    attempts = 0;
    onDocument([](db::AppDatabase &d) {
        return db::AccountStore(d).addAccount(Decimal(), QStringLiteral("Mine"), {});
    });
    UnifiedImportPage &page = showUnified();
    choose(page, writeFile(QStringLiteral("full.tlj"), tljFile()));
    ASSERT_TRUE(eventually([&] { return page.errorShown(); }));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("This document already has accounts. Import creates a fresh document — open or create "
                       "an empty one first."));
    EXPECT_EQ(attempts, 0);
}

TEST_F(LegacyImportTest, ExportsGoToThePageAndOthersAreRefused)
{
    UnifiedImportPage &page = showUnified();
    // An array is no export, so the route stops on the unified page and pushes nothing.
    choose(page, writeFile(QStringLiteral("list.json"), "[1]"));
    ASSERT_TRUE(eventually([&] { return page.errorShown(); }));
    EXPECT_EQ(child<QLabel>(page, "importErrorLine")->text(),
        QStringLiteral("This file isn't a recognized Tillora export. Choose a full-database export (JSON or "
                       "native XML)."));
    EXPECT_TRUE(pushed.empty());
    // The same page takes a second file after the error, so a refusal doesn't end its use.
    choose(page, writeFile(QStringLiteral("export.json"), kExport));
    ASSERT_TRUE(eventually([&] { return legacyPage() != nullptr; }));
    // The page is given the bare file name, not the whole path that was chosen.
    EXPECT_EQ(legacyPage()->state().fileName, QStringLiteral("export.json"));
}

TEST(TljOpenFlow, TooLongFilesAndReportLines)
{
    QTemporaryDir dir;
    // The two sizes sit on either side of the limit: 17,319,936 bytes is still accepted, and one
    // byte more is too long.
    const struct {
        const char *name;
        qint64 size;
        bool tooLong;
    } files[] = {{"big.tlj", 17'319'937, true}, {"edge.tlj", 17'319'936, false}};
    for (const auto &c : files) {
        QFile file(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("TLJFILE\x1A", 8);
        // Growing the file after its eight opening bytes gives it the wanted length without
        // building a buffer of over 17 MB.
        file.resize(c.size);
        // Closed before the check, so the size is read from a finished file.
        file.close();
        EXPECT_EQ(isTooLongForTlj(file.fileName()), c.tooLong) << c.name;
    }
    // A file that can't be found isn't called too long; that answer is kept for files whose size
    // is known.
    EXPECT_FALSE(isTooLongForTlj(dir.filePath(QStringLiteral("missing"))));

    QWidget over;
    TljRead read;
    // The sentence names the last part that was read, 39, and not part 40, where reading stopped.
    read.report.entriesRead = 39;
    read.report.endedAt = 40;
    EXPECT_EQ(tljReportLines(&over, read),
        (QStringList {"This file ends early (after part 39 of 55). What came before was imported."}));
    // An end this late adds no line, even though the file still stops before part 55. The point
    // where the report falls silent lies somewhere after 39 parts read and no later than 49.
    read.report.entriesRead = 49;
    read.report.endedAt = 50;
    EXPECT_TRUE(tljReportLines(&over, read).isEmpty());
}

} // namespace
} // namespace tl::ui
