#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_models/bankfeed_import/dedup.h"
#include "tl_models/bankfeed_import/import_results.h"
#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_models/bankfeed_import/qif_csv_readers.h"
#include "tl_ui_import/import_panels.h"
#include "tl_ui_import/import_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl {
class AppLocalizations;
class Timer;
} // namespace tl
namespace tl::design {
class JobProgressLine;
}

namespace tl::ui {

class ImportBusy;

// The type of an account made for an OFX statement: credit for a credit-card
// statement, else from its account type text; none when the text names none.
[[nodiscard]] std::optional<AccountType> accountTypeFromOfx(const QString &accountType, bool creditCard);
// The type of an account made for a QIF file's account: from its header's type.
[[nodiscard]] std::optional<AccountType> accountTypeFromQif(const QString &type);
// The name of an account made for the statement at this 1-based position.
[[nodiscard]] QString ofxAccountName(const AppLocalizations &texts, const OfxStatement &statement, int position);

// The state of the statement import page, as its flows change it.
struct BankFeedImportPageState {
    std::optional<std::int64_t> account;
    std::optional<QString> fileName;
    std::optional<QString> fileText;
    BankFeedFormat format = BankFeedFormat::unknown;
    bool busy = false;
    std::optional<QString> error;
    std::optional<BankFeedImportReport> report;
    QifDateFormat dateFormat = QifDateFormat::monthDayYear;
    QifDecimalSeparator decimalSeparator = QifDecimalSeparator::period;
    bool dateFormatGuessed = false;
    bool separatorGuessed = false;
    bool legacyLayout = true;
    QChar delimiter = QLatin1Char(',');
    CsvColumnMap customColumns = legacyColumnPreset();
    bool singleSignedAmount = false;
    // The custom columns came from the file's header row.
    bool columnsGuessed = false;
    // Asked until answered: the file's dates read either way.
    std::optional<AmbiguousDate> dateQuestion;
    QString dateQuestionRow;
    std::optional<BankFeedPreviewResult> preview;
    bool previewing = false;
    std::optional<QString> previewError;
    int previewNumber = 0;
};

// One bank statement (QIF, CSV or OFX) into one account the person chooses:
// reading options guessed from the file or taken from the locale, a live
// preview, and the import with its report.
class BankFeedImportPage : public QWidget {
    Q_OBJECT
public:
    BankFeedImportPage(ImportServices services, std::optional<QString> fileName,
        std::optional<QString> fileText, BankFeedFormat format, QWidget *parent = nullptr);
    ~BankFeedImportPage() override;

    [[nodiscard]] const BankFeedImportPageState &state() const { return m_state; }
    // How many previews were started, for tests of the debounce.
    [[nodiscard]] int previewsRun() const { return m_state.previewNumber; }

    // The effective columns: the 9-column preset in the legacy layout.
    [[nodiscard]] CsvColumnMap effectiveColumns() const;

private:
    void sync();
    void seedOptionsFromFile();
    // The person's date order, from the options or the question.
    void chooseDateOrder(QifDateFormat order);
    // The delimiter and columns a new file's header names.
    void guessLayoutFromFile();
    // The layout last imported into the chosen account, over the guess.
    QCoro::Task<void> takeKeptLayout();
    [[nodiscard]] QString rowShowing(const QString &dateText) const;
    void schedulePreview();
    QCoro::Task<void> runPreview();
    QCoro::Task<void> pickFile();
    QCoro::Task<void> runImport();
    [[nodiscard]] bool canImport() const;
    [[nodiscard]] QifOptions localeOptions() const;
    [[nodiscard]] QifOptions readingOptions() const;

    ImportServices m_services;
    BankFeedImportPageState m_state;
    // Runs while a change waits to be previewed.
    std::unique_ptr<Timer> m_previewTimer;
    QVBoxLayout *m_reportSlot = nullptr;
    QPointer<QWidget> m_report;
    QComboBox *m_accounts = nullptr;
    QPushButton *m_choose = nullptr;
    QLabel *m_fileName = nullptr;
    QLabel *m_formatLine = nullptr;
    QLabel *m_errorLine = nullptr;
    ImportOptionsPanel *m_options = nullptr;
    DateOrderQuestion *m_question = nullptr;
    PreviewPanel *m_preview = nullptr;
    design::JobProgressLine *m_progress = nullptr;
    QPushButton *m_confirm = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

// The account-matching view of an OFX download that names its accounts: one
// card per statement with the account it goes to (or a new one), then one
// import of them all and its result.
class MatchAccountsView : public QWidget {
    Q_OBJECT
public:
    MatchAccountsView(ImportServices services, QList<OfxAccountMatch> matches, std::function<void()> onDone,
        QWidget *parent = nullptr);

    // The accounts of a QIF file, read with these options when Import is
    // pressed; a date order the file cannot tell is asked first.
    void readQifWith(QString text, QifOptions options, std::optional<AmbiguousDate> question);

    [[nodiscard]] QList<QComboBox *> choiceBoxes() const { return m_boxes; }
    [[nodiscard]] const QList<std::optional<std::int64_t>> &choice() const { return m_choice; }
    [[nodiscard]] bool showsResult() const { return m_result != nullptr; }
    // What the file holds beyond its statements (a cut file, an investment
    // statement left out), shown above the cards and with the result.
    void setNotes(QStringList notes);
    // The rows each statement would write into the account chosen for it.
    [[nodiscard]] const QList<PreviewPanel *> &previews() const { return m_previews; }

private:
    void fillChoices(const QList<ImportAccount> &accounts);
    QCoro::Task<void> previewStatement(qsizetype i);
    QCoro::Task<void> runAll();
    void showResult(const BankFeedImportReport &totals, int accounts);

    ImportServices m_services;
    QList<OfxAccountMatch> m_matches;
    std::function<void()> m_onDone;
    QList<std::optional<std::int64_t>> m_choice;
    QList<QComboBox *> m_boxes;
    QList<PreviewPanel *> m_previews;
    QList<int> m_previewNumbers; // the latest preview of each statement
    QStringList m_notes;
    QLabel *m_notesLine = nullptr;
    std::optional<QString> m_qifText;
    QifOptions m_qifOptions;
    DateOrderQuestion *m_question = nullptr;
    QWidget *m_choosing = nullptr;
    QWidget *m_result = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_done = nullptr;
    QFrame *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    design::JobProgressLine *m_progress = nullptr;
    bool m_busy = false;
    LifeGuard m_life; // last: ends before the members above go
};

// The one import page: the person chooses a file and the page recognises it
// and hands it to its flow: the older product's files to their routes, QIF,
// CSV and OFX statements without account information to the statement
// import page, and an OFX download that names its accounts to the matching
// view on this page.
class UnifiedImportPage : public QWidget {
    Q_OBJECT
public:
    explicit UnifiedImportPage(ImportServices services, QWidget *parent = nullptr);
    ~UnifiedImportPage() override;

    [[nodiscard]] bool errorShown() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    // The type group the picker offers: with the legacy routes every kind,
    // else only statements.
    [[nodiscard]] FileTypeGroup pickerGroup() const;

    // For the routes: the busy line and the error card, and a page of
    // theirs over this one.
    void setBusy(bool busy);
    // Ends a route: the error (or none) shown and the page no longer busy.
    void stopWith(const std::optional<QString> &error);
    void pushPage(QWidget *page);

private:
    QCoro::Task<void> pickFile();
    QCoro::Task<void> routeOfx(QString text, QString name);
    // A QIF file whose headers name its accounts goes to matching.
    [[nodiscard]] bool routeQif(const QString &text);
    void openStatementPage(const QString &name, const QString &text, BankFeedFormat format);
    void setError(const std::optional<QString> &text);
    void showMatches(QList<OfxAccountMatch> matches, QStringList notes);

    ImportServices m_services;
    QWidget *m_pick = nullptr;
    QPushButton *m_choose = nullptr;
    QFrame *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    design::JobProgressLine *m_progress = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<MatchAccountsView> m_match;
    std::unique_ptr<ImportBusy> m_routeBusy;
    bool m_busy = false;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
