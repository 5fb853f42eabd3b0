/*
 * Puts up a banner when a new version is ready and takes it down on a button press or after a
 * time. The announcer watches readyVersion, and maybeAnnounce weighs the value against
 * m_lastAnnounced and the stored preference before the banner is shown. The banner decides nothing
 * itself: its buttons only send signals, and the announcer answers them by hiding it.
 */
#include "tl_ui_shell/update_banner.h"

#include "tl_core/swallowed.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/view_preferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcUpdateBanner, "UpdateReadyAnnouncer")

constexpr Duration kRetry = std::chrono::seconds(20);
constexpr Duration kBannerShown = std::chrono::seconds(12);

} // namespace

UpdateBanner::UpdateBanner(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("update-banner"));
    setProperty("banner", true);
    setAttribute(Qt::WA_StyledBackground);
    hide();
}

void UpdateBanner::build()
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    auto *icon = new QLabel(this);
    icon->setPixmap(design::icon(design::IconName::download, QColor::fromRgba(design::schemeOf(this).primary))
                        .pixmap(20, 20));
    row->addWidget(icon);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    const AppLocalizations &texts = l10n(this);
    auto *open = new QPushButton(texts.shellUpdateOpen(), this);
    auto *dismiss = new QPushButton(texts.widgetsDismiss(), this);
    open->setObjectName(QStringLiteral("openButton"));
    dismiss->setObjectName(QStringLiteral("dismissButton"));
    open->setFlat(true);
    dismiss->setFlat(true);
    row->addWidget(open);
    row->addWidget(dismiss);
    connect(open, &QPushButton::clicked, this, &UpdateBanner::openRequested);
    connect(dismiss, &QPushButton::clicked, this, &UpdateBanner::dismissed);
}

void UpdateBanner::showVersion(const QString &version)
{
    // m_text doubles as the mark that the row is built, so the layout and the buttons are made
    // once, on the first version shown.
    if (!m_text)
        build();
    m_text->setText(l10n(this).shellUpdateReady(version));
    show();
}

QString UpdateBanner::text() const
{
    return m_text ? m_text->text() : QString();
}

UpdateReadyAnnouncer::UpdateReadyAnnouncer(Options options, QObject *parent)
    : QObject(parent)
    , m_o(std::move(options))
{
    connect(&m_o.banner, &UpdateBanner::dismissed, this, &UpdateReadyAnnouncer::closeBanner);
    connect(&m_o.banner, &UpdateBanner::openRequested, this, [this] {
        closeBanner();
        m_o.openSoftwareUpdate();
    });
    // Bound after the signals are connected, because bind can hand over the present value at once
    // and so show the banner from here.
    design::bind(this, m_o.readyVersion, [this](const std::optional<QString> &ready) {
        if (ready)
            maybeAnnounce();
    });
}

UpdateReadyAnnouncer::~UpdateReadyAnnouncer() = default;

void UpdateReadyAnnouncer::maybeAnnounce()
{
    if (m_running)
        return;
    m_running = true;
    // Clears the flag on each return below; a call that comes back in meanwhile is dropped.
    const auto done = qScopeGuard([this] { m_running = false; });
    const std::optional<QString> ready = m_o.readyVersion.value();
    if (!ready || ready == m_lastAnnounced)
        return;
    std::optional<QString> stored;
    // If nothing is read, stored stays empty and the version counts as not yet announced.
    bestEffort(lcUpdateBanner(), "reading the announced update",
        [&] { stored = m_o.preferences.textValue(QString::fromLatin1(announcedKey)); });
    if (stored == ready) {
        m_lastAnnounced = ready;
        return;
    }
    if (m_o.blocked && m_o.blocked()) {
        // m_lastAnnounced does not hold this version yet, so the retry gets past the checks above,
        // and it reads readyVersion afresh.
        m_retry = m_o.clock.startTimer(kRetry, [this] {
            m_retry.reset();
            maybeAnnounce();
        });
        return;
    }
    m_lastAnnounced = ready;
    bestEffort(lcUpdateBanner(), "storing the announced update",
        [&] { m_o.preferences.setText(QString::fromLatin1(announcedKey), *ready); });
    // The old timer must go first: a version arriving ten seconds after another would otherwise
    // lose its banner after two.
    m_bannerTimer.reset();
    m_o.banner.showVersion(*ready);
    m_bannerTimer = m_o.clock.startTimer(kBannerShown, [this] { closeBanner(); });
}

void UpdateReadyAnnouncer::closeBanner()
{
    m_bannerTimer.reset();
    m_o.banner.hide();
}

} // namespace tl::ui
