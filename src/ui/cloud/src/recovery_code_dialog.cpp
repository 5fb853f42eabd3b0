/*
 * Offers a recovery code and makes leaving without it a deliberate act. The dialog stacks two
 * pages: the code with its save, copy and tick box, and a warning reached through skip. It ends as
 * accepted through the done button once the box is ticked, or as rejected through the warning's
 * button or, with the box ticked, by Escape. Saving and copying are coroutines that change the
 * members and then call refresh, which redraws buttons and notes from them. Each takes a life
 * token first and checks it after waiting, since the dialog may be gone by then.
 */
#include "tl_ui_cloud/cloud_page.h"

#include "tl_core/secret_clipboard.h"
#include "tl_core/swallowed.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/cloud.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRecoveryDialog, "RecoveryCodeDialog")

namespace tl::ui {

namespace {

// Auto-default is off because a QDialog would otherwise let Enter press one of its push buttons,
// such as skip or save, without it being chosen.
QPushButton *dialogButton(const QString &label, const char *name, const char *style, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty("buttonStyle", QString::fromLatin1(style));
    b->setAutoDefault(false);
    return b;
}

// Plain text, so that characters like < in the words are shown as they are and not read as markup.
QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The code comes first on its own line, then an empty line and the warning: for code ABCD the file
// reads ABCD, blank, warning, and ends with a newline.
QString recoveryCodeFileContent(const AppLocalizations &texts, const QString &code)
{
    return code + QStringLiteral("\n\n") + CloudTexts(texts).cloudRecoveryFileWarning() + QLatin1Char('\n');
}

RecoveryCodeOfferDialog::RecoveryCodeOfferDialog(QString code, SecretClipboard *clipboard,
    reports::SaveFileChooser saveFile, CrashReporter *reporter, QWidget *parent)
    : QDialog(parent)
    , m_code(std::move(code))
    , m_clipboard(clipboard)
    , m_saveFile(std::move(saveFile))
    , m_reporter(reporter)
{
    setObjectName(QStringLiteral("recovery-code-offer"));
    // No close button: it closes only through its own buttons.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
        & ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
    const CloudTexts texts(l10n(this));
    setWindowTitle(texts.cloudRecoveryTitle());
    auto *column = new QVBoxLayout(this);
    m_views = new QStackedWidget(this);
    column->addWidget(m_views);

    auto *codeView = new QWidget(m_views);
    codeView->setObjectName(QStringLiteral("recovery-code-view"));
    // The fixed width also sets the minimum width, which fitPages uses to work out the height of
    // the wrapped lines.
    codeView->setFixedWidth(420);
    auto *codeColumn = new QVBoxLayout(codeView);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    auto *title = wrapped(texts.cloudRecoveryTitle(), codeView);
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    codeColumn->addWidget(title);
    codeColumn->addWidget(wrapped(texts.cloudRecoveryBody(), codeView));
    codeColumn->addWidget(design::mutedNote(texts.cloudRecoveryOnce(), codeView));
    auto *shown = new QLabel(m_code, codeView);
    shown->setObjectName(QStringLiteral("recovery-code"));
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setProperty("textStyle", QStringLiteral("titleLarge"));
    design::setMonospace(shown);
    codeColumn->addWidget(shown);
    m_note = new QLabel(codeView);
    m_note->setObjectName(QStringLiteral("recovery-saved-note"));
    m_note->setProperty("tone", QStringLiteral("primary"));
    m_note->setWordWrap(true);
    codeColumn->addWidget(m_note);
    m_error = new QLabel(codeView);
    m_error->setObjectName(QStringLiteral("recovery-save-error"));
    m_error->setProperty("tone", QStringLiteral("error"));
    m_error->setWordWrap(true);
    codeColumn->addWidget(m_error);
    auto *fileButtons = new QHBoxLayout;
    m_save = dialogButton(texts.cloudRecoverySave(), "recovery-save", "outlined", codeView);
    auto *copy = dialogButton(texts.cloudRecoveryCopy(), "recovery-copy", "outlined", codeView);
    // Without a clipboard the button stays off; copyCode checks for null again on its own.
    copy->setEnabled(m_clipboard != nullptr);
    fileButtons->addWidget(m_save);
    fileButtons->addWidget(copy);
    fileButtons->addStretch(1);
    codeColumn->addLayout(fileButtons);
    m_savedIt = new QCheckBox(texts.cloudRecoverySavedIt(), codeView);
    m_savedIt->setObjectName(QStringLiteral("recovery-saved-it"));
    codeColumn->addWidget(m_savedIt);
    auto *codeButtons = new QHBoxLayout;
    auto *skip = dialogButton(texts.cloudRecoverySkip(), "recovery-skip", "text", codeView);
    m_done = dialogButton(texts.cloudRecoveryDone(), "recovery-done", "filled", codeView);
    codeButtons->addStretch(1);
    codeButtons->addWidget(skip);
    codeButtons->addWidget(m_done);
    codeColumn->addLayout(codeButtons);
    m_views->addWidget(codeView);

    auto *skipView = new QWidget(m_views);
    skipView->setObjectName(QStringLiteral("recovery-skip-view"));
    skipView->setFixedWidth(420);
    auto *skipColumn = new QVBoxLayout(skipView);
    skipColumn->setContentsMargins(0, 0, 0, 0);
    auto *skipTitle = wrapped(texts.cloudRecoverySkipTitle(), skipView);
    skipTitle->setProperty("textStyle", QStringLiteral("titleMedium"));
    skipColumn->addWidget(skipTitle);
    skipColumn->addWidget(wrapped(texts.cloudRecoverySkipBody(), skipView));
    skipColumn->addStretch(1);
    auto *skipButtons = new QHBoxLayout;
    auto *back = dialogButton(texts.cloudRecoveryGoBack(), "recovery-go-back", "text", skipView);
    auto *skipAnyway
        = dialogButton(texts.cloudRecoverySkipAnyway(), "recovery-skip-anyway", "filled", skipView);
    skipAnyway->setProperty("tone", QStringLiteral("error"));
    skipButtons->addStretch(1);
    skipButtons->addWidget(back);
    skipButtons->addWidget(skipAnyway);
    skipColumn->addLayout(skipButtons);
    m_views->addWidget(skipView);

    connect(m_savedIt, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_savedIt->isChecked())
            done(QDialog::Accepted);
    });
    connect(m_save, &QPushButton::clicked, this, [this] { design::run(this, saveToFile()); });
    connect(copy, &QPushButton::clicked, this, [this] { design::run(this, copyCode()); });
    connect(skip, &QPushButton::clicked, this, [this] { showSkipWarning(true); });
    connect(back, &QPushButton::clicked, this, [this] { showSkipWarning(false); });
    // Calls done directly: reject is overridden to refuse while the box is not ticked or the
    // warning page is up, so it would not close the dialog from here.
    connect(skipAnyway, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    refresh();
}

RecoveryCodeOfferDialog::~RecoveryCodeOfferDialog()
{
    m_code.fill(QChar(0));
}

// Closing this way passes only with the box ticked and the code page showing. On the warning page
// it does nothing, even with the box ticked.
void RecoveryCodeOfferDialog::reject()
{
    // Escape and the window's own close ask nothing of a code not yet saved.
    if (m_savedIt->isChecked() && m_views->currentIndex() == 0)
        QDialog::reject();
}

// Swallows Escape while the box is not ticked. With it ticked, QDialog turns the key into reject,
// where the page is checked too.
void RecoveryCodeOfferDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !m_savedIt->isChecked()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The numbers follow the order in which the constructor added the pages: 0 the code, 1 the
// warning.
void RecoveryCodeOfferDialog::showSkipWarning(bool shown)
{
    m_views->setCurrentIndex(shown ? 1 : 0);
    setWindowTitle(shown ? CloudTexts(l10n(this)).cloudRecoverySkipTitle()
                         : CloudTexts(l10n(this)).cloudRecoveryTitle());
}

void RecoveryCodeOfferDialog::showEvent(QShowEvent *event)
{
    fitPages();
    QDialog::showEvent(event);
}

void RecoveryCodeOfferDialog::fitPages()
{
    // The stack asks its pages for no height at their width, which would cut
    // the wrapped lines.
    int tallest = 0;
    // Both pages count, so that switching between them does not change the minimum height: for
    // pages of 310 and 240 it is 310. A page whose height does not depend on its width returns -1
    // and loses to the starting 0.
    for (int i = 0; i < m_views->count(); ++i) {
        QWidget *page = m_views->widget(i);
        tallest = std::max(tallest, page->heightForWidth(page->minimumWidth()));
    }
    m_views->setMinimumHeight(tallest);
}

// Puts the members on the widgets; code that changes m_saving, a note or an error has to call it
// afterwards. It measures the pages again at the end, because a note that appears makes the code
// page taller.
void RecoveryCodeOfferDialog::refresh()
{
    const CloudTexts texts(l10n(this));
    m_done->setEnabled(m_savedIt->isChecked());
    m_save->setEnabled(!m_saving);
    m_save->setText(m_saving ? texts.cloudRecoverySaving() : texts.cloudRecoverySave());
    design::showOrHide(m_note, m_savedNote.value_or(QString()));
    design::showOrHide(m_error, m_saveError.value_or(QString()));
    fitPages();
}

// m_saving goes up inside the chooser, not at the start, so a cancelled choice leaves the notes
// and the button as they were.
QCoro::Task<void> RecoveryCodeOfferDialog::saveToFile()
{
    if (m_saving)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    const CloudTexts texts(l10n(this));
    const QString content = recoveryCodeFileContent(l10n(this), m_code);
    // Copied out of the member, since the report in the catch block may run after the dialog is
    // gone.
    CrashReporter *crash = m_reporter;
    reports::SaveFileChooser ask = m_saveFile;
    // "Saving…" shows once a place was chosen; a cancelled dialog changes nothing.
    const reports::SaveFileChooser chooser
        = [this, alive, ask](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
        auto asking = ask(std::move(request));
        const std::optional<QString> path = co_await std::move(asking);
        // Both are needed: a path means that writing is about to start, and the token says that
        // the members may still be touched.
        if (path && alive) {
            m_saving = true;
            m_savedNote.reset();
            m_saveError.reset();
            refresh();
        }
        co_return path;
    };
    std::optional<QString> savedTo;
    std::exception_ptr failure;
    try {
        auto saving = reports::saveTextFile(content, QStringLiteral("txt"),
            QStringLiteral("tillora-recovery-code.txt"), chooser, reports::SavedFileAccess::ownerOnly);
        savedTo = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
        recordUnexpected(crash, failure, QStringLiteral("recoveryCodeSaveToFile"));
    }
    if (!alive)
        co_return;
    if (savedTo)
        m_savedNote = texts.cloudRecoverySaved();
    if (failure)
        m_saveError = texts.cloudRecoverySaveFailed();
    m_saving = false;
    refresh();
}

QCoro::Task<void> RecoveryCodeOfferDialog::copyCode()
{
    if (!m_clipboard)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    bool copied = false;
    try {
        (void)co_await m_clipboard->copy(m_code);
        copied = true;
    } catch (...) {
        // The dialog says the copy failed; the log says why.
        logSwallowed(lcRecoveryDialog(), "copy the recovery code");
    }
    if (!alive)
        co_return;
    const CloudTexts texts(l10n(this));
    // A successful copy clears the failure of an earlier try, including one left by saving, since
    // both share the error line.
    if (copied) {
        m_savedNote = texts.cloudRecoveryCopied();
        m_saveError.reset();
    } else {
        m_saveError = texts.cloudRecoveryCopyFailed();
    }
    refresh();
}

} // namespace tl::ui
