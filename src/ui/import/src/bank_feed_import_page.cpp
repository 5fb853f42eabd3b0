/*
 * Takes one bank statement file into one account: it guesses how the file is to be read, previews
 * the result and runs the import. The page's state sits in m_state; handlers change it and call
 * sync(), which redraws the page from it. File text, from the constructor or pickFile(), goes
 * through guessLayoutFromFile() and then seedOptionsFromFile(), in that order, because the samples
 * for the second are cut with the delimiter and columns set by the first. Changes end in
 * schedulePreview(), which waits briefly before runPreview() starts a job. The longer work runs in
 * coroutines the page may not survive, so after an await members are touched only once the m_life
 * guard shows the page is still there.
 */
#include "tl_ui_import/import_pages.h"

#include "import_page_parts.h"

#include "tl_core/async/job.h"
#include "tl_core/swallowed.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_document/document_database.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_models/bankfeed_import/format_detection.h"
#include "tl_models/legacy_import/legacy_text.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcStatementImport, "BankFeedImportPage")

constexpr auto kPreviewDelay = std::chrono::milliseconds(250);

QLabel *caption(const QString &words, const char *style, QWidget *parent, const char *tone = nullptr)
{
    return importCaption(words, style, parent, tone);
}

// The unknown format falls through to an empty string; sync() asks for the name even then, but
// hides the line that would show it.
QString formatName(BankFeedFormat format)
{
    switch (format) {
    case BankFeedFormat::qif:
        return QStringLiteral("QIF");
    case BankFeedFormat::ofx:
        return QStringLiteral("OFX");
    case BankFeedFormat::csv:
        return QStringLiteral("CSV");
    case BankFeedFormat::unknown:
        break;
    }
    return {};
}

// The import of one statement after the backup. A function of its own: the
// job keeps its arguments in its frame, not in a lambda's captures.
QCoro::Task<BankFeedImportReport> importStatement(std::shared_ptr<StatementImports> imports,
    std::function<QCoro::Task<void>()> snapshot, std::int64_t account, QString text, QChar delimiter,
    CsvColumnMap columns, BankFeedFormat format, QifOptions options, JobControl &control)
{
    // Each awaited task is named first: the compiler mishandles temporaries in an await.
    if (snapshot) {
        auto backup = snapshot();
        co_await backup;
    }
    // A cancel that came during the backup takes effect here, before the import has been started.
    control.stopIfCancelled();
    // The job's control goes along by pointer, so that the import itself can be cancelled too. It
    // stays valid because this coroutine waits for the import to end.
    auto running = imports->run(account, text, delimiter, columns, format, options, &control);
    co_return co_await running;
}

} // namespace

// Builds the widgets once, top to bottom; what they show and whether they are visible is left to
// sync(). A page opened without a file starts with just the account box and the file button in
// use, and pickFile() supplies the rest.
BankFeedImportPage::BankFeedImportPage(ImportServices services, std::optional<QString> fileName,
    std::optional<QString> fileText, BankFeedFormat format, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    const AppLocalizations &texts = l10n(parent);
    setWindowTitle(texts.importStatementTitle());
    m_state.fileName = std::move(fileName);
    m_state.fileText = std::move(fileText);
    m_state.format = format;

    QVBoxLayout *column = importColumn(this, {.maxWidth = 720, .margins = {24, 16, 24, 24}, .spacing = 10});
    QWidget *content = column->parentWidget();

    // The title is the window's, which the shell's title bar shows.
    m_reportSlot = new QVBoxLayout;
    column->addLayout(m_reportSlot);

    column->addWidget(caption(texts.importTargetAccount(), "titleMedium", content));
    m_accounts = new QComboBox(content);
    m_accounts->setObjectName(QStringLiteral("accountBox"));
    m_accounts->setAccessibleName(texts.importTargetAccount());
    m_accounts->setPlaceholderText(texts.importSelectAccount());
    m_accounts->setMinimumHeight(36);
    column->addWidget(m_accounts);
    // The activated signal comes only from the person's own choice, so refilling the box below
    // never lands here. For a CSV file the preview is scheduled at once with the present layout;
    // if the account has a kept layout, takeKeptLayout() puts it in place and schedules the
    // preview again.
    connect(m_accounts, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_accounts->itemData(index);
        if (!id.isValid())
            return;
        m_state.account = id.toLongLong();
        sync();
        schedulePreview();
        if (m_state.format == BankFeedFormat::csv)
            design::run(this, takeKeptLayout());
    });
    // The list is rebuilt whenever the accounts change. Clearing the box loses its selection, so
    // it is set again from m_state.account by id, not by position: an account that moved from row
    // 2 to row 5 stays selected. With no account chosen, or an id no longer listed, the index is
    // -1 and the placeholder shows.
    design::bind(m_accounts, m_services.imports->accounts(), [this](const QList<ImportAccount> &accounts) {
        const QSignalBlocker block(m_accounts);
        m_accounts->clear();
        for (const ImportAccount &account : accounts)
            m_accounts->addItem(account.name, QVariant::fromValue<qlonglong>(account.id));
        m_accounts->setCurrentIndex(
            m_state.account ? m_accounts->findData(QVariant::fromValue<qlonglong>(*m_state.account)) : -1);
    });

    column->addWidget(caption(texts.importStatementFile(), "titleMedium", content));
    auto *fileRow = new QHBoxLayout;
    m_choose = new QPushButton(texts.importChooseFile(), content);
    m_choose->setObjectName(QStringLiteral("chooseFileButton"));
    m_choose->setIcon(
        design::icon(design::IconName::folder, QColor::fromRgba(design::schemeOf(parent).primary)));
    m_choose->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, [this] { design::run(this, pickFile()); });
    fileRow->addWidget(m_choose);
    m_fileName = caption({}, "bodyMedium", content);
    m_fileName->setObjectName(QStringLiteral("fileNameLabel"));
    m_fileName->setWordWrap(false);
    // With the width ignored and no word wrap, a long file name is cut at the space left in the
    // row instead of widening the page. sync() puts the full name in the tooltip.
    m_fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileRow->addWidget(m_fileName, 1);
    column->addLayout(fileRow);
    m_formatLine = caption({}, "bodySmall", content);
    m_formatLine->setObjectName(QStringLiteral("formatLine"));
    column->addWidget(m_formatLine);
    m_errorLine = caption({}, "bodyMedium", content, "error");
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    column->addWidget(m_errorLine);

    // Each handler writes the person's choice to m_state first and then refreshes. Date order,
    // decimal mark and column changes need only a redraw and a new preview; the delimiter and the
    // layout decide which cells hold dates and amounts, so those two go through
    // seedOptionsFromFile() instead.
    m_options = new ImportOptionsPanel({.dateFormat = [this](QifDateFormat f) { chooseDateOrder(f); },
                                           .decimalSeparator =
                                               [this](QifDecimalSeparator s) {
                                                   m_state.decimalSeparator = s;
                                                   m_state.separatorGuessed = false;
                                                   sync();
                                                   schedulePreview();
                                               },
                                           .delimiter =
                                               [this](QChar d) {
                                                   // Sampling again replaces the date order and the
                                                   // decimal mark, including ones the person had set by
                                                   // hand, since they may have been read from other
                                                   // cells.
                                                   m_state.delimiter = d;
                                                   seedOptionsFromFile();
                                               },
                                           .layout =
                                               [this](bool legacy) {
                                                   m_state.legacyLayout = legacy;
                                                   seedOptionsFromFile();
                                               },
                                           .singleSignedAmount =
                                               [this](bool on) {
                                                   m_state.singleSignedAmount = on;
                                                   // The switch replaces the whole custom map with a
                                                   // preset, so single columns set before it are
                                                   // dropped.
                                                   m_state.customColumns = on ? singleAmountColumnPreset()
                                                                              : legacyColumnPreset();
                                                   sync();
                                                   schedulePreview();
                                               },
                                           .columns =
                                               [this](const CsvColumnMap &map) {
                                                   m_state.customColumns = map;
                                                   // Once a column is changed by hand the map is no
                                                   // longer what the header named, so the auto-detected
                                                   // mark goes.
                                                   m_state.columnsGuessed = false;
                                                   sync();
                                                   schedulePreview();
                                               }},
        content);
    m_options->setObjectName(QStringLiteral("options"));
    column->addWidget(m_options);
    m_question = new DateOrderQuestion(
        [this](QifDateFormat order) {
            // The order matters: chooseDateOrder() clears the question, and its sync() hides this
            // card and enables the confirm button if nothing else is open. A button that is still
            // disabled could not take the focus.
            chooseDateOrder(order);
            m_confirm->setFocus(Qt::OtherFocusReason);
        },
        content);
    m_question->setObjectName(QStringLiteral("dateOrderQuestion"));
    column->addWidget(m_question);
    m_preview = new PreviewPanel(content);
    m_preview->setObjectName(QStringLiteral("previewPanel"));
    column->addWidget(m_preview);

    m_progress = new design::JobProgressLine(content);
    m_progress->setObjectName(QStringLiteral("progressLine"));
    column->addWidget(m_progress);
    // A button reads "&" as its access key's mark: this one is meant as it stands.
    m_confirm = new QPushButton(
        QString(texts.importConfirm()).replace(QLatin1Char('&'), QStringLiteral("&&")), content);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("buttonStyle", QStringLiteral("filled"));
    m_confirm->setAutoDefault(false);
    connect(m_confirm, &QPushButton::clicked, this, [this] { design::run(this, runImport()); });
    column->addWidget(m_confirm, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Gives the widgets their first contents; until this call they stand as they were built, with
    // the panels and the question not yet hidden.
    sync();
    // The guesses come after the first frame, and only while the page is still open.
    if (m_state.fileText && m_state.format != BankFeedFormat::unknown)
        QTimer::singleShot(0, this, [this] {
            // The layout comes first: seedOptionsFromFile() samples the cells that this delimiter
            // and these columns point at.
            guessLayoutFromFile();
            seedOptionsFromFile();
        });
}

// Defined here because the header only declares Timer, and destroying the unique_ptr needs the
// complete type. The waiting timer is dropped before the members go, as its callback holds a plain
// pointer to the page.
BankFeedImportPage::~BankFeedImportPage()
{
    m_previewTimer.reset();
}

// The custom columns stay in m_state while the legacy layout is on, so switching to it and back
// brings them up again. Code that reads the file should ask here and not use customColumns
// directly.
CsvColumnMap BankFeedImportPage::effectiveColumns() const
{
    return m_state.legacyLayout ? legacyColumnPreset() : m_state.customColumns;
}

QifOptions BankFeedImportPage::localeOptions() const
{
    return localeQifOptions(m_services.locale ? m_services.locale() : QLocale::system());
}

QifOptions BankFeedImportPage::readingOptions() const
{
    return {.dateFormat = m_state.dateFormat, .decimalSeparator = m_state.decimalSeparator};
}

// An open date question blocks the import, because the order in m_state is then only the locale's
// and could swap day and month. A failed or unfinished preview does not block it. Being busy is
// not tested here: sync() hides the button then, and runImport() checks for itself.
bool BankFeedImportPage::canImport() const
{
    return m_state.account && m_state.fileText && m_state.format != BankFeedFormat::unknown
        && !m_state.dateQuestion;
}

// Brings the widgets in line with m_state and leaves the state alone, so it can be called as often
// as needed. A handler that changes the state must call it afterwards, or the page goes on showing
// the old values.
void BankFeedImportPage::sync()
{
    const AppLocalizations &texts = l10n(this);
    const BankFeedImportPageState &s = m_state;
    // The card is hidden at once because deleteLater() only acts when control is back in the event
    // loop. Clearing the pointer lets a new card be made in the meantime.
    if (m_report && !s.report) {
        m_report->hide();
        m_report->deleteLater();
        m_report = nullptr;
    }
    // A card already on show is not updated. A new report therefore needs a sync() with no report
    // before it, which runImport() and pickFile() do when they start.
    if (s.report && !m_report) {
        m_report = new ReportCard(*s.report, m_reportSlot->parentWidget());
        m_reportSlot->addWidget(m_report);
    }
    m_choose->setEnabled(!s.busy);
    m_fileName->setText(s.fileName.value_or(QString()));
    m_fileName->setToolTip(m_fileName->text());
    m_fileName->setVisible(s.fileName.has_value());
    const bool known = s.format != BankFeedFormat::unknown;
    m_formatLine->setVisible(s.fileName && known);
    m_formatLine->setText(texts.importFormatDetected(formatName(s.format)));
    const design::FinanceColors money
        = design::FinanceColors::palette(design::schemeOf(this).brightness, false);
    design::paintText(m_formatLine, money.positive);
    m_errorLine->setVisible(s.error.has_value());
    m_errorLine->setText(s.error.value_or(QString()));
    // The panels need an account, a file and a known format. A finished import hides them until
    // its report is cleared again.
    const bool panels = s.account && s.fileText && known && !s.report;
    m_options->setVisible(panels);
    m_preview->setVisible(panels);
    if (panels) {
        m_options->show({.format = s.format,
            .dateFormat = s.dateFormat,
            .dateFormatGuessed = s.dateFormatGuessed,
            .decimalSeparator = s.decimalSeparator,
            .separatorGuessed = s.separatorGuessed,
            .legacyLayout = s.legacyLayout,
            .delimiter = s.delimiter,
            .singleSignedAmount = s.singleSignedAmount,
            .customColumns = s.customColumns,
            .columnsGuessed = s.columnsGuessed});
        m_preview->show(s.previewing, s.previewError, s.preview,
            m_services.marks ? m_services.marks->value() : NumberMarks {});
    }
    // The card shows under the same conditions as the options, so a file picked before the account
    // raises its question only once an account is chosen. The question is kept in m_state until
    // then.
    m_question->setVisible(panels && s.dateQuestion.has_value());
    if (panels && s.dateQuestion)
        m_question->ask(*s.dateQuestion, s.dateQuestionRow);
    m_confirm->setVisible(!s.busy);
    m_confirm->setEnabled(canImport());
}

// Reads the date order and the decimal mark from samples of the file and takes the locale's where
// the samples decide nothing. The guessed flags record which of the two it was. It overwrites both
// options, so it belongs after a change of file, delimiter or layout, not after a change of the
// options themselves. Without a file or a known format it does nothing.
void BankFeedImportPage::seedOptionsFromFile()
{
    if (!m_state.fileText || m_state.format == BankFeedFormat::unknown)
        return;
    const QString &text = *m_state.fileText;
    // A function and not a value, so that the detection and the search for an ambiguous date below
    // each get a source of their own. OFX has no samples to give.
    const auto dateSamples = [&] {
        if (m_state.format == BankFeedFormat::qif)
            return qifDateSamples(text);
        if (m_state.format == BankFeedFormat::csv)
            return csvDateSamples(text, effectiveColumns(), m_state.delimiter);
        return samplesOf({});
    };
    SampleSource amounts = samplesOf({});
    if (m_state.format == BankFeedFormat::qif)
        amounts = qifAmountSamples(text);
    else if (m_state.format == BankFeedFormat::csv)
        amounts = csvAmountSamples(text, effectiveColumns(), m_state.delimiter);
    const std::optional<QifDateFormat> date = detectDateFormat(dateSamples());
    const std::optional<QifDecimalSeparator> separator = detectDecimalSeparator(amounts);
    const QifOptions fallback = localeOptions();
    // For a file whose only date is 03/04/2024, which is March 4 or April 3, no order is detected:
    // dateFormat takes the locale's, the guessed flag stays off and dateQuestion is set.
    // canImport() is then false until chooseDateOrder() clears the question.
    m_state.dateFormat = date.value_or(fallback.dateFormat);
    m_state.dateFormatGuessed = date.has_value();
    // Where the file cannot tell, the person does: the locale is no answer.
    m_state.dateQuestion = date ? std::nullopt : firstAmbiguousDate(dateSamples());
    m_state.dateQuestionRow = m_state.dateQuestion ? rowShowing(m_state.dateQuestion->text) : QString();
    m_state.decimalSeparator = separator.value_or(fallback.decimalSeparator);
    m_state.separatorGuessed = separator.has_value();
    sync();
    schedulePreview();
}

// Serves both the drop-down and the question card. Choosing in the drop-down thus answers an open
// question too, and the order no longer counts as guessed.
void BankFeedImportPage::chooseDateOrder(QifDateFormat order)
{
    m_state.dateFormat = order;
    m_state.dateFormatGuessed = false;
    m_state.dateQuestion.reset();
    sync();
    schedulePreview();
}

// Sets the layout only and leaves the options to the seedOptionsFromFile() call that its callers
// make next. The flag is cleared before the early return, so a QIF or OFX file does not keep the
// mark of an earlier CSV file.
void BankFeedImportPage::guessLayoutFromFile()
{
    m_state.columnsGuessed = false;
    if (!m_state.fileText || m_state.format != BankFeedFormat::csv)
        return;
    const CsvLayoutGuess guess = guessCsvLayout(*m_state.fileText);
    // The delimiter is taken even when no header was recognised; the columns and the layout then
    // stay as they are.
    m_state.delimiter = guess.delimiter;
    if (guess.found) {
        m_state.legacyLayout = false;
        m_state.customColumns = guess.columns;
        // A column index of -1 means the file has no such column, so any other value for amount
        // tells of one signed column.
        m_state.singleSignedAmount = guess.columns.amount != -1;
        m_state.columnsGuessed = true;
    }
    // What was last kept for the account outranks the guess but arrives later, and takes its place
    // then. With no account yet, choosing one in the box starts the same reading.
    if (m_state.account)
        design::run(this, takeKeptLayout());
}

QCoro::Task<void> BankFeedImportPage::takeKeptLayout()
{
    if (!m_state.account || m_state.format != BankFeedFormat::csv)
        co_return;
    const auto self = m_life.guard(this);
    // The account and the text are copied before the wait, to be compared with the state
    // afterwards. If the person moves from account 3 to account 7 meanwhile, the answer for 3 is
    // dropped and the reading started for 7 decides.
    const std::int64_t account = *m_state.account;
    const std::optional<QString> file = m_state.fileText;
    std::optional<CsvLayoutGuess> kept;
    try {
        auto reading = m_services.imports->csvLayout(account);
        kept = co_await reading;
    } catch (...) {
        // A failed reading leaves kept empty, so the function returns below and the present layout
        // stands.
        logSwallowed(lcStatementImport(), "reading the account's kept layout");
    }
    // Another account or file since: this answer no longer counts.
    if (!self || !kept || m_state.account != account || m_state.fileText != file)
        co_return;
    m_state.delimiter = kept->delimiter;
    m_state.legacyLayout = false;
    m_state.customColumns = kept->columns;
    // Where a header stands is the new file's own.
    const CsvLayoutGuess guess = guessCsvLayout(*m_state.fileText);
    // If the kept layout had its header in row 0 and this file has none, headerRow becomes -1 and
    // row 0 is read as data. The other columns stay as kept.
    m_state.customColumns.headerRow = guess.found ? guess.columns.headerRow : -1;
    m_state.singleSignedAmount = kept->columns.amount != -1;
    m_state.columnsGuessed = false;
    // The dates and amounts may now sit in other cells, so the options are sampled again and the
    // preview follows.
    seedOptionsFromFile();
}

// Finds the first row or record with this date and joins its parts into one line for the question
// card. It reads the file text without a check, so a file must be loaded; seedOptionsFromFile()
// has made sure of that.
QString BankFeedImportPage::rowShowing(const QString &dateText) const
{
    const QString &text = *m_state.fileText;
    const QString dot = QStringLiteral(" \u00b7 ");
    if (m_state.format == BankFeedFormat::csv) {
        const CsvColumnMap columns = effectiveColumns();
        const QList<QStringList> rows = csvRows(text, m_state.delimiter);
        // Starts below the header: with headerRow 2 the first row looked at is 3, and with -1, no
        // header, it is 0.
        for (qsizetype i = std::max(0, columns.headerRow + 1); i < rows.size(); ++i) {
            const QStringList &cells = rows[i];
            // Rows too short to have the date column are passed over, as is the whole file when no
            // date column is set.
            if (columns.date < 0 || columns.date >= cells.size() || cells[columns.date].trimmed() != dateText)
                continue;
            // Blank cells are left out, so the cells 03/04/2024, an empty one, Shop and -12.50
            // come out as three parts with a dot between them.
            QStringList shown;
            for (const QString &cell : cells)
                if (!cell.trimmed().isEmpty())
                    shown << cleanStatementText(cell.trimmed());
            return shown.join(dot);
        }
        return dateText;
    }
    // A QIF record: its date, payee and amount.
    QString payee, amount;
    // Nothing is collected until a D line with exactly this date is met; from there the P and T
    // lines count up to the closing ^. The lines D03/04/2024, T-12.50, PShop and ^ give the date,
    // Shop and -12.50, in that order whatever the order of the lines.
    bool inRecord = false;
    for (const QStringView raw : QStringView(text).split(u'\n')) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (!inRecord) {
            inRecord = line.front() == u'D' && line.mid(1) == dateText;
            continue;
        }
        if (line.front() == u'^')
            break;
        if (line.front() == u'P')
            payee = cleanStatementText(line.mid(1).toString());
        else if (line.front() == u'T')
            amount = line.mid(1).trimmed().toString();
    }
    QStringList shown {dateText};
    for (const QString &part : {payee, amount})
        if (!part.isEmpty())
            shown << part;
    return shown.join(dot);
}

// Each call drops the waiting timer and starts the delay over, so quick changes lead to one
// preview: calls at 0, 100 and 200 ms run it once, at 450 ms. The previewing flag goes on at once,
// so the panel shows that a change is under way even during the delay.
void BankFeedImportPage::schedulePreview()
{
    m_previewTimer.reset();
    m_state.previewError.reset();
    m_state.previewing = true;
    sync();
    Clock &clock = m_services.clock ? *m_services.clock : systemClock();
    m_previewTimer = clock.startTimer(kPreviewDelay, [this] {
        // The timer is the caller: it goes once this call is done with it.
        const std::unique_ptr<Timer> fired = std::move(m_previewTimer);
        design::run(this, runPreview());
    });
}

QCoro::Task<void> BankFeedImportPage::runPreview()
{
    // The file can be gone by the time the timer fires, as pickFile() clears it. The old preview
    // is then removed too, and the panel stops waiting.
    if (!m_state.account || !m_state.fileText || m_state.format == BankFeedFormat::unknown) {
        m_state.previewing = false;
        m_state.preview.reset();
        sync();
        co_return;
    }
    // Numbers the previews so that only the latest may write its answer. If 4 ends while 5 is
    // running, it finds 5 in the state and leaves everything alone, including the previewing flag,
    // which now belongs to 5.
    const int number = ++m_state.previewNumber;
    const auto self = m_life.guard(this);
    using Preview = BankFeedPreviewResult;
    // The job takes copies of the options and shares ownership of the imports, so it can finish
    // whatever the person changes and even if the page closes.
    const Job<Preview> job = Job<Preview>::start(
        [imports = m_services.imports, account = *m_state.account, text = *m_state.fileText,
            delimiter = m_state.delimiter, columns = effectiveColumns(), format = m_state.format,
            options = readingOptions()](
            JobControl &) { return imports->preview(account, text, delimiter, columns, format, options); });
    // The line follows the progress only; a failure is told by the panel through previewError.
    m_preview->progressLine()->follow(job, {.reportFailure = false});
    auto ending = job.result();
    const auto result = co_await ending;
    // A page gone, or a newer preview started: this answer no longer counts.
    if (!self || m_state.previewNumber != number)
        co_return;
    if (result) {
        m_state.preview = *result;
    } else {
        qCInfo(lcStatementImport).noquote()
            << QStringLiteral("preview failed: ") + describeException(result.error());
        m_state.previewError = l10n(this).importPreviewFailed();
    }
    m_state.previewing = false;
    sync();
}

// The old file, report and preview are cleared before the dialog opens, so cancelling leaves the
// page without a file. The chosen account stays.
QCoro::Task<void> BankFeedImportPage::pickFile()
{
    const auto self = m_life.guard(this);
    m_state.busy = true;
    m_state.error.reset();
    m_state.report.reset();
    m_state.preview.reset();
    m_state.fileName.reset();
    m_state.fileText.reset();
    sync();
    try {
        // Thrown inside the try, so a missing dialog ends like an unreadable file: logged, with
        // the error line shown and the page no longer busy.
        if (!m_services.files)
            throw std::runtime_error("no file dialog");
        const FileTypeGroup group = pickerTypeGroup({.label = l10n(this).importStatementPickerGroup(),
            .extensions = {QStringLiteral("qif"), QStringLiteral("ofx"), QStringLiteral("qfx"),
                QStringLiteral("ofc"), QStringLiteral("sgml"), QStringLiteral("csv")},
            .uniformTypes = {}});
        auto choosing = m_services.files->chooseFile(this, group);
        const std::optional<QString> chosen = co_await choosing;
        if (!self)
            co_return;
        if (!chosen) {
            m_state.busy = false;
            sync();
            co_return;
        }
        QFile file(*chosen);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the chosen file cannot be read");
        const QString decoded = decodeLegacyText(file.readAll());
        const QString name = lastPathSegment(*chosen);
        m_state.fileName = name;
        m_state.fileText = decoded;
        m_state.format = statementFormatOf(name, decoded);
        m_state.busy = false;
        // The name stays on show beside the error, while sync() keeps the panels hidden and
        // canImport() refuses the file.
        if (m_state.format == BankFeedFormat::unknown)
            m_state.error = l10n(this).importUnknownStatementFile();
        sync();
        if (m_state.format != BankFeedFormat::unknown) {
            guessLayoutFromFile();
            seedOptionsFromFile();
        }
    } catch (...) {
        // Logging touches no member, so it may come before the check that the page still exists.
        logSwallowed(lcStatementImport(), "choosing a statement file");
        if (!self)
            co_return;
        m_state.fileName.reset();
        m_state.fileText.reset();
        m_state.error = l10n(this).importCouldNotOpenFile();
        m_state.busy = false;
        sync();
    }
}

// Runs the backup and the import as one job and shows the report or an error. The busy test keeps
// a second run from starting. An open date question is not tested here; the button is disabled
// through canImport() while there is one.
QCoro::Task<void> BankFeedImportPage::runImport()
{
    if (!m_state.account || !m_state.fileText || m_state.busy)
        co_return;
    const auto self = m_life.guard(this);
    m_state.busy = true;
    m_state.error.reset();
    m_state.report.reset();
    // Takes the previous report's card away, which the new report needs in order to get its own.
    sync();
    using Report = BankFeedImportReport;
    // The inputs are copied when the job starts, so later changes on the page do not reach a
    // running import.
    const Job<Report> job = Job<Report>::start(
        [imports = m_services.imports, snapshot = m_services.snapshotBeforeImport, account = *m_state.account,
            text = *m_state.fileText, delimiter = m_state.delimiter, columns = effectiveColumns(),
            format = m_state.format, options = readingOptions()](JobControl &control) {
            return importStatement(
                imports, snapshot, account, text, delimiter, columns, format, options, control);
        });
    // The person can cancel from the progress line, and failures are left to the error line.
    m_progress->follow(job, {.cancellable = true, .reportFailure = false});
    auto ending = job.result();
    const auto result = co_await ending;
    if (!self)
        co_return;
    if (!result) {
        // A cancelled import wrote nothing: the page is as it was before.
        if (!isCancellation(result.error())) {
            qCWarning(lcStatementImport).noquote()
                << QStringLiteral("import failed: ") + describeException(result.error());
            m_state.error = l10n(this).importFailed();
        }
        m_state.busy = false;
        sync();
        co_return;
    }
    // With a report set, sync() shows its card and hides the options and the preview.
    m_state.report = *result;
    m_state.preview.reset();
    m_state.busy = false;
    sync();
    // The person's layout for this account, for its next file.
    if (m_state.format == BankFeedFormat::csv && !m_state.legacyLayout) {
        try {
            // takeKeptLayout() reads this back for the account's next CSV file. The import is
            // already done and its report on show, so a failure here is only logged.
            auto keeping = m_services.imports->keepCsvLayout(*m_state.account,
                {.delimiter = m_state.delimiter, .columns = m_state.customColumns, .found = true});
            co_await keeping;
        } catch (...) {
            logSwallowed(lcStatementImport(), "keeping the account's layout");
        }
        if (!self)
            co_return;
    }
    // Reached only after a successful import, and its failure does not change the report. No
    // member is used after this await, so the guard need not be tested again.
    if (m_services.refreshDoctorNotice) {
        try {
            auto refreshing = m_services.refreshDoctorNotice();
            co_await refreshing;
        } catch (...) {
            logSwallowed(lcStatementImport(), "refreshing the doctor's notice");
        }
    }
}

} // namespace tl::ui
