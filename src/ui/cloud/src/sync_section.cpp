/*
 * Runs the sync card: sign-in and sign-out, turning sync on, syncing by hand, starting again, and
 * joining a synced document as a new file. Bound cells and finished actions change the members,
 * and refresh sets the whole card from them. A typical action is a coroutine that raises a busy
 * flag, calls SyncPageActions, checks the life token after waiting, stores a message, an error or
 * a request for consent, then lowers the flag and refreshes. A prompt for consent leads back into
 * the same action with the manifest version agreed to. The free functions turn results into words
 * or refusals.
 */
#include "sync_section.h"

#include "tl_core/async/resilience.h"
#include "tl_core/swallowed.h"
#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_document/document_open.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/cloud.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/areas/document_cells.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_ui_destination/area_module.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcSyncSection, "SyncSection")

using FlowKind = DocumentSyncEnableFlowResult::Kind;
using InnerKind = DocumentSyncEnableResult::Kind;

QPushButton *button(const QString &label, const char *name, const char *style, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("buttonStyle", QString::fromLatin1(style));
    return b;
}

QLabel *line(const char *name, const char *tone, QWidget *parent, const QString &text = {})
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("textStyle", QStringLiteral("bodySmall"));
    if (tone)
        l->setProperty("tone", QString::fromLatin1(tone));
    return l;
}

// An empty string hides the label just as no value does, so a line with nothing to say takes no
// room in the column.
void showLine(QLabel *label, const std::optional<QString> &text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value() && !text->isEmpty());
}

// Needs a real exception, as std::rethrow_exception on a null pointer is undefined. Failure is
// tried before std::exception, so its detail wins over what() should an error match both.
QString detailOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        return f.detail();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// The block in the error container colour that asks to go on.
QWidget *promptBlock(const QString &text, QWidget *parent, QHBoxLayout *&buttons)
{
    // buttons is handed back empty, already part of the block's layout; the caller adds its
    // buttons and the stretch.
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("continue-prompt"));
    const design::ColorScheme scheme = design::schemeOf(parent);
    design::fillBox(block, scheme.errorContainer, 8);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(12, 12, 12, 12);
    auto *label = new QLabel(text, block);
    label->setObjectName(QStringLiteral("continue-prompt-text"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    design::paintText(label, scheme.onErrorContainer);
    design::seeThrough(label);
    column->addWidget(label);
    buttons = new QHBoxLayout;
    column->addLayout(buttons);
    return block;
}

} // namespace

// Turns the outcome into one sentence, or nothing when the user has to decide. The outer kind is
// looked at first, and the inner one counts only after ran: ownKeyTombstoned gives its sentence
// whatever inner holds. Ran with unanchored or forged gives nullopt, which enableSync and
// rematerialize take as the sign to store the inner result for a consent prompt. A new inner kind
// that falls through here would need a prompt in buildManifestContinuePrompt, or the user sees
// nothing.
std::optional<QString> describeDocumentSyncEnableFlowResult(
    const AppLocalizations &main, const DocumentSyncEnableFlowResult &result, const QString &deviceName)
{
    const CloudTexts texts(main);
    switch (result.kind) {
    case FlowKind::ownKeyTombstoned:
        return texts.cloudEnableOwnKeyTombstoned();
    case FlowKind::recoveryDeviceCannotAppendManifest:
        return texts.cloudEnableRecoveryDeviceCannotAppend();
    case FlowKind::identityMismatch:
        return texts.cloudEnableIdentityMismatch();
    case FlowKind::servedKeyMismatch:
        return texts.cloudEnableServedKeyMismatch(deviceName);
    case FlowKind::needsAccountKeyClaim:
        return texts.cloudEnableNeedsAccountKeyClaim();
    case FlowKind::genesisUnknown:
        return texts.cloudEnableGenesisUnknown();
    case FlowKind::needsPeerApproval:
        return texts.cloudEnableNeedsPeerApproval(deviceName);
    case FlowKind::ran:
        break;
    }
    switch (result.inner.kind) {
    case InnerKind::noAnchorKeyHeld:
        return texts.cloudEnableNoAnchorKeyHeld();
    case InnerKind::needsReAnchorAdoption:
        return texts.cloudEnableNeedsReAnchorAdoption();
    case InnerKind::manifestAlarmed:
        return texts.cloudEnableManifestAlarmed();
    case InnerKind::capReached:
        return texts.cloudEnableCapReached();
    case InnerKind::alreadyEnabled:
        return texts.cloudEnableAlreadyEnabled();
    case InnerKind::enabled:
        return texts.cloudEnableEnabled();
    case InnerKind::unanchored:
    case InnerKind::forged:
        break;
    }
    return std::nullopt;
}

// Joins the parts that apply with single spaces and returns an empty string when none do. With a
// notice, tooLarge 2 and childrenDropped 0, the result is the notice, a space and the sentence for
// 2 changes.
QString syncLineWithTooLarge(
    const AppLocalizations &texts, const std::optional<QString> &notice, int tooLarge, int childrenDropped)
{
    QStringList parts;
    if (notice && !notice->isEmpty())
        parts << *notice;
    if (tooLarge > 0)
        parts << texts.syncChangesTooLarge(tooLarge);
    if (childrenDropped > 0)
        parts << texts.syncChildrenTooLarge(childrenDropped);
    return parts.join(QLatin1Char(' '));
}

// The first eight characters; a shorter uid comes back whole. For a uid starting 3f9a1c2e,
// joinSuggestedName gives joined-3f9a1c2e.tldb.
QString shortDocumentUid(const QString &documentUid)
{
    return documentUid.left(8);
}

QString joinSuggestedName(const QString &documentUid)
{
    return QStringLiteral("joined-") + shortDocumentUid(documentUid) + QStringLiteral(".tldb");
}

// Sends a caught exception to the crash reporter and does nothing if either pointer is null, so
// callers need not check first. An exception that is not a std::exception keeps the unknown
// description set up front. It uses no widget, so coroutines may call it after their section is
// gone, with a reporter fetched before the wait.
void recordUnexpected(CrashReporter *reporter, const std::exception_ptr &error, const QString &context)
{
    if (!reporter || !error)
        return;
    CrashError described {QStringLiteral("unknown"), QStringLiteral("unknown exception")};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        described = CrashError::from(e);
    } catch (...) {
        logSwallowed(lcSyncSection(), "describe an unexpected failure");
    }
    reporter->recordError(described, std::nullopt, {.context = context});
}

// Checks a join's target before anything is written and returns the refusal, or nullopt when the
// path is free. The open document is tested first so that it gets its own sentence, not the
// general one about an existing file.
std::optional<SyncedJoin> refusedJoinTarget(
    const AppLocalizations &texts, const std::optional<QString> &openPath, const QString &path)
{
    const QFileInfo target(path);
    // The open document is never replaced, nor any other file: a join needs
    // a file that does not exist yet.
    if (openPath) {
        // Equal absolute paths match even if the file is gone from disk. Canonical paths also
        // catch the same file reached through a link, but they are empty for a missing file, so
        // both must exist or two empty strings would count as equal.
        const QFileInfo open(*openPath);
        if (open.absoluteFilePath() == target.absoluteFilePath()
            || (open.exists() && target.exists() && open.canonicalFilePath() == target.canonicalFilePath()))
            return SyncedJoin {.outcome = SyncedJoinOutcome::failed, .failure = texts.documentIsOpen()};
    }
    // exists follows links and is false for one whose target is missing; isSymLink catches that
    // case, so such a link is refused as well.
    if (target.exists() || target.isSymLink())
        return SyncedJoin {.outcome = SyncedJoinOutcome::fileExists};
    return std::nullopt;
}

// nullopt for done and cancelled: openSyncedDocument assigns the answer straight to the sync line,
// so both leave that line empty.
std::optional<QString> syncedJoinFailureLine(const AppLocalizations &main, const SyncedJoin &join)
{
    const CloudTexts texts(main);
    switch (join.outcome) {
    case SyncedJoinOutcome::fileExists:
        return texts.cloudJoinFileExists();
    case SyncedJoinOutcome::notEmpty:
        return texts.cloudJoinNotEmpty();
    case SyncedJoinOutcome::alreadyBound:
        return texts.cloudJoinAlreadyBound();
    case SyncedJoinOutcome::failed:
        return join.failure;
    case SyncedJoinOutcome::cancelled:
    case SyncedJoinOutcome::done:
        break;
    }
    return std::nullopt;
}

// Builds the block for the two kinds that need consent and returns null for the others. onContinue
// gets the manifest version this result was about, so the consent covers that version and not one
// that turns up later. door is kept as a bare pointer in a click handler and has to outlive the
// block; when it is null the verify button is off.
QWidget *buildManifestContinuePrompt(const DocumentSyncEnableResult &result,
    std::function<void(int consentedHeadVersion)> onContinue, ShellDoor *door, QWidget *parent)
{
    const CloudTexts texts(l10n(parent));
    const int head = result.headVersion;
    // Consent goes on only through the confirmation's filled button.
    const auto confirmThen = [onContinue, head](QWidget *over, QString title, QString text) {
        // The block may be destroyed while the confirmation is open, for instance by a refresh
        // that replaces the prompt, so onContinue runs only if the block still exists. The words
        // and the version are copied, because the click handler has returned by then.
        design::run(over, [over, onContinue, head, title, text]() -> QCoro::Task<void> {
            const CloudTexts words(l10n(over));
            QPointer<QWidget> alive(over);
            const bool yes = co_await design::confirm(over,
                {.text = text,
                    .title = title,
                    .confirmLabel = words.cloudContinue(),
                    .question = true,
                    .name = QStringLiteral("continue-confirm")});
            if (yes && alive)
                onContinue(head);
        });
    };
    QHBoxLayout *buttons = nullptr;
    if (result.kind == InnerKind::unanchored) {
        QString text
            = texts.cloudUnanchoredPrompt(result.signerDescription.value_or(texts.cloudThatDevice()));
        if (result.hasLastVerifiedList)
            text += texts.cloudUnanchoredPromptMore();
        QWidget *block = promptBlock(text, parent, buttons);
        auto *verify = button(texts.cloudVerifyThisDevice(), "prompt-verify-device", "filled", block);
        verify->setEnabled(door != nullptr);
        QObject::connect(verify, &QPushButton::clicked, block, [door] {
            if (door)
                door->goTo(DestinationId::cloudDevices);
        });
        buttons->addWidget(verify);
        // Going on without verifying is offered only when the result has a last verified list.
        // Without one, verifying the device is the block's one button, and the text leaves out its
        // second part.
        if (result.hasLastVerifiedList) {
            auto *skip = button(texts.cloudNotMyDevice(), "prompt-not-my-device", "outlined", block);
            QObject::connect(skip, &QPushButton::clicked, block, [block, confirmThen] {
                const CloudTexts words(l10n(block));
                confirmThen(block, words.cloudUnanchoredConfirmTitle(), words.cloudUnanchoredConfirmBody());
            });
            buttons->addWidget(skip);
        }
        buttons->addStretch(1);
        return block;
    }
    if (result.kind == InnerKind::forged) {
        const QString text = result.signerDescription
            ? texts.cloudForgedPromptSigner(*result.signerDescription)
            : texts.cloudForgedPrompt();
        QWidget *block = promptBlock(text, parent, buttons);
        auto *go = button(texts.cloudContinue(), "prompt-continue", "filled", block);
        QObject::connect(go, &QPushButton::clicked, block, [block, confirmThen] {
            const CloudTexts words(l10n(block));
            confirmThen(block, words.cloudForgedConfirmTitle(), words.cloudForgedConfirmBody());
        });
        buttons->addWidget(go);
        buttons->addStretch(1);
        return block;
    }
    return nullptr;
}

// Creates the widgets in the order they stand in the column; which of them show is left to
// refresh.
SyncSection::SyncSection(CloudPageContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("sync-section"));
    const CloudTexts texts(l10n(this));
    const design::ColorScheme scheme = design::schemeOf(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(design::icon(design::IconName::syncAlt, QColor::fromRgba(scheme.primary)).pixmap(24, 24));
    auto *title = new QLabel(texts.cloudSyncHeader(), this);
    title->setObjectName(QStringLiteral("cloud-sync-header"));
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    header->addWidget(icon);
    header->addWidget(title, 1);
    column->addLayout(header);

    m_signInLine = line("sync-sign-in-line", nullptr, this, texts.cloudSignInLine());
    column->addWidget(m_signInLine);
    m_signIn = button(texts.cloudSignIn(), "sync-sign-in", "tonal", this);
    column->addWidget(m_signIn, 0, Qt::AlignLeft);

    m_signedIn = new QWidget(this);
    auto *signedIn = new QHBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    m_signedInAs = new design::ElidedLabel(m_signedIn);
    m_signedInAs->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_signedInAs->setObjectName(QStringLiteral("sync-signed-in-as"));
    m_signOut = button(texts.cloudSignOut(), "sync-sign-out", "text", m_signedIn);
    signedIn->addWidget(m_signedInAs, 1);
    signedIn->addWidget(m_signOut);
    column->addWidget(m_signedIn);

    auto *documentRow = new QHBoxLayout;
    auto *documentIcon = new QLabel(this);
    documentIcon->setObjectName(QStringLiteral("sync-document-icon"));
    documentIcon->setPixmap(
        design::icon(design::IconName::document, QColor::fromRgba(scheme.onSurfaceVariant)).pixmap(14, 14));
    m_documentLine = line("sync-document-line", "muted", this);
    documentRow->addWidget(documentIcon);
    documentRow->addWidget(m_documentLine, 1);
    column->addLayout(documentRow);

    auto *loading = new design::JobProgressLine(this);
    loading->setObjectName(QStringLiteral("sync-document-loading"));
    loading->setBusy(true);
    loading->setMaximumWidth(160);
    m_loading = loading;
    column->addWidget(m_loading);
    m_stateFailed = line("sync-document-failed", "error", this, texts.cloudDocumentStateFailed());
    column->addWidget(m_stateFailed);
    m_syncNow = button(texts.cloudSyncNow(), "sync-now", "filled", this);
    m_startAgain = button(texts.cloudStartAgain(), "sync-start-again", "filled", this);
    column->addWidget(m_syncNow, 0, Qt::AlignLeft);
    column->addWidget(m_startAgain, 0, Qt::AlignLeft);
    m_keyRefused = line("sync-key-refused", "error", this, texts.cloudKeyRefused());
    column->addWidget(m_keyRefused);
    m_hint = line("sync-documents-hint", "primary", this, texts.cloudOpenDocumentsHint());
    column->addWidget(m_hint);
    m_enable = button(texts.cloudEnable(), "sync-enable", "filled", this);
    column->addWidget(m_enable, 0, Qt::AlignLeft);
    m_cloudSees = line("sync-cloud-sees", "muted", this, texts.cloudCloudSees());
    column->addWidget(m_cloudSees);

    m_slotsUsed = line("sync-slots-used", "muted", this);
    column->addWidget(m_slotsUsed);
    m_enableMessageLine = line("sync-enable-message", "primary", this);
    column->addWidget(m_enableMessageLine);
    m_setUpAfterEnable = button(texts.cloudSetUpAgain(), "sync-set-up-again-enable", "outlined", this);
    column->addWidget(m_setUpAfterEnable, 0, Qt::AlignLeft);
    // Where a continue prompt goes when a result asks for one.
    const auto promptHolder = [this, column](const char *name) {
        auto *holder = new QWidget(this);
        holder->setObjectName(QString::fromLatin1(name));
        (new QVBoxLayout(holder))->setContentsMargins(0, 0, 0, 0);
        column->addWidget(holder);
        return holder;
    };
    m_enableContinueHolder = promptHolder("sync-enable-continue");
    m_enableErrorLine = line("sync-enable-error", "error", this);
    column->addWidget(m_enableErrorLine);
    m_autoLines = line("sync-auto-lines", "muted", this);
    column->addWidget(m_autoLines);
    m_syncMessageLine = line("sync-message", "primary", this);
    column->addWidget(m_syncMessageLine);
    m_setUpAfterSync = button(texts.cloudSetUpAgain(), "sync-set-up-again-sync", "outlined", this);
    column->addWidget(m_setUpAfterSync, 0, Qt::AlignLeft);
    m_startAgainContinueHolder = promptHolder("sync-start-again-continue");
    m_syncLineText = line("sync-line", "error", this);
    m_syncLineText->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_syncLineText);
    column->addStretch(1);

    connect(m_signIn, &QPushButton::clicked, this, [this] { design::run(this, signIn()); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { design::run(this, signOut()); });
    connect(m_enable, &QPushButton::clicked, this, [this] { design::run(this, confirmThenEnableSync()); });
    connect(m_syncNow, &QPushButton::clicked, this, [this] { design::run(this, syncNow()); });
    connect(
        m_startAgain, &QPushButton::clicked, this, [this] { design::run(this, confirmThenStartAgain()); });
    for (QPushButton *again : {m_setUpAfterEnable, m_setUpAfterSync})
        connect(again, &QPushButton::clicked, this, [this] { design::run(this, setUpThisDeviceAgain()); });

    // The bindings follow after the last widget is made, because a change may call refresh at once
    // and it uses the widget members. The value handed over is ignored; refresh reads the cells
    // again.
    const auto rebuild = [this](const auto &) { refresh(); };
    design::bind(this, m_context.identity.currentUserUid(), rebuild);
    design::bind(this, m_context.identity.currentUserEmail(), rebuild);
    design::bind(this, m_context.identity.signInActions(), rebuild);
    design::bind(this, m_context.document.openDocument(), rebuild);
    design::bind(this, m_context.sync.autoSync(), rebuild);
    design::bind(this, m_context.sync.statusLine(), rebuild);
    // Both are read in all three states: neither covers the card.
    m_discoveryWatch = m_context.sync.discovery().subscribe([this] { refresh(); });
    m_uidWatch = m_context.sync.localDocumentUid().subscribe(
        [this] { documentUidChanged(m_context.sync.localDocumentUid().value()); });
    // Takes the value that is already there, so the card does not depend on a later change to
    // learn its document.
    documentUidChanged(m_context.sync.localDocumentUid().value());
}

SyncSection::~SyncSection() = default;

CrashReporter *SyncSection::reporter() const
{
    return m_context.crashReporter.value();
}

reports::SaveFileChooser SyncSection::saveChooser()
{
    return m_context.saveFile ? m_context.saveFile : reports::systemSaveFileChooser(this);
}

// Takes in each state of the document's uid. A failed read is reported when the error appears.
// Settled data also decides whether messages stay: if the uid went from A to B without this card
// asking, the old messages speak of another document and are cleared. If the card asked for the
// reload itself, say after enabling took the uid from none to A, they stay, since they describe
// that very change. The first settled value clears nothing.
void SyncSection::documentUidChanged(const AsyncValue<std::optional<QString>> &value)
{
    if (m_uidErrored.entered(value))
        recordUnexpected(reporter(), value.errorOrNull(), QStringLiteral("cloudSyncDocumentState"));
    m_documentUid = value;
    if (const std::optional<QString> *uid = value.dataOrNull()) {
        // Lowered by the first data to arrive, whether or not the uid changed, so one refresh of
        // our own excuses one change at most.
        const bool own = std::exchange(m_ownRefresh, false);
        if (m_settledUid && *m_settledUid != *uid && !own)
            clearCarriedSyncState();
        m_settledUid = *uid;
        const std::optional<QString> user = m_context.identity.currentUserUid().value();
        // A standing can be read only for a bound document and a signed-in user. This is also
        // where actions is checked, as readRecoveryStanding uses it without a test.
        if (*uid && user && m_context.sync.actions())
            design::run(this, readRecoveryStanding(**uid, *user));
    }
    refresh();
}

// The flag goes up first, because the cell may deliver its new data from inside refreshDocument.
void SyncSection::refreshDocumentFromHere()
{
    m_ownRefresh = true;
    m_context.sync.refreshDocument();
}

// The standing is not among these: it carries the uid it was read for, and refresh ignores it for
// any other document. The missing key versions live in a shared cell, not in this card, and are
// emptied along with the rest.
void SyncSection::clearCarriedSyncState()
{
    m_syncMessage.reset();
    m_offerSetUpAgainAfterSync = false;
    m_syncLine.reset();
    m_enableMessage.reset();
    m_offerSetUpAgainAfterEnable = false;
    m_enableError.reset();
    m_enableContinue.reset();
    m_startAgainContinue.reset();
    m_documentsUsed.reset();
    m_context.sync.missingKeyVersions().set({});
}

QCoro::Task<void> SyncSection::readRecoveryStanding(QString documentUid, QString uid)
{
    SyncPageActions *actions = m_context.sync.actions();
    const LifeGuard::Token alive = m_life.token();
    std::optional<DocumentRecoveryStanding> standing;
    try {
        standing = co_await actions->recoveryStanding(documentUid, uid);
    } catch (...) {
        // A failed read counts as not refused; an earlier value stays.
        qCWarning(lcSyncSection).noquote()
            << "the recovery standing could not be read:" << detailOf(std::current_exception());
    }
    if (!alive || !standing)
        co_return;
    // The uid is stored beside the standing because the document may have changed during the wait;
    // an answer for A is then kept but not applied to B.
    m_standing = standing;
    m_standingFor = documentUid;
    refresh();
}

// Sets the whole card from the members and cells; nothing is carried from one call to the next
// except the prompts, which keep their key on the holder. Signed out, the sign-in parts show and
// the document's states are all off.
void SyncSection::refresh()
{
    const AppLocalizations &main = l10n(this);
    const CloudTexts texts(main);
    const std::optional<QString> uid = m_context.identity.currentUserUid().value();
    SyncPageActions *actions = m_context.sync.actions();
    const bool signedIn = uid.has_value();

    m_signInLine->setVisible(!signedIn);
    m_signIn->setVisible(!signedIn);
    m_signIn->setEnabled(m_context.identity.signInActions().value() && m_context.door
        && m_context.door->offers(DialogId::signIn));
    m_signedIn->setVisible(signedIn);
    const QString email = m_context.identity.currentUserEmail().value().value_or(QString()).trimmed();
    m_signedInAs->setFullText(texts.cloudSignedInAs(email.isEmpty() ? texts.cloudThisAccount() : email));
    m_documentLine->setVisible(signedIn);
    m_documentLine->setText(texts.cloudDocumentLine(m_context.document.openDocument().value().name));

    // The document's state: while it reloads, its last value stands.
    std::optional<std::optional<QString>> known;
    // known has two levels: the outer says whether the uid is known, the inner whether the
    // document has one. Signed in, just one of four states holds: failed on an error, loading when
    // nothing was ever settled, bound with a uid, unbound without. Example: the uid is A and the
    // cell reloads, so dataOrNull is null, there is no error, and known falls back to A; the card
    // stays on bound instead of flashing the progress line. An error does not fall back.
    if (const std::optional<QString> *now = m_documentUid.dataOrNull())
        known = *now;
    else if (!m_documentUid.hasError())
        known = m_settledUid;
    const bool loading = signedIn && !known && !m_documentUid.hasError();
    const bool failed = signedIn && m_documentUid.hasError();
    const bool bound = signedIn && !failed && known && known->has_value();
    const bool unbound = signedIn && !failed && known && !known->has_value();
    m_loading->setVisible(loading);
    m_stateFailed->setVisible(failed);

    // bound is tested first, as **known needs a uid to read. A standing not read yet, or read for
    // another document, counts as not refused, so the sync button shows meanwhile.
    const bool standingKnown = bound && m_standing && m_standingFor == **known;
    const bool refused = standingKnown && m_standing->syncRefused;
    const bool reAnchored = standingKnown && m_standing->accountReAnchored;
    // For a bound document these three exclude each other: not refused shows sync now, refused
    // shows the error line, refused with a re-anchored account shows start again. reAnchored
    // without refused changes nothing.
    m_keyRefused->setVisible(bound && refused && !reAnchored);
    m_startAgain->setVisible(bound && refused && reAnchored);
    m_syncNow->setVisible(bound && !refused);
    for (QPushButton *b : {m_syncNow, m_startAgain}) {
        b->setText(m_syncing     ? texts.cloudSyncing()
                : b == m_syncNow ? texts.cloudSyncNow()
                                 : texts.cloudStartAgain());
        b->setEnabled(!m_syncing && actions);
    }

    const AsyncValue<DocumentDiscoveryResult> discovery = m_context.sync.discovery().value();
    // Discovery matters here only for the hint: while it loads or has failed without data, found
    // is null and the enable button is still offered.
    const DocumentDiscoveryResult *found = discovery.dataOrNull();
    m_hint->setVisible(
        unbound && found && found->kind == DocumentDiscoveryResult::Kind::found && !found->found.isEmpty());
    m_enable->setVisible(unbound);
    m_cloudSees->setVisible(unbound);
    m_enable->setText(m_enabling ? texts.cloudEnabling() : texts.cloudEnable());
    m_enable->setEnabled(!m_enabling && actions);

    showLine(
        m_slotsUsed, m_documentsUsed ? std::optional(texts.cloudSlotsUsed(*m_documentsUsed)) : std::nullopt);
    showLine(m_enableMessageLine, m_enableMessage);
    m_setUpAfterEnable->setVisible(m_offerSetUpAgainAfterEnable);
    m_setUpAfterSync->setVisible(m_offerSetUpAgainAfterSync);
    for (QPushButton *b : {m_setUpAfterEnable, m_setUpAfterSync}) {
        b->setText(m_settingUpAgain ? texts.cloudSettingUp() : texts.cloudSetUpAgain());
        b->setEnabled(!m_settingUpAgain);
    }
    showLine(m_enableErrorLine, m_enableError);

    const AutoSyncStatus autoSync = m_context.sync.autoSync().value();
    QStringList autoLines;
    // Last sync, waiting changes and missing connection each add a line, the last one only if
    // changes wait. With 3 waiting and no connection there are two lines or, after an earlier
    // sync, three; with 0 waiting the connection is not mentioned.
    if (autoSync.lastSynced)
        autoLines << main.syncAutoLastSynced(
            QLocale().toString(autoSync.lastSynced->time(), QLocale::ShortFormat));
    if (autoSync.changesWaiting > 0)
        autoLines << main.syncAutoWaiting(autoSync.changesWaiting);
    if (autoSync.changesWaiting > 0 && autoSync.waitingForConnection)
        autoLines << texts.cloudWaitingForConnection();
    showLine(m_autoLines,
        signedIn && !autoLines.isEmpty() ? std::optional(autoLines.join(QLatin1Char('\n'))) : std::nullopt);
    showLine(m_syncMessageLine, m_syncMessage);
    // The card's own line stands over the live controller's until cleared.
    const QString live = m_context.sync.statusLine().value().controllerLine();
    showLine(m_syncLineText, m_syncLine ? m_syncLine : live.isEmpty() ? std::nullopt : std::optional(live));

    // The prompts are rebuilt only when their result changes.
    const auto placePrompt = [this](QWidget *holder, const std::optional<DocumentSyncEnableResult> &result,
                                 bool startAgain) {
        // The key is kind and head version, such as 1:7, and empty for no result. An equal key
        // with a block in place returns early, so refreshes caused by other cells do not tear down
        // a prompt the user is reading or whose confirmation is open.
        const QVariant shown = holder->property("promptFor");
        const QString key
            = result ? QStringLiteral("%1:%2").arg(int(result->kind)).arg(result->headVersion) : QString();
        if (shown.toString() == key && (key.isEmpty() || !holder->findChildren<QWidget *>().isEmpty()))
            return;
        holder->setProperty("promptFor", key);
        // Deleted later, not now: pressing the prompt's own button can lead through enableSync or
        // rematerialize to this refresh, with the block's handler still running.
        for (QWidget *old : holder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            old->deleteLater();
        holder->setVisible(false);
        if (!result)
            return;
        // startAgain picks the action that asked, so consent given in one holder does not start
        // the other action.
        QWidget *prompt = buildManifestContinuePrompt(
            *result,
            [this, startAgain](
                int head) { design::run(this, startAgain ? rematerialize(head) : enableSync(head)); },
            m_context.door, holder);
        if (!prompt)
            return;
        holder->layout()->addWidget(prompt);
        holder->setVisible(true);
    };
    placePrompt(m_enableContinueHolder, m_enableContinue, false);
    placePrompt(m_startAgainContinueHolder, m_startAgainContinue, true);
}

QCoro::Task<void> SyncSection::signIn()
{
    if (m_context.door)
        (void)co_await m_context.door->open(this, SignIn {});
}

QCoro::Task<void> SyncSection::signOut()
{
    SignInActions *actions = m_context.identity.signInActions().value();
    if (!actions || m_signingOut)
        co_return;
    m_signingOut = true;
    const LifeGuard::Token alive = m_life.token();
    // Fetched before the wait, so that a failure can be reported even if the section is gone when
    // the call returns.
    CrashReporter *crash = reporter();
    std::exception_ptr failure;
    try {
        co_await actions->signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        recordUnexpected(crash, failure, QStringLiteral("cloudSignOut"));
    if (!alive)
        co_return;
    m_signingOut = false;
    if (failure)
        design::showFailure(this, CloudTexts(l10n(this)).cloudSignOutFailed());
}

// Asks first when discovery has found synced documents; with discovery loading, failed or empty it
// goes straight on. No version is passed, because consent to one comes from a prompt that a result
// has asked for.
QCoro::Task<void> SyncSection::confirmThenEnableSync()
{
    if (m_enabling)
        co_return;
    const AsyncValue<DocumentDiscoveryResult> discovery = m_context.sync.discovery().value();
    const DocumentDiscoveryResult *found = discovery.dataOrNull();
    if (found && found->kind == DocumentDiscoveryResult::Kind::found && !found->found.isEmpty()) {
        const CloudTexts texts(l10n(this));
        const LifeGuard::Token alive = m_life.token();
        const bool yes = co_await design::confirm(this,
            {.text = texts.cloudEnableConfirmBody(),
                .title = texts.cloudEnableConfirmTitle(),
                .confirmLabel = texts.cloudEnableConfirm(),
                .question = true,
                .name = QStringLiteral("enable-confirm")});
        if (!alive || !yes)
            co_return;
    }
    co_await enableSync(std::nullopt);
}

namespace {

// Only the two sentences that name this device need its name.
QCoro::Task<QString> thisDeviceNameFor(
    SyncPageActions *actions, QString uid, DocumentSyncEnableFlowResult::Kind kind)
{
    if (kind != FlowKind::needsPeerApproval && kind != FlowKind::servedKeyMismatch)
        co_return QString();
    auto naming = actions->thisDeviceName(uid);
    co_return co_await std::move(naming);
}

} // namespace

// Turns sync on for the open document. The first try comes without a consented version; if the
// result asks for consent, it is kept in m_enableContinue, refresh builds the prompt, and its
// button calls this again with that head version. m_enabling stays up until the recovery code
// dialog has closed, so the button cannot start a second run behind it. Signed out or without
// actions nothing is called and the flag just comes down again.
QCoro::Task<void> SyncSection::enableSync(std::optional<int> consentedHeadVersion)
{
    if (m_enabling)
        co_return;
    m_enabling = true;
    m_enableMessage.reset();
    m_offerSetUpAgainAfterEnable = false;
    m_enableError.reset();
    m_enableContinue.reset();
    refresh();
    const LifeGuard::Token alive = m_life.token();
    const std::optional<QString> uid = m_context.identity.currentUserUid().value();
    SyncPageActions *actions = m_context.sync.actions();
    CrashReporter *crash = reporter();
    std::exception_ptr failure;
    std::shared_ptr<const SecretBytes> code;
    bool floorRecordFailed = false;
    try {
        if (uid && actions) {
            const DocumentSyncEnableFlowResult result
                = co_await actions->enableSync(*uid, consentedHeadVersion);
            const QString name = co_await thisDeviceNameFor(actions, *uid, result.kind);
            if (!alive)
                co_return;
            // Reloads the uid through the own-refresh path, so that the change from unbound to
            // bound does not wipe the message set in the next lines.
            refreshDocumentFromHere();
            m_enableMessage = describeDocumentSyncEnableFlowResult(l10n(this), result, name);
            m_offerSetUpAgainAfterEnable = result.kind == FlowKind::ownKeyTombstoned;
            if (!m_enableMessage && result.kind == FlowKind::ran)
                m_enableContinue = result.inner;
            if (result.documentsUsed)
                m_documentsUsed = result.documentsUsed;
            refresh();
            if (result.kind == FlowKind::ran) {
                code = result.recoveryCode;
                floorRecordFailed
                    = result.inner.kind == InnerKind::enabled && result.inner.ownFloorRecordFailed;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && code && !code->isEmpty()) {
        QString shown = QString::fromUtf8(
            reinterpret_cast<const char *>(code->data()), static_cast<qsizetype>(code->size()));
        auto offering = showRecoveryCodeOffer(std::move(shown));
        co_await std::move(offering);
        if (!alive)
            co_return;
    }
    if (floorRecordFailed) {
        if (crash)
            crash->recordError({QStringLiteral("Error"), QStringLiteral("authorFloorRecordFailed")},
                std::nullopt, {.context = QStringLiteral("devSyncEnable.authorFloorRecord")});
        // Added below the sentence for enabled, which stays: the failed floor record does not turn
        // the run into a failure.
        m_enableMessage = m_enableMessage.value_or(QString()) + QLatin1Char('\n')
            + CloudTexts(l10n(this)).cloudFloorRecordFailed();
    }
    if (failure) {
        qCWarning(lcSyncSection).noquote() << "devSyncEnable failed:" << detailOf(failure);
        recordUnexpected(crash, failure, QStringLiteral("devSyncEnable"));
        if (!alive)
            co_return;
        m_enableError = CloudTexts(l10n(this)).cloudEnableFailed();
    }
    if (!alive)
        co_return;
    m_enabling = false;
    refresh();
}

// Waits until the dialog is closed. Its answer is dropped, as skipping and saving lead to the same
// state here. The dialog deletes itself on closing.
QCoro::Task<void> SyncSection::showRecoveryCodeOffer(QString code)
{
    QPointer<RecoveryCodeOfferDialog> dialog = new RecoveryCodeOfferDialog(std::move(code),
        m_context.identity.secretClipboard(), saveChooser(), reporter(), design::dialogParent(this));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    (void)co_await design::dialogEnd(dialog.data());
}

// Pushes, then pulls, and turns each outcome into a message or a line. A notice from the push ends
// the run before the pull; refused or oversized records do not, they only set a line. Known
// failures get their own handling after the try block: a binding mismatch opens a dialog, a floor
// alarm starts a recovery, an unverified signer is named. The handlers just store what they
// caught, since C++ allows no co_await inside a handler.
QCoro::Task<void> SyncSection::syncNow()
{
    SyncPageActions *actions = m_context.sync.actions();
    if (m_syncing || !actions)
        co_return;
    SyncCells &sync = m_context.sync;
    sync.missingKeyVersions().set({});
    m_syncing = true;
    m_syncMessage.reset();
    m_offerSetUpAgainAfterSync = false;
    m_syncLine.reset();
    refresh();
    const LifeGuard::Token alive = m_life.token();
    const std::optional<QString> uid = m_context.identity.currentUserUid().value();
    CrashReporter *crash = reporter();
    const AppLocalizations &main = l10n(this);

    std::optional<QString> mismatch;
    std::optional<ManifestFloorAlarmedException> alarm;
    std::optional<ManifestFloorNeedsVerificationException> unverified;
    bool selfRevoked = false;
    std::exception_ptr failure;
    try {
        // A missing user is thrown, so it takes the same path as other failures. It also means
        // that the branches below that use *uid run only with a user.
        if (!uid)
            throw std::runtime_error("sync now without a signed-in user");
        const PushRunResult pushed = co_await actions->push(*uid);
        if (!alive)
            co_return;
        const std::optional<QString> notice
            = pushed.notice ? std::optional(main.render(*pushed.notice)) : std::nullopt;
        if (notice) {
            // The triage pulled once already; the next sync now tries again.
            m_syncLine = syncLineWithTooLarge(main, notice, pushed.changesTooLarge, pushed.childrenDropped);
        } else {
            // Example: 2 refused, 1 too large, 0 dropped gives the refusal for 2 followed by the
            // sentence for 1 change. With all three at 0 the line stays empty.
            if (!pushed.refusedRecordUids.isEmpty())
                m_syncLine
                    = syncLineWithTooLarge(main, main.syncRefusedNotice(pushed.refusedRecordUids.size()),
                        pushed.changesTooLarge, pushed.childrenDropped);
            else if (pushed.changesTooLarge > 0 || pushed.childrenDropped > 0)
                m_syncLine = syncLineWithTooLarge(
                    main, std::nullopt, pushed.changesTooLarge, pushed.childrenDropped);
            refresh();
            const PullCounts pulled = co_await actions->pull(*uid, pushed.recordsPushed);
            // This step and the cell below come before the token check, so they are done even if
            // the section went away during the pull.
            co_await actions->afterSuccessfulPull(*uid);
            sync.missingKeyVersions().set(pulled.missingKeyVersions);
            if (!alive)
                co_return;
            if (pulled.resultLine)
                m_syncMessage = main.render(*pulled.resultLine);
        }
    } catch (const DocumentBindingMismatch &e) {
        mismatch = e.documentUid;
    } catch (const ManifestFloorAlarmedException &e) {
        alarm = e;
    } catch (const ManifestFloorSelfRevokedException &) {
        selfRevoked = true;
    } catch (const ManifestFloorNeedsVerificationException &e) {
        unverified = e;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    const CloudTexts texts(main);
    if (mismatch) {
        // The dialog can lead into rematerialize or openSyncedDocument, which lower m_syncing
        // themselves; lowering it again at the end does no harm.
        co_await showBindingMismatchDialog(*mismatch);
    } else if (alarm) {
        bool recovered = false;
        try {
            recovered = co_await actions->recoverManifestFloor(
                *uid, alarm->priorFloorVersion, alarm->candidateVersion);
        } catch (...) {
            qCWarning(lcSyncSection).noquote()
                << "the floor recovery failed:" << detailOf(std::current_exception());
        }
        if (!alive)
            co_return;
        if (recovered)
            m_syncMessage = texts.cloudFloorRecovered();
        else
            m_syncLine = texts.cloudFloorRefused();
    } else if (selfRevoked) {
        m_syncLine = texts.cloudSelfRevoked();
    } else if (unverified) {
        QString words;
        try {
            words = co_await actions->signerWords(*uid, unverified->signerDeviceId);
        } catch (...) {
            recordUnexpected(crash, std::current_exception(), QStringLiteral("devSyncSignerName"));
        }
        if (!alive)
            co_return;
        m_syncLine = texts.cloudSignerNotVerified(words.isEmpty() ? texts.cloudThatDevice() : words);
    } else if (failure) {
        qCWarning(lcSyncSection).noquote() << "devSync failed:" << detailOf(failure);
        recordUnexpected(crash, failure, QStringLiteral("devSync"));
        // Rethrown just to learn its type: a missing document key gets its own sentence, the rest
        // share one.
        bool noKey = false;
        try {
            std::rethrow_exception(failure);
        } catch (const NoDocumentKeyHeldError &) {
            noKey = true;
        } catch (...) {
            logSwallowed(lcSyncSection(), "tell a missing key from another failure");
        }
        m_syncLine = noKey ? texts.cloudNoDocumentKey() : texts.cloudSyncDidNotFinish();
    }
    if (!alive)
        co_return;
    m_syncing = false;
    refresh();
}

// Checks m_syncing before asking, because rematerialize itself does not.
QCoro::Task<void> SyncSection::confirmThenStartAgain()
{
    if (m_syncing)
        co_return;
    const CloudTexts texts(l10n(this));
    const LifeGuard::Token alive = m_life.token();
    const bool yes = co_await design::confirm(this,
        {.text = texts.cloudStartAgainBody(),
            .title = texts.cloudStartAgainTitle(),
            .confirmLabel = texts.cloudStartAgain(),
            .question = true,
            .name = QStringLiteral("start-again-confirm")});
    if (alive && yes)
        co_await rematerialize(std::nullopt);
}

// Starts again, and like enableSync turns a result that needs consent into a prompt, here through
// m_startAgainContinue. Its words go to the sync message and line, not to those of enabling. It
// does not return when m_syncing is up: after a binding mismatch it is reached from inside
// syncNow, which still holds the flag.
QCoro::Task<void> SyncSection::rematerialize(std::optional<int> consentedHeadVersion)
{
    SyncPageActions *actions = m_context.sync.actions();
    if (!actions)
        co_return;
    m_syncing = true;
    m_syncLine.reset();
    m_syncMessage.reset();
    m_offerSetUpAgainAfterSync = false;
    m_startAgainContinue.reset();
    refresh();
    const LifeGuard::Token alive = m_life.token();
    const std::optional<QString> uid = m_context.identity.currentUserUid().value();
    CrashReporter *crash = reporter();
    std::exception_ptr failure;
    try {
        if (!uid)
            throw std::runtime_error("start again without a signed-in user");
        const DocumentSyncEnableFlowResult result
            = co_await actions->rematerialize(*uid, consentedHeadVersion);
        const QString name = co_await thisDeviceNameFor(actions, *uid, result.kind);
        if (!alive)
            co_return;
        refreshDocumentFromHere();
        m_syncMessage = describeDocumentSyncEnableFlowResult(l10n(this), result, name);
        m_offerSetUpAgainAfterSync = result.kind == FlowKind::ownKeyTombstoned;
        if (!m_syncMessage && result.kind == FlowKind::ran)
            m_startAgainContinue = result.inner;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcSyncSection).noquote() << "devSyncRematerialize failed:" << detailOf(failure);
        recordUnexpected(crash, failure, QStringLiteral("devSyncRematerialize"));
    }
    if (!alive)
        co_return;
    if (failure)
        m_syncLine = CloudTexts(l10n(this)).cloudSyncDidNotFinish();
    m_syncing = false;
    refresh();
}

// Each button closes the dialog with its choice as the result code, which
// showBindingMismatchDialog compares with the enum. Open synced is the default button, so Enter
// picks it.
QDialog *bindingMismatchDialog(QWidget *parent)
{
    const CloudTexts texts(l10n(parent));
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("binding-mismatch"));
    dialog->setWindowTitle(texts.cloudMismatchTitle());
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(texts.cloudMismatchTitle(), dialog);
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(title);
    auto *body = new QLabel(texts.cloudMismatchBody(), dialog);
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    body->setFixedWidth(540);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto add = [&](const QString &label, const char *name, const char *style, MismatchChoice choice) {
        QPushButton *b = button(label, name, style, dialog);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, choice] { dialog->done(int(choice)); });
        buttons->addWidget(b);
        return b;
    };
    add(texts.cloudCancel(), "mismatch-cancel", "text", MismatchChoice::cancel);
    add(texts.cloudMismatchNewDocument(), "mismatch-new-document", "outlined", MismatchChoice::newDocument);
    add(texts.cloudMismatchOpenSynced(), "mismatch-open-synced", "filled", MismatchChoice::openSynced)
        ->setDefault(true);
    column->addLayout(buttons);
    return dialog;
}

QCoro::Task<void> SyncSection::showBindingMismatchDialog(QString documentUid)
{
    QPointer<QDialog> dialog = bindingMismatchDialog(design::dialogParent(this));
    dialog->setWindowModality(Qt::WindowModal);
    const LifeGuard::Token alive = m_life.token();
    dialog->open();
    // The QPointer covers the parent being destroyed with the dialog while this waits; otherwise
    // the dialog is deleted here, as it has no delete-on-close.
    const int chosen = co_await design::dialogEnd(dialog.data());
    if (dialog)
        dialog->deleteLater();
    if (!alive)
        co_return;
    // Results other than these two, cancel among them, change nothing.
    if (chosen == int(MismatchChoice::newDocument))
        co_await rematerialize(std::nullopt);
    else if (chosen == int(MismatchChoice::openSynced))
        co_await openSyncedDocument(documentUid);
}

// Acts only after a confirmation, and m_settingUpAgain goes up after it; a declined confirmation
// leaves the card untouched. Both set-up buttons lead here, so success clears the messages and
// offers of enabling and of syncing alike.
QCoro::Task<void> SyncSection::setUpThisDeviceAgain()
{
    SyncPageActions *actions = m_context.sync.actions();
    if (m_settingUpAgain || !actions)
        co_return;
    const CloudTexts texts(l10n(this));
    const LifeGuard::Token alive = m_life.token();
    const bool yes = co_await design::confirm(this,
        {.text = texts.cloudSetUpAgainBody(),
            .title = texts.cloudSetUpAgainTitle(),
            .confirmLabel = texts.cloudSetUpAgain(),
            .question = true,
            .name = QStringLiteral("set-up-again-confirm")});
    if (!alive || !yes)
        co_return;
    m_settingUpAgain = true;
    refresh();
    const std::optional<QString> uid = m_context.identity.currentUserUid().value();
    CrashReporter *crash = reporter();
    std::exception_ptr failure;
    try {
        if (!uid)
            throw std::runtime_error("set up again without a signed-in user");
        co_await actions->setUpThisDeviceAgain(*uid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        recordUnexpected(crash, failure, QStringLiteral("setUpThisDeviceAgain"));
    if (!alive)
        co_return;
    if (!failure) {
        m_enableMessage.reset();
        m_offerSetUpAgainAfterEnable = false;
        m_enableError.reset();
        m_syncMessage.reset();
        m_offerSetUpAgainAfterSync = false;
        m_syncLine.reset();
    } else {
        // On failure the offers stay, so the button is there for another try. The error goes to
        // the enable line whichever button was pressed.
        m_enableError = texts.cloudSetUpAgainFailed();
    }
    m_settingUpAgain = false;
    refresh();
}

// Sets m_syncing for the time of the join, so both sync buttons wait. The outcome fills at most
// one line: done sets the message and clears the sync line, a refusal sets just the sync line,
// cancelled leaves both empty.
QCoro::Task<void> SyncSection::openSyncedDocument(QString documentUid)
{
    const std::optional<QString> uid = m_context.identity.currentUserUid().value();
    if (!uid)
        co_return;
    m_syncing = true;
    m_syncLine.reset();
    m_syncMessage.reset();
    m_offerSetUpAgainAfterSync = false;
    m_startAgainContinue.reset();
    refresh();
    const LifeGuard::Token alive = m_life.token();
    const SyncedJoin join = co_await joinSyncedDocument(documentUid, *uid, true);
    if (!alive)
        co_return;
    m_syncing = false;
    if (join.outcome == SyncedJoinOutcome::done)
        m_syncMessage = CloudTexts(l10n(this)).cloudJoined();
    m_syncLine = syncedJoinFailureLine(l10n(this), join);
    refresh();
}

// Asks where to put the synced document, checks the target, then joins it there. An absent or
// empty choice and missing actions return a default SyncedJoin, a refused target returns its
// refusal, and none of these reach the joining call. An exception from the join becomes a failed
// outcome with a readable reason instead of leaving this coroutine. The uids are passed by value
// so they last through the waits.
QCoro::Task<SyncedJoin> SyncSection::joinSyncedDocument(
    QString documentUid, QString uid, bool unbindReplacedFile)
{
    SyncPageActions *actions = m_context.sync.actions();
    const AppLocalizations &main = l10n(this);
    const CloudTexts texts(main);
    const LifeGuard::Token alive = m_life.token();
    const std::optional<QString> openPath = m_context.document.openDocument().value().path;
    CrashReporter *crash = reporter();
    const reports::SaveFileChooser chooser = saveChooser();
    reports::SaveRequest request {.suggestedName = joinSuggestedName(documentUid),
        .filterLabel = texts.cloudJoinFileType(),
        .extension = QStringLiteral("tldb")};
    auto asking = chooser(std::move(request));
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!alive || !chosen || chosen->isEmpty())
        co_return SyncedJoin {};
    // The ending is settled before the check, so that refusedJoinTarget sees the same path the
    // join will use: checking the bare name could miss a file that exists with the ending.
    const QFileInfo target(QDir::cleanPath(document::ensureTldbExtension(*chosen)));
    if (const std::optional<SyncedJoin> refused
        = refusedJoinTarget(main, openPath, target.absoluteFilePath()))
        co_return *refused;
    if (!actions)
        co_return SyncedJoin {};
    SyncedJoin outcome;
    try {
        auto joining
            = actions->joinSyncedDocument(documentUid, uid, target.absoluteFilePath(), unbindReplacedFile);
        const DocumentJoinResult joined = co_await std::move(joining);
        switch (joined) {
        case DocumentJoinResult::joined:
            outcome.outcome = SyncedJoinOutcome::done;
            break;
        case DocumentJoinResult::alreadyBoundLocally:
            outcome.outcome = SyncedJoinOutcome::alreadyBound;
            break;
        case DocumentJoinResult::refusedNotEmpty:
            outcome.outcome = SyncedJoinOutcome::notEmpty;
            break;
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        qCWarning(lcSyncSection).noquote() << "devDocumentJoin failed:" << detailOf(failure);
        recordUnexpected(crash, failure, QStringLiteral("devDocumentJoin"));
        // The words come from the section's texts, so without the section the outcome stays at its
        // default; the report above is sent either way.
        if (alive)
            outcome = {.outcome = SyncedJoinOutcome::failed,
                .failure = texts.cloudJoinFailed(main.render(classifyFault(failure).message()))};
    }
    // Done after failures too, since a join that broke off may have changed the document's state.
    // As a refresh of our own it keeps the card's messages.
    if (alive)
        refreshDocumentFromHere();
    co_return outcome;
}

} // namespace tl::ui
