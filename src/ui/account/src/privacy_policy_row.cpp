/*
 * Builds the address of the privacy policy from the site set at build time and offers it as a row
 * that opens it. An unusable site yields no address, and the account tab then leaves the row out.
 * The row is a push button with its own layout of labels inside; its icons are painted from the
 * current colour scheme and so are redone on theme changes and on showing.
 */
#include "tl_ui_account/privacy_policy_row.h"

#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace tl::ui {

namespace {

// The label lies on top of the button, so it lets the mouse through; otherwise clicks on the icon
// would not press the row.
QLabel *iconLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Renders at the screen's pixel ratio in the label's scheme colour. The result is fixed, so a
// theme change needs another call.
void paint(QLabel *label, design::IconName name, int side)
{
    label->setPixmap(design::icon(name, QColor::fromRgba(design::schemeOf(label).onSurfaceVariant))
                         .pixmap(QSize(side, side), label->devicePixelRatioF()));
}

} // namespace

// Accepts https, or plain http on the two literal loopback addresses; the name "localhost" does
// not count. A query, fragment, user info or missing host gives nullopt, as does `shown` being
// false.
std::optional<QUrl> privacyPolicyPage(bool shown, const QString &site)
{
    const QUrl url(site, QUrl::StrictMode);
    const bool loopback = url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("::1");
    if (!shown || !url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty()
        || !(url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && loopback)))
        return std::nullopt;
    QUrl page = url;
    QString path = url.path();
    // Trailing slashes go first so that none doubles up: "/docs//" becomes "/docs" and then
    // "/docs/privacy-policy/", and a bare "/" becomes "/privacy-policy/".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    page.setPath(path + QStringLiteral("/privacy-policy/"));
    return page;
}

std::optional<QUrl> builtPrivacyPolicyPage()
{
    return privacyPolicyPage(TL_PRIVACY_POLICY_ROW != 0, QStringLiteral(TL_PRIVACY_POLICY_SITE));
}

PrivacyPolicyRow::PrivacyPolicyRow(QUrl page, PageOpener open, QWidget *parent)
    : QPushButton(parent)
    , m_page(std::move(page))
    , m_open(std::move(open))
{
    setObjectName(QStringLiteral("privacy-policy-row"));
    const AccountTexts texts(l10n(this));
    setProperty("buttonStyle", QStringLiteral("text"));
    // The button has no text of its own, as the title is a child label. Without this a screen
    // reader would have no name for it.
    setAccessibleName(texts.privacyPolicyTitle());
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(16);
    auto *title = new QLabel(texts.privacyPolicyTitle(), this);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon = iconLabel(this);
    m_opens = iconLabel(this);
    row->addWidget(m_icon);
    row->addWidget(title, 1);
    row->addWidget(m_opens);
    restyle();
    connect(this, &QPushButton::clicked, this, [this] { design::run(this, openPage()); });
}

void PrivacyPolicyRow::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Repaints just before showing, when the pixel ratio or scheme may differ from construction.
void PrivacyPolicyRow::showEvent(QShowEvent *event)
{
    restyle();
    QPushButton::showEvent(event);
}

void PrivacyPolicyRow::restyle()
{
    paint(m_icon, design::IconName::lock, 24);
    paint(m_opens, design::IconName::arrowOut, 18);
}

// Opens the page and speaks up only on failure, with the address in the message so the user can
// open it by hand.
QCoro::Task<void> PrivacyPolicyRow::openPage()
{
    if (!m_open)
        co_return;
    const LifeGuard::Token alive = m_life.token();
    // Taken before the wait and held by the coroutine, so the opener and the message use the same
    // text.
    const QString address = m_page.toString(QUrl::FullyEncoded);
    QCoro::Task<bool> opening = m_open(address);
    const bool opened = co_await std::move(opening);
    // The token comes first: if the row is gone, there is nothing left to show a message over.
    if (!alive || opened)
        co_return;
    design::showFailure(this, AccountTexts(l10n(this)).privacyPolicyNotOpened(address));
}

} // namespace tl::ui
