/*
 * Runs two dialogs: one publishes a split expense as a group and then copies a personal invite
 * link for each person, the other redeems an invite that is either typed in or already pending.
 * Both constructors build their widgets first and then start a coroutine that fills in a stored
 * name; button clicks start the coroutines that do the remote work. In the share sheet publishing
 * has to come first, because invites are minted against the group id it yields and the invite page
 * is not built before that. The redeem dialog leaves its result in an outcome that the caller
 * reads afterwards.
 */
#include "tl_ui_splits/splits_page.h"

#include "splits_widgets.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/splits/split_cells.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// Yields an empty string when there is no preference, so callers need no null check of their own.
QCoro::Task<QString> storedName(split::SplitTextPreference *preference)
{
    if (!preference)
        co_return QString();
    co_return (co_await preference->load()).trimmed();
}

// A blank name is skipped rather than saved, so it cannot wipe out the one stored earlier. The
// name is taken by value because the coroutine frame must keep it alive across the wait.
QCoro::Task<void> keepName(split::SplitTextPreference *preference, QString name)
{
    if (preference && !name.isEmpty())
        co_await preference->save(name);
}

QPushButton *button(const QString &text, const char *key, QWidget *parent, bool filled = false)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(key));
    if (filled)
        b->setProperty("buttonStyle", QStringLiteral("filled"));
    return b;
}

} // namespace

// ---- share sheet -------------------------------------------------------------------

struct AtelioSplitShareSheet::Parts {
    AtelioSplitShareSheet &sheet;
    Given given;
    Clock &clock;
    SplitsTexts texts;
    QString name = {}; // the split's
    // Every participant found in the store, including deleted people and linked peers. The whole
    // list is published; shareablePeople narrows it only for the invite buttons.
    QList<split::SplitPerson> people = {};
    QStackedWidget *steps = nullptr;
    QLineEdit *ownerName = nullptr;
    QPushButton *publish = nullptr;
    design::InlineFailure *publishFailure = nullptr;
    // This and the confirmation below stay null until showInvites builds the second page.
    // copyInvite uses both unchecked, which works because only buttons on that page start it.
    design::InlineFailure *inviteFailure = nullptr;
    design::InlineConfirmation *copied = nullptr;
    QHash<QString, split::SplitShareLink> links = {}; // person uid -> minted link
    // Uids with a mint call under way. It is kept per person, so invites for two people can be
    // minted at the same time while a second click for the same one is ignored.
    QSet<QString> minting = {};
    // Filled only once shareGroup has returned, so share can read an empty value as "not
    // published".
    QString groupId = {};
    bool publishing = false;

    void layOut();
    void showInvites();

    QCoro::Task<void> loadName(LifeGuard::Token alive)
    {
        const QString stored = co_await storedName(given.splitName);
        // The field is checked after the load, so a name the user typed in the meantime is not
        // overwritten.
        if (alive && ownerName->text().isEmpty())
            ownerName->setText(stored);
    }

    QCoro::Task<void> share(LifeGuard::Token alive)
    {
        const QString owner = ownerName->text().trimmed();
        if (publishing || owner.isEmpty())
            co_return;
        publishing = true;
        publish->setEnabled(false);
        publishFailure->setMessage(std::nullopt);
        try {
            // The name is saved before publishing, so it is kept even if publishing fails. A
            // failure to save lands in the handlers below and stops the publishing too.
            co_await keepName(given.splitName, owner);
            QString group = co_await given.store.shareGroupId(given.expense.uid);
            QList<split::SplitExpense> one;
            one.append(given.expense);
            co_await given.service.shareGroup(
                given.expense.currency, std::move(one), group, name, people, owner);
            groupId = group;
        } catch (const split::AtelioSplitShareException &e) {
            // This exception type carries its own message to translate; any other kind gets the
            // general sentence below.
            if (alive)
                publishFailure->setMessage(l10n(&sheet).render(e.message()));
        } catch (...) {
            if (alive)
                publishFailure->setMessage(texts.splitsShareFailed());
        }
        if (!alive)
            co_return;
        publishing = false;
        // The text is read again because it may have changed during the wait: if the user cleared
        // the field meanwhile, the button stays off.
        publish->setEnabled(!ownerName->text().trimmed().isEmpty());
        if (!groupId.isEmpty())
            showInvites();
    }

    // Mints a link on the first click for a person and reuses it afterwards. The first click finds
    // no entry in links, marks the uid as minting, waits, then stores the link and copies it; the
    // second finds the entry and goes straight to the clipboard. The person is passed by value so
    // that it outlives the wait.
    QCoro::Task<void> copyInvite(split::SplitPerson person, LifeGuard::Token alive)
    {
        inviteFailure->setMessage(std::nullopt);
        copied->setMessage(std::nullopt);
        if (minting.contains(person.uid))
            co_return;
        try {
            if (!links.contains(person.uid)) {
                // Marked before the wait, since a second click can arrive only while the coroutine
                // is suspended.
                minting.insert(person.uid);
                split::SplitShareLink link = co_await given.service.mintPersonalInvite(groupId, person);
                if (!alive)
                    co_return;
                minting.remove(person.uid);
                links.insert(person.uid, link);
            }
            QGuiApplication::clipboard()->setText(links.value(person.uid).url);
            copied->setMessage(l10n(&sheet).splitsInviteCopied(person.name));
        } catch (...) {
            if (!alive)
                co_return;
            // Without this the uid would stay marked and every later click for this person would
            // return early. Dropping the link as well makes the next try mint a fresh one.
            minting.remove(person.uid);
            links.remove(person.uid);
            inviteFailure->setMessage(texts.splitsInviteFailed());
        }
    }
};

// Leaves out deleted people and linked peers and keeps the order of the rest. The result may be
// empty, in which case showInvites puts a single line in place of the buttons.
QList<split::SplitPerson> AtelioSplitShareSheet::shareablePeople(const QList<split::SplitPerson> &people)
{
    QList<split::SplitPerson> shareable;
    for (const split::SplitPerson &p : people)
        if (!p.deletedAt && !p.isLinkedPeer())
            shareable.append(p);
    return shareable;
}

// Builds the first page and the close row. It needs the split's name already set, because the
// title uses it. The close row sits outside the stacked pages and so stays visible on both.
void AtelioSplitShareSheet::Parts::layOut()
{
    auto *column = new QVBoxLayout(&sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    steps = new QStackedWidget(&sheet);
    column->addWidget(steps, 1);

    // Before anything is published: what members see, and as whom.
    auto *before = new QWidget(steps);
    auto *first = new QVBoxLayout(before);
    first->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(texts.splitsShareTitle(name), before);
    title->setObjectName(QStringLiteral("share-title"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    first->addWidget(title);
    auto *readNote = new QLabel(texts.splitsShareReadNote(), before);
    readNote->setObjectName(QStringLiteral("share-read-note"));
    readNote->setWordWrap(true);
    first->addWidget(readNote);
    first->addWidget(new QLabel(texts.splitsShareNameLabel(), before));
    ownerName = new QLineEdit(before);
    ownerName->setObjectName(QStringLiteral("share-name-field"));
    ownerName->setAccessibleName(texts.splitsShareNameLabel());
    first->addWidget(ownerName);
    publishFailure = new design::InlineFailure(before);
    publishFailure->setObjectName(QStringLiteral("share-failure"));
    first->addWidget(publishFailure);
    auto *publishRow = new QHBoxLayout();
    publishRow->addStretch(1);
    publish = button(texts.splitsShare(), "share-publish", before, true);
    publish->setEnabled(false);
    publishRow->addWidget(publish);
    first->addLayout(publishRow);
    first->addStretch(1);
    steps->addWidget(before);
    // textChanged also fires for setText, so a stored name filled in by loadName enables the
    // button as typing does. The publishing flag keeps edits from switching it back on during a
    // call.
    QObject::connect(ownerName, &QLineEdit::textChanged, &sheet,
        [this](const QString &text) { publish->setEnabled(!publishing && !text.trimmed().isEmpty()); });
    QObject::connect(
        publish, &QPushButton::clicked, &sheet, [this] { design::run(&sheet, share(sheet.m_life.token())); });
    // click() does nothing on a disabled button, so this route obeys the same conditions as the
    // mouse.
    QObject::connect(ownerName, &QLineEdit::returnPressed, publish, &QPushButton::click);

    auto *closeRow = new QHBoxLayout();
    closeRow->addStretch(1);
    auto *close = button(texts.splitsClose(), "share-close", &sheet);
    close->setProperty("buttonStyle", QStringLiteral("text"));
    // Closing rejects the dialog even after a successful publish, so the dialog's result does not
    // tell whether the group was shared.
    QObject::connect(close, &QPushButton::clicked, &sheet, &QDialog::reject);
    closeRow->addWidget(close);
    column->addLayout(closeRow);
}

// Builds the second page after publishing and switches to it. It is built this late because the
// list of buttons and the two message lines have no use without a group id.
void AtelioSplitShareSheet::Parts::showInvites()
{
    auto *scroll = new QScrollArea(steps);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *after = new QWidget(scroll);
    after->setObjectName(QStringLiteral("share-invites"));
    auto *column = new QVBoxLayout(after);
    column->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(l10n(&sheet).splitsSharedTitle(name), after);
    title->setObjectName(QStringLiteral("share-shared-title"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    const QList<split::SplitPerson> shareable = shareablePeople(people);
    if (shareable.isEmpty()) {
        auto *nobody = design::mutedNote(texts.splitsShareNobody(), after);
        nobody->setObjectName(QStringLiteral("share-nobody-line"));
        column->addWidget(nobody);
    } else {
        auto *heading = new QLabel(texts.splitsPersonalInvites(), after);
        heading->setProperty("textStyle", QStringLiteral("titleSmall"));
        QFont strong = heading->font();
        strong.setWeight(QFont::DemiBold);
        heading->setFont(strong);
        column->addWidget(heading);
        column->addWidget(design::mutedNote(texts.splitsPersonalInvitesNote(), after));
        const QColor ink = QColor::fromRgba(design::schemeOf(&sheet).onSurface);
        for (const split::SplitPerson &person : shareable) {
            auto *row = new QPushButton(texts.splitsCopyInviteFor(person.name), after);
            // The uid makes the object name distinct for each person, even where two share a
            // display name.
            row->setObjectName(QStringLiteral("personal-invite-") + person.uid);
            row->setIcon(design::icon(design::IconName::copy, ink));
            row->setProperty("buttonStyle", QStringLiteral("text"));
            // The person is captured by value because the list being walked is local and ends with
            // this method.
            QObject::connect(row, &QPushButton::clicked, &sheet,
                [this, person] { design::run(&sheet, copyInvite(person, sheet.m_life.token())); });
            column->addWidget(row);
        }
    }
    inviteFailure = new design::InlineFailure(after);
    inviteFailure->setObjectName(QStringLiteral("share-invite-failure"));
    column->addWidget(inviteFailure);
    copied = new design::InlineConfirmation(clock, after);
    copied->setObjectName(QStringLiteral("share-invite-copied"));
    column->addWidget(copied);
    column->addStretch(1);
    scroll->setWidget(after);
    steps->addWidget(scroll);
    // Adding a page to a stack that already has one does not show it, so the switch is explicit.
    steps->setCurrentWidget(scroll);
}

// The clock is kept by reference and must outlive the sheet. Name and people are worked out before
// layOut, and the stored name is loaded last because loadName writes to a field that layOut
// creates.
AtelioSplitShareSheet::AtelioSplitShareSheet(Given given, QWidget *parent, Clock &clock)
    : QDialog(parent)
    , m_parts(std::make_unique<Parts>(Parts {
          .sheet = *this, .given = std::move(given), .clock = clock, .texts = SplitsTexts(l10n(parent))}))
{
    setObjectName(QStringLiteral("share-sheet"));
    Parts &p = *m_parts;
    // A missing description and one made only of spaces both end up empty and give the default
    // name, while "  Dinner " becomes "Dinner".
    const QString what = p.given.expense.description.value_or(QString()).trimmed();
    p.name = what.isEmpty() ? p.texts.splitsDefaultName() : what;
    // Walks the store's people rather than the participant ids, so the list follows the store's
    // order and an id without a person there is left out.
    for (const split::SplitPerson &person : p.given.store.people())
        if (p.given.expense.participantIds.contains(person.uid))
            p.people.append(person);
    setWindowTitle(p.texts.splitsShareTitle(p.name));
    setMinimumWidth(420);
    p.layOut();
    p.ownerName->setFocus();
    design::run(this, p.loadName(m_life.token()));
}

AtelioSplitShareSheet::~AtelioSplitShareSheet() = default;

// ---- redeem-invite dialog ---------------------------------------------------------

struct RedeemInviteDialog::Parts {
    RedeemInviteDialog &dialog;
    Given given;
    SplitsTexts texts;
    QLineEdit *code = nullptr;
    QLineEdit *name = nullptr;
    QLabel *shownAs = nullptr;
    design::InlineFailure *failure = nullptr;
    QPushButton *confirm = nullptr;
    // Stays empty until a redeem ends without a problem. For a pending invite it can hold a
    // refusal, so a reader has to ask linked() and not rely on a value being present.
    std::optional<split::AtelioSplitClaimOutcome> outcome = {};
    bool redeeming = false;

    // Tells the user which name will be shown; with a blank field the line says the name from the
    // invite is used.
    void showName()
    {
        const QString typed = name->text().trimmed();
        shownAs->setText(
            typed.isEmpty() ? texts.splitsRedeemShownAsInvited() : texts.splitsRedeemShownAs(typed));
    }

    QCoro::Task<void> loadName(LifeGuard::Token alive)
    {
        const QString stored = co_await storedName(given.splitName);
        if (alive && name->text().isEmpty()) {
            name->setText(stored);
            showName();
        }
    }

    // Redeems either the pending invite or the typed code. Errors are first gathered in one local
    // value, so the life check, the reset of the button and the display of the message are each
    // written once for all cases.
    QCoro::Task<void> redeem(LifeGuard::Token alive)
    {
        if (redeeming)
            co_return;
        failure->setMessage(std::nullopt);
        std::optional<QString> token;
        if (!given.pending) {
            // An empty field just returns without a message; only text that yields no token is
            // reported as not being a code.
            if (code->text().trimmed().isEmpty())
                co_return;
            token = given.claims.tokenFromTyped(code->text());
            if (!token) {
                failure->setMessage(texts.splitsNotAnInviteCode());
                co_return;
            }
        }
        // May be empty: keepName then saves nothing, and the claim call receives the empty name.
        const QString shown = name->text().trimmed();
        redeeming = true;
        confirm->setEnabled(false);
        std::optional<split::AtelioSplitClaimOutcome> answer;
        std::optional<QString> problem;
        try {
            co_await keepName(given.splitName, shown);
            if (given.pending) {
                answer = co_await given.claims.redeemPending(shown);
                // No answer from a pending redeem is reported as the server being unreachable,
                // which is different from an answer that says no.
                if (!answer)
                    problem = l10n(&dialog).splitsServerUnreachable();
            } else {
                // The token is known to be set here, because the typed route has returned above if
                // there was none.
                answer = co_await given.claims.redeemManualToken(shown, *token);
            }
        } catch (const Failure &f) {
            problem = l10n(&dialog).render(f.message());
        } catch (...) {
            // current_exception() refers to this error only inside the handler, so the sentence is
            // made here and shown later.
            problem = design::failureSentence(&dialog, std::current_exception());
        }
        if (!alive)
            co_return;
        redeeming = false;
        confirm->setEnabled(true);
        // A typed code that was refused stays in the field to be corrected.
        if (answer && !answer->linked() && !given.pending)
            problem = l10n(&dialog).render(split::messageOf(*answer->problem));
        // A typed code that was refused has a problem by now and keeps the dialog open. A refused
        // pending invite has none, so it passes on as the outcome and the dialog is accepted
        // although nothing was linked.
        if (problem) {
            failure->setMessage(*problem);
            co_return;
        }
        outcome = answer;
        dialog.accept();
    }
};

// Serves both routes: with a pending invite the title, note and button text change and the code
// field is hidden. The widgets must all exist before loadName starts at the end, since it writes
// to the name field and the line below it.
RedeemInviteDialog::RedeemInviteDialog(Given given, QWidget *parent)
    : QDialog(parent)
    , m_parts(std::make_unique<Parts>(
          Parts {.dialog = *this, .given = std::move(given), .texts = SplitsTexts(l10n(parent))}))
{
    setObjectName(QStringLiteral("redeem-invite-dialog"));
    Parts &p = *m_parts;
    const QString title = p.given.pending ? p.texts.splitsJoinTitle() : p.texts.splitsRedeemTitle();
    setWindowTitle(title);
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("redeem-title"));
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    // Created even for a pending invite, because the signal connection further down uses it in
    // both cases.
    p.code = new QLineEdit(this);
    p.code->setObjectName(QStringLiteral("redeem-token-field"));
    p.code->setPlaceholderText(p.given.claims.tokenPrefix() + QStringLiteral("…"));
    p.code->setAccessibleName(p.texts.splitsRedeemFieldNote());
    if (p.given.pending) {
        p.code->hide();
        column->addWidget(design::mutedNote(p.texts.splitsJoinNote(), this));
    } else {
        column->addWidget(p.code);
        column->addWidget(design::mutedNote(p.texts.splitsRedeemFieldNote(), this));
    }
    column->addWidget(new QLabel(p.texts.splitsRedeemNameLabel(), this));
    p.name = new QLineEdit(this);
    p.name->setObjectName(QStringLiteral("redeem-name-field"));
    p.name->setAccessibleName(p.texts.splitsRedeemNameLabel());
    column->addWidget(p.name);
    p.shownAs = new QLabel(this);
    p.shownAs->setObjectName(QStringLiteral("redeem-shown-as"));
    p.shownAs->setWordWrap(true);
    column->addWidget(p.shownAs);
    // Needs both the name field and the label to exist. The field is still empty here, so the line
    // starts with the as-invited wording.
    p.showName();
    p.failure = new design::InlineFailure(this);
    p.failure->setObjectName(QStringLiteral("redeem-failure"));
    column->addWidget(p.failure);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = button(p.texts.splitsCancel(), "redeem-cancel", this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    p.confirm = button(
        p.given.pending ? p.texts.splitsJoin() : p.texts.splitsRedeem(), "redeem-confirm", this, true);
    p.confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(p.confirm);
    column->addLayout(buttons);
    // textChanged rather than textEdited, so the line also follows a name set by code.
    connect(p.name, &QLineEdit::textChanged, this, [this] { m_parts->showName(); });
    connect(p.code, &QLineEdit::textEdited, this, [this] { m_parts->failure->setMessage(std::nullopt); });
    connect(p.confirm, &QPushButton::clicked, this,
        [this] { design::run(this, m_parts->redeem(m_life.token())); });
    (p.given.pending ? p.name : p.code)->setFocus();
    design::run(this, p.loadName(m_life.token()));
}

RedeemInviteDialog::~RedeemInviteDialog() = default;

// The reference points into the dialog's own state, so copy the value if it is needed after the
// dialog is destroyed.
const std::optional<split::AtelioSplitClaimOutcome> &RedeemInviteDialog::outcome() const
{
    return m_parts->outcome;
}

} // namespace tl::ui
