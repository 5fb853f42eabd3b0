/*
 * Signs in with an identity provider through the user's browser. runDesktopIdentityFlow() begins
 * an attempt, shows a waiting dialog over the caller's widget and awaits the attempt's result. The
 * dialog does not close itself: Cancel and Escape cancel the attempt, whose end resumes the flow,
 * and the flow then calls finish(). The attempt belongs to the flow and the dialog merely refers
 * to it, so m_finished marks the point after which the dialog must not cancel it. The button that
 * starts this and the wording of its failures are here too.
 */
#include "tl_ui_account/identity_sign_in.h"

#include "tl_design/failure_report.h"
#include "tl_design/theme.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

using R = SignInFailureReason;

// A neutral mark of our own: the provider's initial in a ring, 20 by 20.
QIcon identityMark(const QString &providerName, const QColor &color)
{
    constexpr int kSide = 20;
    constexpr qreal kScale = 2;
    QPixmap pixmap(QSize(kSide, kSide) * kScale);
    // The pixmap holds 40 by 40 pixels, but with this ratio the painter works in 20 by 20 units,
    // so the mark stays sharp on high-density screens.
    pixmap.setDevicePixelRatio(kScale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5));
    painter.drawEllipse(QRectF(1, 1, kSide - 2, kSide - 2));
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    // An empty provider name gives an empty initial, leaving just the ring.
    painter.drawText(QRectF(0, 0, kSide, kSide), Qt::AlignCenter, providerName.left(1).toUpper());
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

// Keeps a reference to the attempt, which must live until finish() has been called. The link part
// is built now but stays hidden unless watchOpened() finds that no browser opened.
IdentityWaitingDialog::IdentityWaitingDialog(
    ProviderSignInAttempt &attempt, const QString &providerName, QWidget *parent)
    : QDialog(parent)
    , m_attempt(attempt)
{
    setObjectName(QStringLiteral("identity-waiting-dialog"));
    const AccountTexts texts(l10n(this));
    setWindowTitle(texts.signInTitle());
    auto *column = new QVBoxLayout(this);
    auto *body = new QWidget(this);
    body->setFixedWidth(360);
    auto *lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    auto *waiting = new QLabel(texts.identityWaiting(providerName), body);
    waiting->setObjectName(QStringLiteral("identity-waiting"));
    waiting->setWordWrap(true);
    lines->addWidget(waiting);
    m_noBrowser = new QWidget(body);
    auto *copy = new QVBoxLayout(m_noBrowser);
    copy->setContentsMargins(0, 0, 0, 0);
    auto *noBrowser = new QLabel(texts.identityNoBrowser(), m_noBrowser);
    noBrowser->setObjectName(QStringLiteral("identity-no-browser"));
    noBrowser->setWordWrap(true);
    // One line to select from or copy: a page address has no place to wrap.
    auto *link = new QLineEdit(m_attempt.authorizationUrl().toString(QUrl::FullyEncoded), m_noBrowser);
    link->setObjectName(QStringLiteral("identity-link"));
    link->setReadOnly(true);
    // Shows the start of a long address rather than its end.
    link->setCursorPosition(0);
    link->setAccessibleName(texts.identityNoBrowser());
    auto *copyLink = new QPushButton(texts.identityCopyLink(), m_noBrowser);
    copyLink->setObjectName(QStringLiteral("identity-copy-link"));
    copyLink->setProperty("buttonStyle", QStringLiteral("text"));
    copyLink->setAutoDefault(false);
    copy->addWidget(noBrowser);
    copy->addWidget(link);
    copy->addWidget(copyLink, 0, Qt::AlignLeft);
    lines->addWidget(m_noBrowser);
    m_noBrowser->hide();
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(texts.signInCancel(), this);
    cancel->setObjectName(QStringLiteral("identity-cancel"));
    cancel->setProperty("buttonStyle", QStringLiteral("text"));
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &IdentityWaitingDialog::reject);
    connect(copyLink, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_attempt.authorizationUrl().toString(QUrl::FullyEncoded));
    });
    design::run(this, watchOpened());
}

IdentityWaitingDialog::~IdentityWaitingDialog()
{
    // Gone with the screen below it: nothing waits in the browser any longer.
    // The cancel resumes the flow at once, which must find it finished.
    if (!std::exchange(m_finished, true))
        m_attempt.cancel();
}

// Waits to hear whether the browser opened and, if not, reveals the link to copy. It does nothing
// when the dialog is gone or already finished; the token is tested first because m_finished cannot
// be read in a destroyed dialog.
QCoro::Task<void> IdentityWaitingDialog::watchOpened()
{
    const LifeGuard::Token alive = m_life.token();
    QCoro::Task<bool> opening = m_attempt.opened();
    const bool opened = co_await std::move(opening);
    if (!alive || opened || m_finished)
        co_return;
    m_noBrowser->show();
    // Showing the link only marks the layout as outdated. Activating it now gives adjustSize() the
    // new size to work with.
    if (QLayout *column = layout())
        column->activate();
    adjustSize();
}

// Closes the dialog once the attempt has ended; a second call does nothing.
void IdentityWaitingDialog::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // Calls the base class directly, as reject() is overridden here to cancel the attempt and
    // would not close the dialog.
    QDialog::done(QDialog::Rejected);
}

// Cancel, Escape and the window's close button arrive here. The dialog stays open until the flow
// has seen the attempt end.
void IdentityWaitingDialog::reject()
{
    // The attempt's end closes the dialog.
    if (!m_finished)
        m_attempt.cancel();
}

IdentityContinueButton::IdentityContinueButton(QString providerName, QWidget *parent)
    : QPushButton(parent)
    , m_providerName(std::move(providerName))
{
    setObjectName(QStringLiteral("identity-continue"));
    setText(AccountTexts(l10n(this)).identityContinue(m_providerName));
    setProperty("buttonStyle", QStringLiteral("outlined"));
    // Keeps Enter in a surrounding dialog from starting the provider's sign-in.
    setAutoDefault(false);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setIconSize(QSize(20, 20));
    restyle();
}

// The mark is a painted pixmap with its colour baked in, so a theme change needs a new one.
void IdentityContinueButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Painted again before it appears, in case the scheme differs from the one at construction.
void IdentityContinueButton::showEvent(QShowEvent *event)
{
    restyle();
    QPushButton::showEvent(event);
}

void IdentityContinueButton::restyle()
{
    setIcon(identityMark(m_providerName, QColor::fromRgba(design::schemeOf(this).primary)));
}

// Returns the grant or throws the attempt's failure, in both cases after the dialog has been
// closed. `signIn` is used only before the first wait; `over` becomes the dialog's parent.
QCoro::Task<std::unique_ptr<ProviderGrant>> runDesktopIdentityFlow(
    QWidget *over, ProviderSignIn &signIn, std::optional<QString> loginHint)
{
    // Throws before any dialog when the listener cannot start.
    const std::unique_ptr<ProviderSignInAttempt> attempt = signIn.begin(std::move(loginHint));
    // A child of `over`, so it can vanish during the wait; the QPointer shows that.
    QPointer<IdentityWaitingDialog> dialog = new IdentityWaitingDialog(*attempt, signIn.providerName(), over);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    std::unique_ptr<ProviderGrant> grant;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::unique_ptr<ProviderGrant>> waiting = attempt->result();
        grant = co_await std::move(waiting);
    } catch (...) {
        // Held back so that the dialog is closed on failure and on cancel as well.
        failure = std::current_exception();
    }
    if (dialog) {
        // Must come before this coroutine ends. The attempt is destroyed with it, while
        // deleteLater() removes the dialog later; with m_finished set, neither reject() nor the
        // destructor reaches for the attempt.
        dialog->finish();
        dialog->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return grant;
}

// A missing and an empty address are treated alike: a general "your e-mail" text stands in.
QString identityAccountExistsLine(const AccountTexts &texts, const std::optional<QString> &email)
{
    return texts.identityAccountExists(email && !email->isEmpty() ? *email : texts.identityYourEmail());
}

// Picks the line for a refused provider sign-in. An existing account under another credential
// names the address, the shared reasons reuse the sign-in's wording, and what is left gets a
// general line with the provider's name.
std::optional<QString> identityFailureLine(const AccountTexts &texts, const QString &providerName,
    SignInFailureReason reason, const std::optional<QString> &emailClaim)
{
    switch (reason) {
    case R::accountExistsWithDifferentCredential:
        return identityAccountExistsLine(texts, emailClaim);
    // As the password's sign-in words them.
    case R::network:
    case R::tooManyAttempts:
    case R::secondFactorWrongCode:
    case R::secondFactorExpired:
    case R::secondFactorCancelled:
        return signInFailureLine(texts, reason);
    default:
        break;
    }
    return texts.identityFailed(providerName);
}

} // namespace tl::ui
