/*
 * Takes a TLJ data file or a legacy export from the unified import page to a LegacyImportPage
 * holding an ImportPlan. The data file route checks document, size, header and key text, tries the
 * file without secrets, then loops over dialogs and attempts until it is read, cancelled or given
 * up. One TljRoute in the coroutine frame carries entries and outcomes between the loop and the
 * password dialog, whose check runs the real attempt. Exceptions become result values or page
 * messages, and the page is tested again after an await because it can vanish meanwhile. The
 * export route is a single parse.
 */
#include "tl_ui_import/tlj_open_flow.h"

#include "import_page_parts.h"

#include "tl_core/async/worker.h"
#include "tl_core/swallowed.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entry_fields.h"
#include "tl_design/job_progress_line.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/legacy.h"
#include "tl_models/legacy_import/import_mapper.h"
#include "tl_ui_import/import_pages.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstring>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcTljFlow, "LegacyOpenFlow")

constexpr qint64 kTljLongestFile = 17'319'936; // 33,828 blocks
// Upper bound for the length the header declares: a header giving exactly 16,777,216 passes, one
// more ends the route before any attempt to open.
constexpr std::uint32_t kTljLargestStore = 16'777'216;

// Encodes the text as UTF-8 and overwrites that temporary buffer once the SecretBytes is built, so
// the encoded copy is not left in released memory. The caller's QString is untouched.
SecretBytes secretOf(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    SecretBytes out(
        std::span(reinterpret_cast<const unsigned char *>(utf8.constData()), size_t(utf8.size())));
    utf8.fill('\0');
    return out;
}

// Inverse of secretOf: the bytes must be UTF-8, which holds for what TljAskDialog stores.
QString textOf(const SecretBytes &secret)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

// Yields nullopt when the opener throws, which keeps a crash apart from a TljOpenResult that
// reports a problem. The opener is held by reference across the await, so the caller has to keep
// it alive; routeTlj does so inside its TljRoute.
QCoro::Task<std::optional<TljOpenResult>> openGuarded(
    const TljOpener &opener, QByteArray bytes, TljSecrets secrets)
{
    // The call sits inside the try along with the await, since an opener can throw before it has
    // returned a task.
    try {
        auto opening = opener(std::move(bytes), std::move(secrets));
        co_return co_await opening;
    } catch (...) {
        logSwallowed(lcTljFlow(), "opening a data file");
        co_return std::nullopt;
    }
}

// Both routes end here: the legacy import page over the unified one, until it closes.
QCoro::Task<void> showLegacyPage(
    LegacyImportServices services, QPointer<UnifiedImportPage> page, ImportPlan plan, QString name)
{
    // The page is used without a test here, so callers must pass a live one. Both check it with no
    // await between that check and this call.
    page->stopWith(std::nullopt);
    auto *legacy
        = new LegacyImportPage(std::move(services), std::move(plan), std::move(name), page->parentWidget());
    const QPointer<QWidget> opened(legacy);
    page->pushPage(legacy);
    auto closing = untilClosed(opened);
    co_await closing;
}

// One data file route's dialogue: what was typed, what was tried, what the
// file's check values allow to say.
struct TljRoute {
    QPointer<UnifiedImportPage> page;
    TljOpener opener;
    QByteArray bytes;
    TljHeader header;
    // Stored trimmed. Nullopt makes the loop in routeTlj ask for it, so resetting this field is
    // how a rejected name gets asked for again.
    std::optional<QString> host;
    std::optional<SecretBytes> password; // guarded; wiped when the route ends
    // Set by the first success; the loop in routeTlj runs until it holds a value.
    std::optional<TljRead> read;
    // Last reported failure. A later success in the same password dialog does not clear it, so
    // read has to be tested before failed.
    std::optional<TljOpenResult> failed;
    // The opener threw instead of reporting a problem; the route then ends without another
    // question.
    bool crashed = false;
    bool uncheckedPassword = false;
    bool uncheckedHost = false;
    // Counts failures that cannot be blamed on one entry. From the second on, the wording changes
    // from "wrong" to "still can't".
    int untold = 0;
    std::optional<QString> passwordError;
    std::optional<QString> hostError;

    // How many required entries have no check value in the header, 0 to 2. With a hashed host name
    // and an unhashed password it is 1, and that one must be the password.
    [[nodiscard]] int unchecked() const { return int(uncheckedPassword) + int(uncheckedHost); }

    // True when the failure does not prove which entry was wrong. A wrongPassword answer counts as
    // proof when the header has a password hash; damaged is ambiguous as soon as one entry is
    // unchecked, because a wrong entry can look like broken data. Store problems are never
    // ambiguous here.
    [[nodiscard]] bool cannotTellApart(const TljOpenResult &f) const
    {
        if (f.storeProblem || !f.problem)
            return false;
        switch (*f.problem) {
        case TljProblem::wrongPassword:
            return !header.hasPasswordHash();
        case TljProblem::wrongHost:
            return !header.hasHostHash();
        case TljProblem::damaged:
            return unchecked() > 0;
        default:
            return false;
        }
    }

    // Decides whether tryOpenTlj goes on to the next spelling of the host name. A wrongPassword
    // backed by a password hash stops it, since another spelling cannot mend the password; without
    // the hash the host name may still be to blame.
    [[nodiscard]] bool otherFormMayOpen(const TljOpenResult &f) const
    {
        if (!f.problem || f.storeProblem)
            return false;
        return *f.problem == TljProblem::wrongHost || *f.problem == TljProblem::damaged
            || (*f.problem == TljProblem::wrongPassword && !header.hasPasswordHash());
    }
};

// One attempt with each form of the computer name that may open the file.
QCoro::Task<std::optional<TljOpenResult>> tryOpenTlj(TljRoute &route, std::optional<QString> password)
{
    QStringList forms;
    if (route.host) {
        // With a host hash the name is used just as entered. Without one, upper case goes first
        // and the typed form second: "Desk-1" gives "DESK-1" then "Desk-1", while "DESK-1" gives a
        // single attempt.
        if (route.header.hasHostHash()) {
            forms << *route.host;
        } else {
            forms << route.host->toUpper();
            if (!forms.contains(*route.host))
                forms << *route.host;
        }
    }
    // Without a host name the placeholder just makes the loop run once; the secrets below still
    // carry nullopt for the host.
    if (forms.isEmpty())
        forms << QString();
    std::optional<TljOpenResult> last;
    for (qsizetype i = 0; i < forms.size(); ++i) {
        TljSecrets secrets {password, route.host ? std::optional(forms[i]) : std::nullopt};
        auto opening = openGuarded(route.opener, route.bytes, std::move(secrets));
        std::optional<TljOpenResult> result = co_await opening;
        // A crash or a success is final; the remaining spelling is tried just for the failures
        // otherFormMayOpen accepts.
        if (!result || result->ok())
            co_return result;
        last = std::move(result);
        if (!route.otherFormMayOpen(*last))
            co_return last;
    }
    // Each spelling failed in a way that another might have cured, so the failure of the last one
    // is reported.
    co_return last;
}

// The attempt; as the password dialog's check, its answer is the text the dialog shows.
QCoro::Task<std::optional<QString>> attempt(TljRoute &route, std::optional<QString> password, QWidget *over)
{
    // Built before the await, so that over is not touched once the attempt has resumed.
    const LegacyTexts texts(l10n(over));
    if (route.page)
        route.page->setBusy(true);
    auto trying = tryOpenTlj(route, std::move(password));
    std::optional<TljOpenResult> result = co_await trying;
    if (!result) {
        route.crashed = true;
        co_return std::nullopt;
    }
    if (result->ok()) {
        route.read = std::move(result->read);
        co_return std::nullopt;
    }
    route.failed = result;
    const bool untold = route.cannotTellApart(*result);
    if (untold)
        ++route.untold;
    const bool wrongPassword = result->problem == TljProblem::wrongPassword && !result->storeProblem;
    const bool damaged = result->problem == TljProblem::damaged && !result->storeProblem;
    // Blames the password when its hash proves it wrong, or when it is the sole unchecked entry
    // and the file fails as wrongPassword or damaged. With both entries unchecked it returns
    // nullopt, the dialog closes, and routeTlj asks for both again.
    if (route.header.hasPassword()
        && ((wrongPassword && (route.header.hasPasswordHash() || route.unchecked() == 1))
            || (damaged && !route.header.hasPasswordHash() && route.unchecked() == 1)))
        co_return untold &&route.untold > 1 ? texts.legacyTljStillCant() : texts.legacyTljWrongPassword();
    co_return std::nullopt;
}

// Takes its arguments by value because the coroutine outlives the call that starts it. After an
// await it tests page before using page or over, which is a plain pointer to the same widget.
QCoro::Task<void> routeTlj(
    LegacyRouteServices services, QPointer<UnifiedImportPage> page, QByteArray bytes, QString name)
{
    if (!page)
        co_return;
    QWidget *over = page;
    const AppLocalizations &main = l10n(over);
    const LegacyTexts texts(main);
    const auto stop = [&page](const std::optional<QString> &error) {
        if (page)
            page->stopWith(error);
    };
    TljRoute route;
    route.page = page;
    route.bytes = bytes;
    try {
        page->setBusy(true);
        // Asked before the file is looked at: a document that already has content ends the route
        // whatever the file holds.
        auto asking = services.page.imports->isEmptyDocument();
        const bool empty = co_await asking;
        if (!page)
            co_return;
        if (!empty)
            co_return stop(main.importLegacyNotEmpty());
        // Size is tested before parsing, so an overlong file is never handed to parseTlj.
        if (bytes.size() > kTljLongestFile)
            co_return stop(main.importTooLargeForTlj());
        try {
            route.header = parseTlj(bytes).header;
        } catch (const TljException &e) {
            co_return stop(tljProblemText(over, e.problem()));
        }
        if (route.header.plainLength > kTljLargestStore)
            co_return stop(main.importTooLargeForTlj());
        TljKeyText key;
        if (services.keyText) {
            auto reading = services.keyText();
            key = co_await reading;
        }
        if (!page)
            co_return;
        // The format's key text is the installation's to give: without it no attempt can succeed.
        if (key.isEmpty())
            co_return stop(texts.legacyTljNoKey());
        // The fallback opener captures the key by value and works on a worker thread; a provider,
        // when set, replaces it entirely.
        route.opener = services.openerProvider ? services.openerProvider(key)
                                               : TljOpener([key](QByteArray b, TljSecrets s) {
                                                     return openTljInIsolate(std::move(b), std::move(s), key);
                                                 });
    } catch (...) {
        logSwallowed(lcTljFlow(), "starting a data file route");
        co_return stop(main.importNotTlj());
    }
    const TljHeader &header = route.header;
    // Tries the file with no secrets first. Success skips the loop and its dialogs, needsPassword
    // or needsHost leads into it, and anything else ends the route with its message.
    auto first = openGuarded(route.opener, bytes, {});
    std::optional<TljOpenResult> opened = co_await first;
    if (!page)
        co_return;
    if (!opened)
        co_return stop(main.importNotTlj());
    if (opened->ok()) {
        route.read = std::move(opened->read);
    } else if (opened->storeProblem
        || (opened->problem != TljProblem::needsPassword && opened->problem != TljProblem::needsHost)) {
        co_return stop(tljFailureText(over, *opened));
    }
    // Fixed for the rest of the route. These two flags decide whether a failure can be pinned on
    // one entry, so they must be set before the first attempt in the loop.
    route.uncheckedPassword = header.hasPassword() && !header.hasPasswordHash();
    route.uncheckedHost = header.hasHost() && !header.hasHostHash();
    // Each round asks for whatever is missing, host name before password, then makes an attempt.
    // Entries that survived the previous round are reused without asking.
    while (!route.read) {
        if (header.hasHost() && !route.host) {
            page->setBusy(false);
            // The check gets its own copies of the header and message, so it does not reach into
            // this coroutine's frame.
            const TljHeader checkHeader = header;
            const QString wrong = texts.legacyTljWrongHost();
            auto asking = askTljSecret(
                over, TljAskKind::hostName,
                [checkHeader, wrong](QString entered) -> QCoro::Task<std::optional<QString>> {
                    if (hostMatches(checkHeader, entered.trimmed()))
                        co_return std::nullopt;
                    co_return wrong;
                },
                route.hostError);
            std::optional<SecretBytes> entered = co_await asking;
            if (!page)
                co_return;
            if (!entered)
                co_return stop(std::nullopt);
            // Trimmed in the same way as in the check above, so the name that is used is the name
            // that was matched.
            route.host = textOf(*entered).trimmed();
            route.hostError.reset();
        }
        // Outcomes of the previous round are cleared so that the tests after the attempt see just
        // this round's.
        route.failed.reset();
        route.crashed = false;
        if (header.hasPassword()) {
            if (!route.password) {
                page->setBusy(false);
                // The dialog's check writes into route through this pointer. That works because
                // route lives in this coroutine's frame, which stays suspended while the dialog is
                // awaited.
                TljRoute *shared = &route;
                auto asking = askTljSecret(
                    over, TljAskKind::password,
                    [shared, over](QString entered) { return attempt(*shared, entered, over); },
                    route.passwordError);
                std::optional<SecretBytes> entered = co_await asking;
                if (!page)
                    co_return;
                if (!entered)
                    co_return stop(std::nullopt);
                route.password = std::move(*entered);
                route.passwordError.reset();
            } else {
                // Reached when just the host name was asked for again: the kept password is
                // retried silently. The returned text has no dialog to go to and is dropped; the
                // outcome is read from route.
                auto trying = attempt(route, textOf(*route.password), over);
                co_await trying;
            }
        } else {
            auto trying = attempt(route, std::nullopt, over);
            co_await trying;
        }
        if (!page)
            co_return;
        if (route.crashed)
            co_return stop(main.importNotTlj());
        // Must come before the look at route.failed, which may still hold an earlier wrong
        // password from the same dialog.
        if (route.read)
            break;
        // No outcome was recorded, as when the check itself threw and the dialog closed as
        // accepted.
        if (!route.failed)
            co_return stop(main.importNotTlj());
        const bool untold = route.cannotTellApart(*route.failed);
        // Neither entry can be verified, so both are asked for again. On the first such failure,
        // untold is 1 and the dialogs reopen without an error; from the second, both show the
        // "still can't" text.
        if (untold && route.unchecked() == 2) {
            if (route.uncheckedHost)
                route.host.reset();
            if (route.uncheckedPassword)
                route.password.reset();
            const std::optional<QString> again
                = route.untold < 2 ? std::nullopt : std::optional(texts.legacyTljStillCant());
            route.passwordError = again;
            route.hostError = again;
            continue;
        }
        // Just the host name is discarded. The password stays in route, so the next round shows
        // one dialog and then goes straight to an attempt.
        if (route.failed->problem == TljProblem::wrongHost && !route.failed->storeProblem) {
            route.host.reset();
            route.hostError
                = untold && route.untold > 1 ? texts.legacyTljStillCant() : texts.legacyTljWrongHost();
            continue;
        }
        co_return stop(tljFailureText(over, *route.failed));
    }
    // The password is dropped as soon as the file has been read; mapping works on the document
    // alone.
    route.password.reset();
    ImportPlan plan;
    try {
        // Using over is sound here because no await lies between the last page check and this
        // call.
        plan = mapLegacyDocument(route.read->document, tljReportLines(over, *route.read));
    } catch (...) {
        logSwallowed(lcTljFlow(), "mapping a data file's document");
        co_return stop(main.importNotTlj());
    }
    route.host.reset();
    if (!page)
        co_return;
    auto showing = showLegacyPage(services.page, page, std::move(plan), name);
    co_await showing;
}

// Parsing is synchronous, so the page tested at the top is still valid in the catch block and when
// showLegacyPage starts.
QCoro::Task<void> routeLegacy(
    LegacyRouteServices services, QPointer<UnifiedImportPage> page, QString text, QString name)
{
    if (!page)
        co_return;
    ImportPlan plan;
    try {
        plan = LegacyImports::parseExport(text);
    } catch (...) {
        logSwallowed(lcTljFlow(), "reading an export");
        page->stopWith(LegacyTexts(l10n(page.data())).legacyNotExport());
        co_return;
    }
    auto showing = showLegacyPage(services.page, page, std::move(plan), name);
    co_await showing;
}

} // namespace

// Turns each outcome into a TljOpenResult with exactly one member set, in the order read, problem,
// store problem. An unexpected exception counts as damaged, so callers need not catch reader
// errors.
TljOpenResult openTljNow(const QByteArray &bytes, const TljSecrets &secrets, const TljKeyText &key)
{
    try {
        return {readLegacyTlj(bytes, secrets, key), std::nullopt, std::nullopt};
    } catch (const TljException &e) {
        return {std::nullopt, e.problem(), std::nullopt};
    } catch (const TljStoreException &e) {
        return {std::nullopt, std::nullopt, e.problem()};
    } catch (...) {
        return {std::nullopt, TljProblem::damaged, std::nullopt};
    }
}

// Moves bytes, secrets and key into the worker's closure, so the job shares no references with the
// caller's frame. Reader errors come back as values through openTljNow.
QCoro::Task<TljOpenResult> openTljInIsolate(QByteArray bytes, TljSecrets secrets, TljKeyText key)
{
    auto working = onWorker([bytes = std::move(bytes), secrets = std::move(secrets), key = std::move(key)] {
        return openTljNow(bytes, secrets, key);
    });
    co_return co_await working;
}

// Tells an overlong TLJ file from other large files without loading it: just the first 8 bytes are
// read. A file that cannot be opened gives false.
bool isTooLongForTlj(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The limit itself is allowed: 33,828 blocks of 512 bytes make 17,319,936, and just a longer
    // file goes on to the signature test.
    if (file.size() <= kTljLongestFile)
        return false;
    const QByteArray head = file.read(8);
    return head.size() == 8 && std::memcmp(head.constData(), "TLJFILE\x1A", 8) == 0;
}

// Only unsupportedType has wording of its own; the other problems, damaged included, share the
// general "not TLJ" text.
QString tljProblemText(const QWidget *over, TljProblem problem)
{
    if (problem == TljProblem::unsupportedType)
        return LegacyTexts(l10n(over)).legacyTljUnsupported();
    return l10n(over).importNotTlj();
}

// A store problem takes precedence over a file problem. A result with neither is treated as
// damaged, so there is always some text to show.
QString tljFailureText(const QWidget *over, const TljOpenResult &failed)
{
    if (!failed.storeProblem)
        return tljProblemText(over, failed.problem.value_or(TljProblem::damaged));
    const LegacyTexts texts(l10n(over));
    if (*failed.storeProblem == TljStoreProblem::tooOld)
        return texts.legacyTljUnsupported();
    return texts.legacyTljCutShort();
}

QStringList tljReportLines(const QWidget *over, const TljRead &read)
{
    const AppLocalizations &main = l10n(over);
    const LegacyTexts texts(main);
    const TljReadReport &report = read.report;
    QStringList out;
    if (report.endedAt && *report.endedAt < 48)
        out << main.tljEndsEarly(report.entriesRead, kTljEntryCount);
    if (report.windows1252Strings > 0)
        out << texts.legacyTljWindows1252();
    // Writes one line per account, not per currency: two accounts sharing a flagged currency give
    // two lines. Accounts whose currency id is not among the document's currencies are passed
    // over.
    if (!report.currencyIdsToConfirm.isEmpty()) {
        QHash<std::int64_t, QString> names;
        for (const LegacyCurrency &c : read.document.currencies)
            if (c.id)
                names.insert(*c.id, c.name);
        for (const LegacyAccount &a : read.document.accounts)
            if (a.currencyId && report.currencyIdsToConfirm.contains(*a.currencyId)
                && names.contains(*a.currencyId))
                out << texts.legacyTljCurrencyCheck(a.name, legacyCurrencyCode(names.value(*a.currencyId)));
    }
    if (report.unknownDates > 0)
        out << main.tljUnknownDates(report.unknownDates);
    return out;
}

// Builds one dialog for both kinds; kind selects texts, object names and the field type. The error
// label is created even without an error, because openPressed shows later answers in it.
TljAskDialog::TljAskDialog(TljAskKind kind, Check check, std::optional<QString> error, QWidget *parent)
    : QDialog(parent)
    , m_check(std::move(check))
{
    const LegacyTexts texts(l10n(parent));
    const bool password = kind == TljAskKind::password;
    setObjectName(password ? QStringLiteral("tlj-ask-password") : QStringLiteral("tlj-ask-host"));
    setWindowTitle(password ? texts.legacyAskPasswordTitle() : texts.legacyAskHostTitle());
    setModal(true);
    setFixedWidth(420);
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(importCaption(windowTitle(), "titleLarge", content));
    column->addWidget(
        importCaption(password ? texts.legacyAskPasswordExplain() : texts.legacyAskHostExplain(),
            "bodyMedium", content, "variant"));
    column->addWidget(importCaption(
        password ? texts.legacyAskPasswordLabel() : texts.legacyAskHostLabel(), "labelLarge", content));
    if (password) {
        auto *field = new design::PasswordField(content);
        field->setToggleLabels(texts.legacyShowPassword(), texts.legacyHidePassword());
        m_field = field;
    } else {
        m_field = new QLineEdit(content);
        // Keeps an on-screen keyboard from changing the name, since the spelling as typed is one
        // of the forms tried.
        m_field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    }
    m_field->setObjectName(QStringLiteral("tlj-ask-field"));
    m_field->setAccessibleName(password ? texts.legacyAskPasswordLabel() : texts.legacyAskHostLabel());
    column->addWidget(m_field);
    m_error = importCaption(error.value_or(QString()), "bodySmall", content, "error");
    m_error->setObjectName(QStringLiteral("tlj-ask-error"));
    // Caps the message at four text lines plus 4 pixels, so a long one cannot stretch the dialog
    // without limit.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * 4 + 4);
    m_error->setVisible(error.has_value());
    column->addWidget(m_error);
    m_bar = new design::JobProgressLine(content);
    column->addWidget(m_bar);
    outer->addWidget(scroll, 1);
    // The buttons go into the outer layout, not the scroll area, so they stay in view when the
    // content scrolls.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(texts.legacyAskCancel(), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Qt would otherwise let Return press an auto-default button in addition to the field's
    // returnPressed, which already starts openPressed.
    m_cancel->setAutoDefault(false);
    m_open = new QPushButton(texts.legacyAskOpen(), this);
    m_open->setObjectName(QStringLiteral("openButton"));
    m_open->setProperty("buttonStyle", QStringLiteral("filled"));
    m_open->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_open);
    outer->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, [this] { design::run(this, openPressed()); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { design::run(this, openPressed()); });
    m_field->setFocus(Qt::OtherFocusReason);
}

TljAskDialog::~TljAskDialog()
{
    // What was typed goes with the dialog, not into freed memory as it stands.
    if (m_field)
        m_field->clear();
}

// Moves the secret out, so it is meant to be called once, after acceptance; before that there is
// nothing entered to take.
SecretBytes TljAskDialog::takeEntered()
{
    return std::move(m_entered);
}

void TljAskDialog::setChecking(bool on)
{
    m_checking = on;
    m_bar->setBusy(on);
    m_open->setEnabled(!on);
    m_cancel->setEnabled(!on);
    m_field->setReadOnly(on);
}

// Runs the check and either accepts with the entry stored or stays open with the answer shown.
// Blank input is ignored, but the text is passed on untrimmed, so spaces around a password count.
QCoro::Task<void> TljAskDialog::openPressed()
{
    // The button and the Return key both lead here; the flag keeps a second check from starting
    // while one is running.
    if (m_checking || m_field->text().trimmed().isEmpty())
        co_return;
    // The dialog can be destroyed while the check is awaited, so no member may be touched
    // afterwards until this guard has been tested.
    const auto self = m_life.guard(this);
    const QString entered = m_field->text();
    setChecking(true);
    m_error->clear();
    m_error->hide();
    std::optional<QString> answer;
    try {
        auto checking = m_check(entered);
        answer = co_await checking;
    } catch (...) {
        logSwallowed(lcTljFlow(), "checking what was entered");
        // A check that throws counts as no objection: the dialog is accepted and the code that
        // asked has to deal with the outcome.
        answer = std::nullopt;
    }
    if (!self)
        co_return;
    if (!answer) {
        // Must be stored before accept(), because the accepted signal makes askTljSecret take it
        // at once.
        m_entered = secretOf(entered);
        m_field->clear();
        accept();
        co_return;
    }
    // Unlocks the field before the message is shown and the text selected, so the next keystroke
    // replaces the rejected entry.
    setChecking(false);
    m_error->setText(*answer);
    m_error->show();
    m_field->selectAll();
    m_field->setFocus(Qt::OtherFocusReason);
}

// Shows the dialog without blocking and returns the entry, or nullopt if it was cancelled. The
// secret travels through a shared holder that outlives the dialog, which is why the dialog is not
// read after its end is awaited.
QCoro::Task<std::optional<SecretBytes>> askTljSecret(
    QWidget *over, TljAskKind kind, TljAskDialog::Check check, std::optional<QString> error)
{
    auto *dialog = new TljAskDialog(kind, std::move(check), std::move(error), over);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Taken as it is accepted: the dialog deletes itself on closing.
    auto entered = std::make_shared<std::optional<SecretBytes>>();
    QObject::connect(
        dialog, &QDialog::accepted, dialog, [dialog, entered] { *entered = dialog->takeEntered(); });
    dialog->open();
    dialog->field()->setFocus(Qt::OtherFocusReason);
    const int result = co_await design::dialogEnd(dialog);
    if (result != QDialog::Accepted || !*entered)
        co_return std::nullopt;
    co_return std::move(**entered);
}

// Each lambda keeps its own copy of the services and passes a copy on to the coroutine. The
// lambdas are plain functions returning a task, so a running route does not depend on the
// LegacyRoutes object staying alive.
LegacyRoutes legacyImportRoutes(LegacyRouteServices services)
{
    LegacyRoutes routes;
    routes.tlj = [services](QPointer<UnifiedImportPage> page, QByteArray bytes, QString name) {
        return routeTlj(services, std::move(page), std::move(bytes), std::move(name));
    };
    routes.looksLikeTlj = [](const QByteArray &bytes) { return looksLikeTlj(bytes); };
    routes.tooLongForTlj = [](const QString &path) { return isTooLongForTlj(path); };
    routes.legacy = [services](QPointer<UnifiedImportPage> page, QString text, QString name) {
        return routeLegacy(services, std::move(page), std::move(text), std::move(name));
    };
    return routes;
}

} // namespace tl::ui
