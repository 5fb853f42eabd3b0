/*
 * Turns a file the person picks into transactions in local accounts. pickFile reads the bytes and
 * chooses a route from their content and the file's name: a handler in m_services.routes, a
 * statement page of its own, or the matching view shown on this page. routeOfx and routeQif both
 * reduce their file to a list of OfxAccountMatch, so one MatchAccountsView serves both; a QIF file
 * also needs readQifWith after the view is made. There each account gets a drop-down and a
 * preview, and runAll writes them all as one cancellable job whose summed reports end in
 * showResult. The coroutines that wait keep a life guard and test it before touching their widget
 * again, since it may be closed meanwhile.
 */
#include "tl_ui_import/import_pages.h"

#include "import_page_parts.h"

#include "tl_core/async/job.h"
#include "tl_core/swallowed.h"
#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_models/bankfeed_import/format_detection.h"
#include "tl_models/legacy_import/legacy_text.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcImport, "UnifiedImportPage")

QLabel *text(const QString &words, const char *style, QWidget *parent, const char *tone = nullptr)
{
    return importCaption(words, style, parent, tone);
}

// Returns the card as a plain QFrame and hands its label out through words, so the caller can give
// that label an object name.
QFrame *errorCard(QWidget *parent, QLabel *&words)
{
    auto *card = new ImportErrorCard(parent);
    words = card->words();
    return card;
}

// The cast is unchecked, so card must be one that errorCard made. An absent error is passed on as
// it is; a run starts with one.
void showError(QFrame *card, QLabel *, const std::optional<QString> &error)
{
    static_cast<ImportErrorCard *>(card)->setError(error);
}

// Sum of the reports of one import. Accounts counts the calls to add, so two reports with 3 and 4
// added lines give 7 added over 2 accounts.
struct ImportTotals {
    BankFeedImportReport report;
    int accounts = 0;

    void add(const BankFeedImportReport &one)
    {
        report.added += one.added;
        report.duplicates += one.duplicates;
        report.markedImported += one.markedImported;
        report.warnings << one.warnings;
        ++accounts;
    }
};

// Every statement into its account, a new one where none was chosen, all
// in one transaction: Cancel or a failure leaves nothing of any. A function
// of its own: the job keeps its arguments in its frame.
QCoro::Task<ImportTotals> importStatements(std::shared_ptr<StatementImports> imports,
    std::function<QCoro::Task<void>()> snapshot, QList<OfxAccountMatch> matches,
    QList<std::optional<std::int64_t>> choice, QStringList names, JobControl &control)
{
    // Each awaited task is named first: the compiler mishandles temporaries in an await.
    if (snapshot) {
        // The backup is awaited to its end before anything is written. If it throws, the exception
        // leaves this coroutine before runStatements is reached. An empty function means no backup
        // is taken.
        auto backup = snapshot();
        co_await backup;
    }
    QList<StatementInto> statements;
    // The lists matches, choice and names run in parallel: index i means the same account in each,
    // so they must be equally long. A choice without a value asks for a new account, for which
    // name, number and type are filled in as well.
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const OfxStatement &statement = matches[i].statement;
        statements.append({.target = {.accountId = choice[i],
                               .name = names[i],
                               .number = statement.accountId,
                               .type = accountTypeFromOfx(statement.accountType, statement.isCreditCard)},
            .lines = statement.transactions});
    }
    // The control goes along with the writing, so a cancel can reach it while it runs.
    auto writing = imports->runStatements(std::move(statements), &control);
    ImportTotals totals;
    for (const BankFeedImportReport &report : co_await writing)
        totals.add(report);
    co_return totals;
}

// The accounts of a QIF file into the accounts chosen for them, new ones
// made first, so that each transfer finds its other account whichever comes
// first; all in one transaction, as above.
QCoro::Task<ImportTotals> importQifAccounts(std::shared_ptr<StatementImports> imports,
    std::function<QCoro::Task<void>()> snapshot, QList<QifAccount> accounts, QStringList names,
    QList<std::optional<std::int64_t>> choice, JobControl &control)
{
    // As for statements, the backup has to be finished before the first write, and a failed backup
    // ends the import here.
    if (snapshot) {
        auto backup = snapshot();
        co_await backup;
    }
    QList<std::pair<QString, ImportTarget>> targets;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The account is looked up by name, not by index, because names holds only the accounts
        // that have one. With accounts "" and "Cash", names is just "Cash": i is 0 while the
        // account sits at 1. The comparison is exact, and of two accounts with the same name the
        // first gives the type.
        const auto account = std::find_if(
            accounts.cbegin(), accounts.cend(), [&](const QifAccount &a) { return a.name == names[i]; });
        targets.append({names[i],
            {.accountId = choice[i],
                .name = names[i],
                .number = {},
                .type = account == accounts.cend() ? std::nullopt : accountTypeFromQif(account->type)}});
    }
    // The accounts are moved away here, so the look-up of their types above has to come first.
    auto writing
        = imports->runQifAccounts(withTransfersLinked(std::move(accounts)), std::move(targets), &control);
    ImportTotals totals;
    for (const BankFeedImportReport &report : co_await writing)
        totals.add(report);
    co_return totals;
}

} // namespace

// Surrounding blanks and letter case do not count: " CCard " gives credit. A type not listed here
// gives no value, which importQifAccounts passes on as a target without a type.
std::optional<AccountType> accountTypeFromQif(const QString &type)
{
    const QString lower = type.trimmed().toLower();
    if (lower == QLatin1String("bank"))
        return AccountType::checking;
    if (lower == QLatin1String("ccard"))
        return AccountType::credit;
    if (lower == QLatin1String("cash"))
        return AccountType::cash;
    return std::nullopt;
}

// The credit card flag outranks the written type, so a statement with the flag and "CHECKING"
// still becomes credit. Letter case is ignored, but blanks are not trimmed as they are for QIF;
// unlisted types give no value.
std::optional<AccountType> accountTypeFromOfx(const QString &accountType, bool creditCard)
{
    if (creditCard)
        return AccountType::credit;
    const QString upper = accountType.toUpper();
    if (upper == QLatin1String("CHECKING"))
        return AccountType::checking;
    if (upper == QLatin1String("SAVINGS") || upper == QLatin1String("MONEYMRKT")
        || upper == QLatin1String("CD"))
        return AccountType::savings;
    if (upper == QLatin1String("CREDITLINE"))
        return AccountType::credit;
    return std::nullopt;
}

// Type "CHECKING" with id "123" gives "checking 123"; without a type the id stands alone. An empty
// id is replaced by a numbered name, for which runAll passes the position counted from 1.
QString ofxAccountName(const AppLocalizations &texts, const OfxStatement &statement, int position)
{
    const QString name
        = statement.accountId.isEmpty() ? texts.importImportedAccountName(position) : statement.accountId;
    return statement.accountType.isEmpty() ? name : statement.accountType.toLower() + QLatin1Char(' ') + name;
}

// Builds one card and one preview panel for each match. m_choice, m_boxes, m_previews and
// m_previewNumbers each grow by one entry per round, so an index into m_matches fits them all.
// They have to be filled before the accounts are bound and the previews started at the end, since
// fillChoices and previewStatement index into them.
MatchAccountsView::MatchAccountsView(
    ImportServices services, QList<OfxAccountMatch> matches, std::function<void()> onDone, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_matches(std::move(matches))
    , m_onDone(std::move(onDone))
{
    const AppLocalizations &texts = l10n(parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_choosing = new QWidget(this);
    auto *choosing = new QVBoxLayout(m_choosing);
    choosing->setContentsMargins(0, 0, 0, 0);
    choosing->setSpacing(12);
    choosing->addWidget(text(texts.importMatchHeading(), "headlineSmall", m_choosing));
    choosing->addWidget(text(texts.importMatchIntro(m_matches.size()), "bodyMedium", m_choosing, "variant"));
    m_notesLine = text({}, "bodyMedium", m_choosing, "error");
    m_notesLine->setObjectName(QStringLiteral("matchNotes"));
    m_notesLine->hide();
    choosing->addWidget(m_notesLine);
    for (qsizetype i = 0; i < m_matches.size(); ++i) {
        const OfxStatement &statement = m_matches[i].statement;
        // The account found by the matching is the starting choice; no value stands for a new
        // account.
        m_choice << m_matches[i].localAccountId;
        auto *card = new QFrame(m_choosing);
        card->setProperty("card", true);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        // A statement without an id is labelled by its place in the list, counted from 1, and then
        // without its type.
        const QString id = statement.accountId.isEmpty() ? QString::number(i + 1) : statement.accountId;
        const QString name = statement.accountId.isEmpty() || statement.accountType.isEmpty()
            ? texts.importMatchAccount(id)
            : texts.importMatchAccountTyped(id, statement.accountType);
        row->addWidget(text(name, "bodyMedium", card), 1);
        auto *box = new QComboBox(card);
        box->setAccessibleName(name);
        box->setMinimumWidth(200);
        row->addWidget(box);
        // Qt emits activated when the person picks an entry, not when code sets the index, so
        // refilling the boxes in fillChoices starts no previews. The index i is captured by value,
        // as the handler outlives the loop.
        connect(box, &QComboBox::activated, this, [this, i, box](int index) {
            const QVariant id = box->itemData(index);
            // The entry for a new account carries no data, so its variant is invalid and becomes
            // an empty choice.
            const std::optional<std::int64_t> chosen
                = id.isValid() ? std::optional<std::int64_t>(id.toLongLong()) : std::nullopt;
            // Picking the entry that is already chosen would only repeat the same preview.
            if (chosen == m_choice[i])
                return;
            m_choice[i] = chosen;
            design::run(this, previewStatement(i));
        });
        m_boxes << box;
        choosing->addWidget(card);
        auto *preview = new PreviewPanel(m_choosing);
        preview->setObjectName(QStringLiteral("statementPreview"));
        m_previews << preview;
        // previewStatement counts up before it starts, so the first preview has number 1.
        m_previewNumbers << 0;
        choosing->addWidget(preview);
    }
    // The answer goes into m_qifOptions, with which runAll parses the QIF text again. Import
    // becomes available with the answer, unless a run is still going on.
    m_question = new DateOrderQuestion(
        [this](QifDateFormat order) {
            m_qifOptions.dateFormat = order;
            m_question->hide();
            m_import->setEnabled(!m_busy);
            m_import->setFocus(Qt::OtherFocusReason);
        },
        m_choosing);
    m_question->setObjectName(QStringLiteral("dateOrderQuestion"));
    m_question->hide();
    choosing->addWidget(m_question);
    m_import = new QPushButton(texts.importImport(), m_choosing);
    m_import->setObjectName(QStringLiteral("importButton"));
    m_import->setProperty("buttonStyle", QStringLiteral("filled"));
    m_import->setIcon(design::icon(design::IconName::check, QColor::fromRgba(scheme.onPrimary)));
    m_import->setAutoDefault(false);
    connect(m_import, &QPushButton::clicked, this, [this] { design::run(this, runAll()); });
    choosing->addWidget(m_import, 0, Qt::AlignLeft);
    m_progress = new design::JobProgressLine(m_choosing);
    m_progress->setObjectName(QStringLiteral("matchProgressLine"));
    choosing->addWidget(m_progress);
    m_error = errorCard(m_choosing, m_errorText);
    m_errorText->setObjectName(QStringLiteral("matchErrorLine"));
    choosing->addWidget(m_error);
    column->addWidget(m_choosing);
    // The drop-downs follow the accounts as they change.
    design::bind(m_choosing, m_services.imports->accounts(),
        [this](const QList<ImportAccount> &accounts) { fillChoices(accounts); });
    // Each call starts a job of its own, so the previews do not wait for one another.
    for (qsizetype i = 0; i < m_matches.size(); ++i)
        design::run(this, previewStatement(i));
}

// The notes are kept as well as shown, because showResult lists them again once the choosing part
// is hidden.
void MatchAccountsView::setNotes(QStringList notes)
{
    m_notes = std::move(notes);
    m_notesLine->setText(m_notes.join(QLatin1Char(' ')));
    m_notesLine->setVisible(!m_notes.isEmpty());
}

QCoro::Task<void> MatchAccountsView::previewStatement(qsizetype i)
{
    // The view can be destroyed while the preview is computed; after the wait, self tells whether
    // it is still there.
    const auto self = m_life.guard(this);
    // Each start takes the next number for its row. If the choice changes while preview 1 is
    // running, preview 2 raises the counter to 2, and the answer to 1 finds a different number and
    // is dropped, even if it comes in last.
    const int number = ++m_previewNumbers[i];
    const NumberMarks marks = m_services.marks ? m_services.marks->value() : NumberMarks {};
    m_previews[i]->show(true, std::nullopt, std::nullopt, marks);
    using Preview = BankFeedPreviewResult;
    // The job captures its own copies of the account and the lines and not the view, so it can go
    // on after a new choice or after the view is closed.
    const Job<Preview> job = Job<Preview>::start(
        [imports = m_services.imports, account = m_choice[i], lines = m_matches[i].statement.transactions](
            JobControl &) { return imports->previewInfos(account, lines); });
    // The progress line leaves a failure alone, because the panel itself shows it below.
    m_previews[i]->progressLine()->follow(job, {.reportFailure = false});
    auto ending = job.result();
    const auto result = co_await ending;
    // Gone, or the choice changed again: only the latest answer shows.
    if (!self || m_previewNumbers[i] != number)
        co_return;
    if (!result) {
        qCInfo(lcImport).noquote() << QStringLiteral("preview failed: ") + describeException(result.error());
        m_previews[i]->show(false, l10n(this).importPreviewFailed(), std::nullopt, marks);
        co_return;
    }
    m_previews[i]->show(false, std::nullopt, *result, marks);
}

// Having m_qifText set is what sends runAll down the QIF path. With an open date question Import
// stays disabled until it is answered; without one, the given options hold and Import is available
// at once.
void MatchAccountsView::readQifWith(QString text, QifOptions options, std::optional<AmbiguousDate> question)
{
    m_qifText = std::move(text);
    m_qifOptions = options;
    m_question->setVisible(question.has_value());
    if (question)
        m_question->ask(*question, question->text);
    m_import->setEnabled(!question && !m_busy);
}

void MatchAccountsView::fillChoices(const QList<ImportAccount> &accounts)
{
    const AppLocalizations &texts = l10n(this);
    for (qsizetype i = 0; i < m_boxes.size(); ++i) {
        QComboBox *box = m_boxes[i];
        // Clearing and refilling moves the current index; with signals blocked, nobody listening
        // to the box hears of these steps.
        const QSignalBlocker block(box);
        box->clear();
        // This entry comes first and has no data, while each account below carries its id. The
        // handler of the box tells a new account from an existing one by that.
        box->addItem(texts.importCreateNewAccount());
        for (const ImportAccount &account : accounts)
            box->addItem(account.name, QVariant::fromValue<qlonglong>(account.id));
        const int at = m_choice[i] ? box->findData(QVariant::fromValue<qlonglong>(*m_choice[i])) : 0;
        box->setCurrentIndex(std::max(at, 0));
    }
}

// Runs the whole import as one job and then shows its outcome. A cancelled or failed run leaves
// the choosing part in place with Import enabled, so the person can try again; a successful one
// replaces it with the result.
QCoro::Task<void> MatchAccountsView::runAll()
{
    // A second start while a run is under way would import the same lines twice over, so it ends
    // here.
    if (m_busy)
        co_return;
    const auto self = m_life.guard(this);
    m_busy = true;
    m_import->setEnabled(false);
    showError(m_error, m_errorText, std::nullopt);
    QStringList names;
    // A QIF account keeps its bare name, held in accountId, because importQifAccounts finds the
    // account by exactly that text. An OFX statement gets a readable name made from its type and
    // id.
    for (qsizetype i = 0; i < m_matches.size(); ++i)
        names << (m_qifText ? m_matches[i].statement.accountId
                            : ofxAccountName(l10n(this), m_matches[i].statement, int(i + 1)));
    // The lambda captures by reference, which holds because it is called right below and not kept.
    // It lets both kinds of import yield the same job type, so what follows need not tell them
    // apart.
    const auto start = [&]() {
        if (!m_qifText)
            return Job<ImportTotals>::start(
                [imports = m_services.imports, snapshot = m_services.snapshotBeforeImport,
                    matches = m_matches, choice = m_choice, names](JobControl &control) {
                    // The coroutine takes these by value and so has copies in its own frame.
                    // References into this lambda's captures would depend on how long the lambda
                    // lives.
                    return importStatements(imports, snapshot, matches, choice, names, control);
                });
        // Read again with the order the person may have chosen since.
        QList<QifAccount> accounts = parseQifAccounts(
            *m_qifText, [](const QString &) {}, m_qifOptions);
        return Job<ImportTotals>::start(
            [imports = m_services.imports, snapshot = m_services.snapshotBeforeImport, accounts,
                choice = m_choice, names](JobControl &control) {
                return importQifAccounts(imports, snapshot, accounts, names, choice, control);
            });
    };
    const Job<ImportTotals> job = start();
    // Failures are not reported by the line, since this method shows them on the error card and
    // treats a cancel as no error.
    m_progress->follow(job, {.cancellable = true, .reportFailure = false});
    auto ending = job.result();
    const auto result = co_await ending;
    // With the view gone there is no button to enable and nowhere to show a result, so no member
    // may be touched from here on.
    if (!self)
        co_return;
    // The busy state is cleared before the outcome is looked at, so that each way out below leaves
    // the view usable.
    m_busy = false;
    m_import->setEnabled(true);
    if (!result) {
        // A cancelled import wrote nothing: the view is as it was before.
        if (!isCancellation(result.error())) {
            qCWarning(lcImport).noquote()
                << QStringLiteral("import failed: ") + describeException(result.error());
            showError(m_error, m_errorText, l10n(this).importRunFailed());
        }
        co_return;
    }
    showResult(result->report, result->accounts);
    // The import is already written and shown by now, so an error here is only logged and does not
    // turn it into a failed one. No member is used after this wait, which is why self is not
    // tested again.
    if (m_services.refreshDoctorNotice) {
        try {
            auto refreshing = m_services.refreshDoctorNotice();
            co_await refreshing;
        } catch (...) {
            logSwallowed(lcImport(), "refreshing the doctor's notice");
        }
    }
}

// The choosing part is hidden and not deleted, and the result goes into the same outer layout. The
// accounts argument is the number of reports summed, as counted by ImportTotals.
void MatchAccountsView::showResult(const BankFeedImportReport &totals, int accounts)
{
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    m_choosing->hide();
    m_result = new QWidget(this);
    auto *column = new QVBoxLayout(m_result);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *heading = new QHBoxLayout;
    auto *check = new QLabel(m_result);
    check->setPixmap(
        design::icon(design::IconName::checkCircle, QColor::fromRgba(scheme.primary)).pixmap(28, 28));
    heading->addWidget(check);
    heading->addWidget(text(texts.importComplete(), "headlineSmall", m_result), 1);
    column->addLayout(heading);
    column->addWidget(
        text(texts.importMatchResult(totals.added, accounts, totals.duplicates), "bodyMedium", m_result));
    // The line that showed these notes was hidden together with the choosing part.
    for (const QString &note : m_notes)
        column->addWidget(text(note, "bodyMedium", m_result, "error"));
    if (!totals.warnings.isEmpty()) {
        column->addWidget(text(texts.importWarningsHeading(), "labelLarge", m_result));
        for (const QString &warning : totals.warnings)
            column->addWidget(text(texts.importBullet(warning), "bodySmall", m_result));
    }
    m_done = new QPushButton(texts.importDone(), m_result);
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_done->setAutoDefault(false);
    // The callback given by showMatches takes this view down from within its own button's click,
    // so nothing may follow the call here.
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    column->addWidget(m_done, 0, Qt::AlignLeft);
    layout()->addWidget(m_result);
    m_done->setFocus(Qt::OtherFocusReason);
}

UnifiedImportPage::UnifiedImportPage(ImportServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    const AppLocalizations &texts = l10n(parent);
    setWindowTitle(texts.importTitle());
    m_column = importColumn(this);
    m_pick = new QWidget(this);
    auto *pick = new QVBoxLayout(m_pick);
    pick->setContentsMargins(0, 0, 0, 0);
    pick->setSpacing(12);
    pick->addWidget(text(texts.importHeading(), "headlineSmall", m_pick));
    // Either of the two routes is enough for the wording that speaks of more than statements.
    const bool legacy = m_services.routes.tlj || m_services.routes.legacy;
    pick->addWidget(
        text(legacy ? texts.importIntro() : texts.importIntroStatements(), "bodyMedium", m_pick, "variant"));
    m_choose = new QPushButton(texts.importChooseFile(), m_pick);
    m_choose->setObjectName(QStringLiteral("chooseFileButton"));
    m_choose->setProperty("buttonStyle", QStringLiteral("filled"));
    m_choose->setIcon(
        design::icon(design::IconName::folder, QColor::fromRgba(design::schemeOf(parent).onPrimary)));
    m_choose->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, [this] { design::run(this, pickFile()); });
    pick->addWidget(m_choose, 0, Qt::AlignLeft);
    m_progress = new design::JobProgressLine(m_pick);
    m_progress->setObjectName(QStringLiteral("progressLine"));
    pick->addWidget(m_progress);
    m_error = errorCard(m_pick, m_errorText);
    m_errorText->setObjectName(QStringLiteral("importErrorLine"));
    pick->addWidget(m_error);
    m_column->addWidget(m_pick);
    // The stretch keeps the content at the top. The match view is later inserted at index 1 and so
    // ahead of it.
    m_column->addStretch(1);
    // The accounts are read while the page is open, so an OFX download is
    // matched against them as soon as it is chosen. An invisible probe
    // carries the binding: no loading cover stands over the page.
    auto *probe = new QWidget(this);
    probe->setFixedSize(0, 0);
    probe->hide();
    // The callback has nothing to do: the binding is there so that accounts().item() can have a
    // value when routeOfx and routeQif read it.
    design::bind(probe, m_services.imports->accounts(), [](const QList<ImportAccount> &) {});
}

UnifiedImportPage::~UnifiedImportPage() = default;

// Repeated calls with true keep the first ImportBusy, and false drops it. The flag also makes
// pickFile return at once, so no second file can be chosen meanwhile.
void UnifiedImportPage::setBusy(bool busy)
{
    m_busy = busy;
    m_choose->setEnabled(!busy);
    if (busy && !m_routeBusy)
        m_routeBusy = std::make_unique<ImportBusy>(m_progress);
    else if (!busy)
        m_routeBusy.reset();
}

// The busy state ends first, so the button is usable again by the time the error is set.
void UnifiedImportPage::stopWith(const std::optional<QString> &error)
{
    setBusy(false);
    setError(error);
}

// The page is handed over for good: without a function to push it, it is deleted here. The caller
// must therefore pass one made with new and not count on it afterwards.
void UnifiedImportPage::pushPage(QWidget *page)
{
    if (m_services.pushPage)
        m_services.pushPage(page);
    else
        delete page;
}

// Visibility is asked relative to this page, so the answer does not change when the page itself is
// covered or not yet shown. It is false while m_pick is hidden, since the card lies inside it.
bool UnifiedImportPage::errorShown() const
{
    return m_error->isVisibleTo(this);
}

void UnifiedImportPage::setError(const std::optional<QString> &error)
{
    showError(m_error, m_errorText, error);
}

// The extensions offered follow the routes present. Without either route only the statement types
// are listed; with tlj alone, "tlj" stands before them; the legacy route adds "json" and "xml".
FileTypeGroup UnifiedImportPage::pickerGroup() const
{
    const AppLocalizations &texts = l10n(this);
    const QStringList statements {QStringLiteral("qif"), QStringLiteral("ofx"), QStringLiteral("qfx"),
        QStringLiteral("ofc"), QStringLiteral("sgml"), QStringLiteral("csv")};
    if (!m_services.routes.tlj && !m_services.routes.legacy)
        return pickerTypeGroup(
            {.label = texts.importStatementPickerGroup(), .extensions = statements, .uniformTypes = {}});
    QStringList extensions;
    if (m_services.routes.tlj)
        extensions << QStringLiteral("tlj");
    if (m_services.routes.legacy)
        extensions << QStringLiteral("json") << QStringLiteral("xml");
    return pickerTypeGroup({.label = texts.importPickerGroup(),
        .extensions = extensions + statements,
        .uniformTypes = {QStringLiteral("public.json"), QStringLiteral("public.xml"),
            QStringLiteral("public.comma-separated-values-text"), QStringLiteral("public.data")}});
}

// Leads from the button to a route. Every way out goes through finish or ends the busy line
// itself, and finish comes before a route is called, so that the route finds the page idle and can
// set its own busy state or error.
QCoro::Task<void> UnifiedImportPage::pickFile()
{
    if (m_busy)
        co_return;
    const auto self = m_life.guard(this);
    m_busy = true;
    m_choose->setEnabled(false);
    setError(std::nullopt);
    // A new pick starts over: a match view still present is discarded, and the picking part with
    // its progress line is shown again.
    if (m_match) {
        m_match->hide();
        m_match->deleteLater();
        m_match = nullptr;
        m_pick->show();
    }
    // Busy while the file is chosen and read: one job, one line.
    auto busy = std::make_shared<ImportBusy>(m_progress);
    // The lambda shares ownership of the busy line and so can end it even when the page is gone;
    // only after that does it test self and touch the page.
    const auto finish = [self, busy](const std::optional<QString> &error) {
        busy->end();
        if (!self)
            return;
        self->m_busy = false;
        self->m_choose->setEnabled(true);
        self->setError(error);
    };
    const AppLocalizations &texts = l10n(this);
    QString path, name, extension;
    QByteArray bytes;
    try {
        // Thrown so that it lands in the catch below, where a missing dialog and an unreadable
        // file end with the same message.
        if (!m_services.files)
            throw std::runtime_error("no file dialog");
        auto choosing = m_services.files->chooseFile(this, pickerGroup());
        const std::optional<QString> chosen = co_await choosing;
        // The page was closed while the dialog was open: the busy line is ended, and nothing of
        // the page is used.
        if (!self) {
            busy->end();
            co_return;
        }
        // Closing the dialog without a choice is no error, so the page just becomes idle again.
        if (!chosen)
            co_return finish(std::nullopt);
        path = *chosen;
        // Asked with the path alone, before readAll, so that a file over the limit is not loaded
        // into memory first.
        if (m_services.routes.tooLongForTlj && m_services.routes.tooLongForTlj(path))
            co_return finish(texts.importTooLargeForTlj());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the chosen file cannot be read");
        bytes = file.readAll();
    } catch (...) {
        logSwallowed(lcImport(), "choosing a file to import");
        co_return finish(texts.importCouldNotOpenFile());
    }
    name = lastPathSegment(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only what follows the last dot counts, in lower case: "my.bank.OFX" gives "ofx". A name
    // without a dot gives an empty extension.
    extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    const LegacyRoutes &routes = m_services.routes;
    // The bytes decide here and not the name, so such a file is recognised whatever its extension.
    // This has to come before decoding, as the route takes the raw bytes.
    if (routes.tlj && routes.looksLikeTlj && routes.looksLikeTlj(bytes)) {
        finish(std::nullopt);
        auto routing = routes.tlj(QPointer<UnifiedImportPage>(self.get()), bytes, name);
        co_await routing;
        co_return;
    }
    // Named tlj but not recognised by its content: it is refused here and not tried as a
    // statement.
    if (routes.tlj && extension == QLatin1String("tlj"))
        co_return finish(texts.importNotTlj());
    const QString decoded = decodeLegacyText(bytes);
    // What the file begins with decides before its name: an OFX download
    // saved as .xml is no export of the older product.
    const SniffedContent sniffed = sniffContent(decoded);
    const bool legacyByName = sniffed == SniffedContent::unknown
        && (extension == QLatin1String("json") || extension == QLatin1String("xml"));
    // Without a legacy route such a file goes on to the statement formats below.
    if (routes.legacy && (sniffed == SniffedContent::legacyXml || legacyByName)) {
        finish(std::nullopt);
        auto routing = routes.legacy(QPointer<UnifiedImportPage>(self.get()), decoded, name);
        co_await routing;
        co_return;
    }
    const BankFeedFormat format = statementFormatOf(name, decoded);
    const bool legacy = routes.tlj || routes.legacy;
    switch (format) {
    case BankFeedFormat::unknown:
        co_return finish(
            legacy ? texts.importUnknownFileType(extension) : texts.importUnknownStatementType(extension));
    case BankFeedFormat::ofx: {
        finish(std::nullopt);
        auto routing = routeOfx(decoded, name);
        co_await routing;
        co_return;
    }
    case BankFeedFormat::qif:
        finish(std::nullopt);
        // False means that no account in the file has a name, so there is nothing to match and the
        // file is opened as a single statement.
        if (!routeQif(decoded))
            openStatementPage(name, decoded, format);
        co_return;
    case BankFeedFormat::csv:
        finish(std::nullopt);
        openStatementPage(name, decoded, format);
        co_return;
    }
}

// Text and name are taken by value, so the coroutine's frame holds them whatever becomes of the
// caller's strings.
QCoro::Task<void> UnifiedImportPage::routeOfx(QString text, QString name)
{
    OfxParseResult parsed;
    try {
        parsed = parseOfx(text);
    } catch (...) {
        logSwallowed(lcImport(), "reading an OFX file");
        setError(l10n(this).importNotOfx());
        co_return;
    }
    // A statement without lines makes no account; a file with none at all
    // says what it holds instead.
    QList<OfxStatement> statements;
    std::copy_if(parsed.statements.begin(), parsed.statements.end(), std::back_inserter(statements),
        [](const OfxStatement &s) { return !s.transactions.isEmpty(); });
    // The notes are needed on both ways out: as the error when no statement has lines, and above
    // the matches otherwise.
    QStringList notes;
    for (const Message &note : parsed.notes())
        notes << l10n(this).render(note);
    if (statements.isEmpty()) {
        setError(notes.join(QLatin1Char(' ')));
        co_return;
    }
    // Matching needs something to tell accounts apart. Two statements, or one with an id, go to
    // the match view; a single statement without an id opens a statement page, which gets the text
    // and not the parsed result.
    const bool named = statements.size() >= 2
        || std::any_of(statements.begin(), statements.end(),
            [](const OfxStatement &s) { return !s.accountId.isEmpty(); });
    if (!named) {
        openStatementPage(name, text, BankFeedFormat::ofx);
        co_return;
    }
    QList<LocalAccountRef> accounts;
    // If the accounts have not been read yet, the matching runs against an empty list.
    if (const auto held = m_services.imports->accounts().item())
        for (const ImportAccount &account : *held)
            accounts.push_back({account.id, account.number});
    showMatches(matchOfxAccounts(statements, accounts), notes);
}

// Returns false without having changed the page when no account in the file has a name; the caller
// then opens a statement page. Otherwise it shows the matches and sets up the view for QIF.
bool UnifiedImportPage::routeQif(const QString &text)
{
    // The options the file tells, else the locale's; the names and counts
    // shown here do not depend on them, and an open date order is asked.
    const QifOptions fallback = localeQifOptions(m_services.locale ? m_services.locale() : QLocale::system());
    const std::optional<QifDateFormat> order = detectDateFormat(qifDateSamples(text));
    // The two options are settled separately: the file may reveal its date order while the decimal
    // separator still comes from the locale.
    const QifOptions options {.dateFormat = order.value_or(fallback.dateFormat),
        .decimalSeparator
        = detectDecimalSeparator(qifAmountSamples(text)).value_or(fallback.decimalSeparator)};
    const QList<QifAccount> accounts = parseQifAccounts(
        text, [](const QString &) {}, options);
    if (std::none_of(accounts.begin(), accounts.end(), [](const QifAccount &a) { return !a.name.isEmpty(); }))
        return false;
    QList<ImportAccount> local;
    if (const auto held = m_services.imports->accounts().item())
        local = *held;
    QList<OfxAccountMatch> matches;
    for (const QifAccount &account : accounts) {
        if (account.name.isEmpty())
            continue;
        // The QIF account is put in the shape of an OFX statement so that the same view can show
        // it. Its name takes the place of the id, which is where runAll reads it back.
        OfxAccountMatch match {.statement = {.accountId = account.name,
                                   .accountType = account.type,
                                   .isCreditCard = false,
                                   .transactions = account.lines},
            .localAccountId = std::nullopt};
        // Accounts are matched by name regardless of case, so "cash" finds "Cash". The first hit
        // wins, and without one the choice stays empty, meaning a new account.
        for (const ImportAccount &candidate : local)
            if (candidate.name.compare(account.name, Qt::CaseInsensitive) == 0) {
                match.localAccountId = candidate.id;
                break;
            }
        matches.append(std::move(match));
    }
    showMatches(std::move(matches), {});
    // This has to follow showMatches, which creates m_match. A question is passed only if the file
    // did not reveal its order; if no date is ambiguous either, there is nothing to ask and Import
    // is available at once.
    m_match->readQifWith(text, options, order ? std::nullopt : firstAmbiguousDate(qifDateSamples(text)));
    return true;
}

void UnifiedImportPage::showMatches(QList<OfxAccountMatch> matches, QStringList notes)
{
    m_pick->hide();
    const auto self = m_life.guard(this);
    // The view takes the parent that m_pick has by now, because adding it to the column put m_pick
    // under the widget that holds that layout. The callback carries the guard and not a bare
    // pointer, as it could be called after the page is gone.
    m_match = new MatchAccountsView(
        m_services, std::move(matches),
        [self] {
            if (!self || !self->m_match)
                return;
            // Done is pressed inside the view: it goes once the event loop is back.
            self->m_match->hide();
            self->m_match->deleteLater();
            self->m_match = nullptr;
            self->m_pick->show();
            self->m_choose->setFocus(Qt::OtherFocusReason);
        },
        m_pick->parentWidget());
    m_match->setObjectName(QStringLiteral("matchView"));
    m_match->setNotes(std::move(notes));
    m_column->insertWidget(1, m_match);
    // The button that had the focus was hidden with m_pick, so the keyboard continues at the first
    // drop-down.
    if (!m_match->choiceBoxes().isEmpty())
        m_match->choiceBoxes().front()->setFocus(Qt::OtherFocusReason);
}

void UnifiedImportPage::openStatementPage(const QString &name, const QString &text, BankFeedFormat format)
{
    // Tested before the page is created, so that none is left without anyone to show it.
    if (!m_services.pushPage)
        return;
    m_services.pushPage(new BankFeedImportPage(m_services, name, text, format, parentWidget()));
}

} // namespace tl::ui
