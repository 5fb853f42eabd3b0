/*
 * Lets the user link a bank feed with a pasted token, import from it and disconnect it.
 * BankFeedSection holds two panels and picks one from the link state cell of m_feed. Its three
 * coroutines, connectFeed, syncFeed and disconnectFeed, check m_busy and the link state first, so
 * a second click does not start a second job. A sync fetches, asks through BankFeedMatchDialog
 * about accounts without a match, then imports, in that order. Failures are put into words for
 * m_error, while a finished import is reported in a snack bar.
 */
#include "tl_ui_settings/bank_feed_section.h"

#include "settings_parts.h"
#include "tl_core/failure.h"
#include "tl_design/bind.h"
#include "tl_design/color_scheme.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/bank_feed.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

Q_LOGGING_CATEGORY(lcBankFeedSection, "BankFeedSection")

namespace {

// Qt makes push buttons inside a dialog auto-default, so Enter would press whichever has the
// focus. Turning that off leaves Enter to the one button the dialog marks with setDefault().
QPushButton *button(const QString &text, const char *name, const char *style, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setProperty("buttonStyle", QLatin1String(style));
    b->setAutoDefault(false);
    return b;
}

// Gives an empty string for an empty list, so callers test fetch.errors before they use the
// result.
QString joinedErrors(const FeedFetch &fetch)
{
    return fetch.errors.join(QStringLiteral("; "));
}

// Builds the sentence from the inside out: each later text takes the summary so far as its
// argument. With 2 unreadable transactions and one error, the counts are wrapped by the unreadable
// text and that result by the reported text; with neither, the plain counts are returned.
QString summaryOf(const BankFeedTexts &texts, const FeedImportTotals &totals, const FeedFetch &fetch)
{
    QString summary = texts.bankFeedSummary(totals.added, totals.duplicates, totals.markedImported);
    if (fetch.skippedTransactions > 0)
        summary = texts.bankFeedSummaryUnreadable(summary, fetch.skippedTransactions);
    if (!fetch.errors.isEmpty())
        summary = texts.bankFeedSummaryReported(summary, joinedErrors(fetch));
    return summary;
}

} // namespace

// Row i of the grid, m_unmapped[i] and m_choices[i] stand for the same feed account. choices()
// pairs them by index alone, so the loop must add exactly one combo box per account, in list
// order.
BankFeedMatchDialog::BankFeedMatchDialog(const QList<FeedAccount> &unmapped,
    SequenceCell<QList<ImportAccount>, DocumentDatabase *> &accounts, QWidget *parent)
    : QDialog(parent)
    , m_unmapped(unmapped)
{
    const BankFeedTexts texts(l10n(parent));
    setObjectName(QStringLiteral("bankfeed-match-dialog"));
    setWindowTitle(texts.bankFeedMatchTitle());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *title = new QLabel(texts.bankFeedMatchTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(title);
    auto *intro = new QLabel(texts.bankFeedMatchIntro(unmapped.size()), this);
    intro->setObjectName(QStringLiteral("bankfeed-match-intro"));
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(16);
    rows->setColumnStretch(0, 1);
    for (qsizetype i = 0; i < unmapped.size(); ++i) {
        const FeedAccount &account = unmapped[i];
        // The organisation is added only when the feed gives one, so that the text has no empty
        // part. The same string serves as the accessible name of the combo box.
        const QString shown = account.orgName.isEmpty()
            ? account.name
            : texts.bankFeedMatchAccount(account.name, account.orgName);
        auto *name = new QLabel(shown, this);
        name->setWordWrap(true);
        auto *choice = new QComboBox(this);
        choice->setObjectName(QStringLiteral("bankfeed-match-choice-%1").arg(i));
        choice->setAccessibleName(shown);
        choice->setMinimumWidth(200);
        name->setBuddy(choice);
        rows->addWidget(name, int(i), 0);
        rows->addWidget(choice, int(i), 1);
        m_choices.push_back(choice);
    }
    column->addLayout(rows);
    auto *actions = new QHBoxLayout;
    auto *cancel = button(texts.bankFeedMatchCancel(), "bankfeed-match-cancel", "text", this);
    auto *proceed = button(texts.bankFeedMatchContinue(), "bankfeed-match-continue", "filled", this);
    proceed->setDefault(true);
    actions->addWidget(cancel);
    actions->addStretch(1);
    actions->addWidget(proceed);
    column->addLayout(actions);
    // The column has margins of 24 on the left and the right, 48 together, which leaves 480 for
    // the content.
    setFixedWidth(480 + 48);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
    // Gives the combo boxes their "create new" entry before any account list has arrived, so the
    // dialog can be answered at once. The binding below refills them whenever the list comes in or
    // changes.
    fill({});
    design::bind(this, accounts, [this](const QList<ImportAccount> &list) { fill(list); });
}

// Rebuilds the combo boxes from scratch. Item 0 is "create new" and carries no data; the other
// items carry the account id, and this difference is what choices() reads.
void BankFeedMatchDialog::fill(const QList<ImportAccount> &accounts)
{
    const BankFeedTexts texts(l10n(this));
    for (QComboBox *choice : m_choices) {
        // A list that arrives or changes keeps the account already chosen.
        const QVariant chosen = choice->currentData();
        // Clearing also drops the current item, so its data has to be read before this.
        choice->clear();
        choice->addItem(texts.bankFeedMatchCreateNew());
        for (const ImportAccount &account : accounts)
            choice->addItem(account.name, QVariant::fromValue(qint64(account.id)));
        // The choice is found again by id and not by position, since the new list may be ordered
        // differently. If id 7 was at index 2 and now stands at 4, this gives 4; if the account is
        // gone, it gives -1.
        const int again = chosen.isValid() ? choice->findData(chosen) : -1;
        // Both -1 and 0 end at item 0, so a chosen account that has vanished falls back to "create
        // new".
        choice->setCurrentIndex(again > 0 ? again : 0);
    }
}

// Answers in the order of m_unmapped, with one entry per feed account. An empty optional means
// that a new account is to be created for it.
FeedAccountChoices BankFeedMatchDialog::choices() const
{
    FeedAccountChoices out;
    for (qsizetype i = 0; i < m_unmapped.size(); ++i) {
        const QVariant chosen = m_choices[i]->currentData();
        // Item 0 has no data, so its QVariant is invalid and becomes nullopt. The id goes in as
        // qint64 and comes out through toLongLong(), which loses nothing.
        out.push_back({m_unmapped[i].id,
            chosen.isValid() ? std::optional<std::int64_t>(chosen.toLongLong()) : std::nullopt});
    }
    return out;
}

// Shows the dialog and waits for its end without blocking the event loop. The result is nullopt
// when the user cancels or the dialog is destroyed, which differs from a list whose entries are
// nullopt. The accounts cell is held by reference and must outlive the wait.
QCoro::Task<std::optional<FeedAccountChoices>> matchBankFeedAccounts(QWidget *over,
    QList<FeedAccount> unmapped, SequenceCell<QList<ImportAccount>, DocumentDatabase *> &accounts)
{
    // The dialog is a child of the widget it covers and is deleted with it, even during the wait.
    // QPointer turns null in that case.
    QPointer<BankFeedMatchDialog> dialog = new BankFeedMatchDialog(unmapped, accounts, over);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await design::dialogEnd(dialog.data());
    // Nothing can be read from a dialog that is gone, so this counts as a cancel.
    if (!dialog)
        co_return std::nullopt;
    std::optional<FeedAccountChoices> choices;
    if (result == QDialog::Accepted)
        choices = dialog->choices();
    // The choices were read above, because they come from the combo boxes inside the dialog.
    // Deletion is left to the event loop, as a signal of the dialog may still be on the call stack
    // here.
    dialog->deleteLater();
    co_return choices;
}

// Builds both panels, the busy line and the error line once. From then on the link state only
// decides what is visible and enabled; no widget is created later. The feed is kept by reference
// and has to outlive the section.
BankFeedSection::BankFeedSection(BankFeedCells &feed, std::function<void(QString)> openLink, QWidget *parent)
    : QWidget(parent)
    , m_feed(feed)
    , m_openLink(std::move(openLink))
{
    const BankFeedTexts texts(l10n(this));
    const design::ColorScheme scheme = design::schemeOf(this);
    setObjectName(QStringLiteral("bankfeed-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_notConnected = new QWidget(this);
    auto *offer = new QVBoxLayout(m_notConnected);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(8);
    auto *explanation = settings_parts::mutedLine(texts.bankFeedExplanation(), m_notConnected);
    explanation->setProperty("textStyle", QStringLiteral("bodySmall"));
    offer->addWidget(explanation);
    auto *row = new QHBoxLayout;
    m_token = new QLineEdit(m_notConnected);
    m_token->setObjectName(QStringLiteral("bankfeed-token"));
    m_token->setPlaceholderText(texts.bankFeedTokenLabel());
    m_token->setAccessibleName(texts.bankFeedTokenLabel());
    m_token->setMaximumWidth(340);
    m_token->addAction(design::icon(design::IconName::share, QColor::fromRgba(scheme.onSurfaceVariant)),
        QLineEdit::LeadingPosition);
    m_connect = button(texts.bankFeedConnect(), "bankfeed-connect", "filled", m_notConnected);
    row->addWidget(m_token, 1);
    row->addWidget(m_connect);
    row->addStretch(0);
    offer->addLayout(row);
    auto *link = button(texts.bankFeedGetToken(), "bankfeed-get-token", "text", m_notConnected);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont underlined = link->font();
    underlined.setUnderline(true);
    link->setFont(underlined);
    // No page to open without a configured bridge.
    link->setEnabled(m_openLink && m_feed.tokenPage().isValid());
    auto *linkRow = new QHBoxLayout;
    linkRow->addWidget(link);
    linkRow->addStretch(1);
    offer->addLayout(linkRow);
    column->addWidget(m_notConnected);

    m_connected = new QWidget(this);
    auto *linked = new QVBoxLayout(m_connected);
    linked->setContentsMargins(0, 0, 0, 0);
    linked->setSpacing(8);
    auto *status = new QHBoxLayout;
    auto *mark = new QLabel(m_connected);
    mark->setPixmap(
        design::icon(design::IconName::checkCircle, QColor::fromRgba(scheme.primary)).pixmap(20, 20));
    auto *connectedText = new QLabel(texts.bankFeedConnected(), m_connected);
    connectedText->setObjectName(QStringLiteral("bankfeed-connected"));
    status->addWidget(mark);
    status->addWidget(connectedText, 1);
    linked->addLayout(status);
    auto *actions = new QHBoxLayout;
    m_sync = button(texts.bankFeedSyncNow(), "bankfeed-sync", "filled", m_connected);
    m_sync->setIcon(design::icon(design::IconName::syncAlt, QColor::fromRgba(scheme.onPrimary)));
    m_disconnect = button(texts.bankFeedDisconnect(), "bankfeed-disconnect", "outlined", m_connected);
    actions->addWidget(m_sync);
    actions->addWidget(m_disconnect);
    actions->addStretch(1);
    linked->addLayout(actions);
    column->addWidget(m_connected);

    m_busyLine = new design::JobProgressLine(this);
    m_busyLine->setObjectName(QStringLiteral("bankfeed-busy"));
    m_busyLine->hide();
    column->addWidget(m_busyLine);
    m_error = new design::InlineFailure(this);
    m_error->setObjectName(QStringLiteral("bankfeed-error"));
    column->addWidget(m_error);

    // Enter in the token field and the button start the same coroutine. Enter still works while
    // the button is disabled, so connectFeed() repeats the state checks itself.
    connect(m_connect, &QPushButton::clicked, this, [this] { design::run(this, connectFeed()); });
    connect(m_token, &QLineEdit::returnPressed, this, [this] { design::run(this, connectFeed()); });
    connect(m_sync, &QPushButton::clicked, this, [this] { design::run(this, syncFeed()); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { design::run(this, disconnectFeed()); });
    connect(link, &QPushButton::clicked, this, [this] {
        if (m_openLink)
            m_openLink(m_feed.tokenPage().toString());
    });
    // Bound last, because show() touches both panels, the busy line, the error line and the
    // buttons, which must exist by then.
    design::bind(this, m_feed.link(), [this](BankFeedLink state) { show(state); });
}

// Every state but connected shows the token panel, so it is also seen while the link is being read
// and when the credential store cannot be reached. In those two states setBusy() keeps its connect
// button disabled.
void BankFeedSection::show(BankFeedLink link)
{
    m_connected->setVisible(link == BankFeedLink::connected);
    m_notConnected->setVisible(link != BankFeedLink::connected);
    if (link == BankFeedLink::storeUnavailable)
        setError(l10n(this).bankfeedCredentialStoreUnavailable());
    // The busy flag stays as it is, but what the buttons allow also depends on the link state, so
    // it is worked out again.
    setBusy(m_busy);
}

// Combines the section's own job with the state of the link. With busy false and the link still
// being read, the progress line shows and the three buttons stay disabled, just as during a job.
void BankFeedSection::setBusy(bool busy)
{
    m_busy = busy;
    const BankFeedLink link = m_feed.link().value();
    const bool reading = link == BankFeedLink::reading;
    m_busyLine->setVisible(busy || reading);
    m_busyLine->setBusy(busy || reading);
    const bool idle = !busy && !reading;
    m_connect->setEnabled(idle && link == BankFeedLink::notConnected);
    m_sync->setEnabled(idle);
    m_disconnect->setEnabled(idle);
}

void BankFeedSection::setError(const std::optional<QString> &sentence)
{
    m_error->setMessage(sentence);
}

// Rethrows the exception to sort it by type. A Failure brings a message for the user, while its
// detail goes to the log only; anything else is logged and falls through to the general sentence.
// The pointer must not be null, so callers pass std::current_exception() from inside a catch
// block.
QString BankFeedSection::describe(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        qCInfo(lcBankFeedSection) << "failed:" << failure.detail();
        return l10n(this).render(failure.message());
    } catch (const std::exception &e) {
        qCWarning(lcBankFeedSection) << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcBankFeedSection) << "failed with an unknown exception";
    }
    return BankFeedTexts(l10n(this)).bankFeedGeneralFailure();
}

// Does nothing for a blank token, during another job, or unless the link is plainly not connected.
// The text is read before the first wait, so later typing does not change what is sent.
QCoro::Task<void> BankFeedSection::connectFeed()
{
    const QString token = m_token->text().trimmed();
    if (token.isEmpty() || m_busy || m_feed.link().value() != BankFeedLink::notConnected)
        co_return;
    // The guard tests false once the section is destroyed. It is checked after the waits, before
    // any member is used again.
    const auto self = m_life.guard(this);
    setBusy(true);
    setError(std::nullopt);
    try {
        auto connecting = m_feed.connect(token);
        co_await std::move(connecting);
        // Only a successful connect empties the field. After a failure the token stays, so the
        // user can correct it or try again.
        if (self)
            m_token->clear();
    } catch (...) {
        if (self)
            setError(describe(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

// Fetches, asks about unknown accounts if there are any, then imports. The two early ends inside
// the try block that find the section alive reset the busy state themselves; success and failure
// reach the reset at the bottom.
QCoro::Task<void> BankFeedSection::syncFeed()
{
    if (m_busy || m_feed.link().value() != BankFeedLink::connected)
        co_return;
    const auto self = m_life.guard(this);
    setBusy(true);
    setError(std::nullopt);
    try {
        auto fetching = m_feed.fetch();
        const FeedFetch fetch = co_await std::move(fetching);
        if (!self)
            co_return;
        // Errors without accounts leave nothing to import, so they are shown and the sync ends.
        // Errors that come along with accounts do not stop it; they are added to the summary after
        // the import.
        if (!fetch.hasAccounts && !fetch.errors.isEmpty()) {
            setError(joinedErrors(fetch));
            setBusy(false);
            co_return;
        }
        // Stays empty when every fetched account already has a match, and the import then starts
        // without a question.
        FeedAccountChoices choices;
        if (!fetch.unmapped.isEmpty()) {
            auto asking = matchBankFeedAccounts(this, fetch.unmapped, m_feed.accounts());
            std::optional<FeedAccountChoices> chosen = co_await std::move(asking);
            if (!self)
                co_return;
            // Cancelling the dialog ends the whole sync before anything is imported, and without
            // an error message.
            if (!chosen) {
                setBusy(false);
                co_return;
            }
            choices = std::move(*chosen);
        }
        // Only the choices are passed on, not the fetch result, so this has to follow the fetch()
        // above on the same feed.
        auto importing = m_feed.importFetched(std::move(choices));
        const FeedImportTotals totals = co_await std::move(importing);
        if (!self)
            co_return;
        const QString summary = summaryOf(BankFeedTexts(l10n(this)), totals, fetch);
        // A window without a snack bar host simply shows no summary; the import is done either
        // way. If the feed reported errors, the same summary is styled as a failure.
        if (design::SnackBarHost *snacks = design::snackBarsOf(this))
            snacks->show(fetch.errors.isEmpty() ? design::SnackBar::notice(summary)
                                                : design::SnackBar::failure(summary));
    } catch (...) {
        if (self)
            setError(describe(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

// Swaps no panels itself: that happens in show() when the link cell changes. The section only
// marks itself busy and reports an exception.
QCoro::Task<void> BankFeedSection::disconnectFeed()
{
    if (m_busy || m_feed.link().value() != BankFeedLink::connected)
        co_return;
    const auto self = m_life.guard(this);
    setBusy(true);
    try {
        auto forgetting = m_feed.disconnect();
        co_await std::move(forgetting);
    } catch (...) {
        if (self)
            setError(describe(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

} // namespace tl::ui
