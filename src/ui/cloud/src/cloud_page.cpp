/*
 * Shows one of two views, chosen by the sync gate. While the gate is closed the page holds a lone
 * list of features; while it is open it holds four tabs: the sync card, two placeholders and the
 * same list with its first card live. showGate swaps the views: it ends the old discovery
 * listener, retires the old view, builds the new one and makes it current. The listener and the
 * page share one error latch, so that a failed discovery is reported once however it is noticed.
 */
#include "tl_ui_cloud/cloud_page.h"

#include "sync_section.h"

#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/cloud.h"
#include "tl_telemetry/crash_reporter.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// Titles and descriptions are kept as pointers to the text getters, not as words, so the table can
// be constexpr and the words are looked up in the parent's language when a card is built.
struct CloudFeature {
    design::IconName icon;
    QString (CloudTexts::*title)() const;
    QString (CloudTexts::*description)() const;
};

// Order matters: aboutTab treats index 0 as the live card, and the index ends up in the object
// names, feature-card-0 for sync up to feature-card-6 for the portal. Another entry put first
// would be shown as live in place of sync.
constexpr CloudFeature kFeatures[] = {
    {design::IconName::syncAlt, &CloudTexts::cloudFeatureSyncTitle, &CloudTexts::cloudFeatureSyncBody},
    {design::IconName::devices, &CloudTexts::cloudFeatureMirrorTitle, &CloudTexts::cloudFeatureMirrorBody},
    {design::IconName::receipt, &CloudTexts::cloudFeatureReceiptsTitle,
        &CloudTexts::cloudFeatureReceiptsBody},
    {design::IconName::split, &CloudTexts::cloudFeatureSplitsTitle, &CloudTexts::cloudFeatureSplitsBody},
    {design::IconName::share, &CloudTexts::cloudFeatureCaptureTitle, &CloudTexts::cloudFeatureCaptureBody},
    {design::IconName::bank, &CloudTexts::cloudFeatureBankTitle, &CloudTexts::cloudFeatureBankBody},
    {design::IconName::person, &CloudTexts::cloudFeaturePortalTitle, &CloudTexts::cloudFeaturePortalBody},
};

QWidget *featureCard(
    const CloudFeature &feature, int index, bool active, const design::ColorScheme &scheme, QWidget *parent)
{
    const CloudTexts texts(l10n(parent));
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("feature-card-%1").arg(index));
    card->setProperty("active", active);
    design::fillBox(card, scheme.surfaceContainer, 12);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto *icon = new QLabel(card);
    icon->setPixmap(design::icon(feature.icon, QColor::fromRgba(scheme.onSurfaceVariant)).pixmap(28, 28));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel((texts.*feature.title)(), card);
    title->setObjectName(QStringLiteral("feature-title"));
    title->setProperty("textStyle", QStringLiteral("titleSmall"));
    titleRow->addWidget(title);
    if (!active) {
        auto *chip = new QLabel(texts.cloudComingSoon(), card);
        chip->setObjectName(QStringLiteral("feature-chip"));
        chip->setProperty("textStyle", QStringLiteral("labelSmall"));
        design::paintChip(chip, scheme.secondaryContainer, scheme.onSecondaryContainer);
        titleRow->addWidget(chip);
    }
    titleRow->addStretch(1);
    text->addLayout(titleRow);
    auto *description = design::mutedNote((texts.*feature.description)(), card);
    description->setObjectName(QStringLiteral("feature-description"));
    text->addWidget(description);
    row->addLayout(text, 1);
    // The card's fill shows behind its texts, faded or not.
    for (QWidget *label :
        {static_cast<QWidget *>(icon), static_cast<QWidget *>(title), static_cast<QWidget *>(description)})
        design::seeThrough(label);
    // The effect covers the whole card, chip and texts included, and the card owns it from here
    // on. An active card gets no effect at all.
    if (!active) {
        auto *faded = new QGraphicsOpacityEffect(card);
        faded->setOpacity(0.7);
        card->setGraphicsEffect(faded);
    }
    return card;
}

// gateOpen picks the subtitle and decides whether a card may be live; with false all seven cards
// are dimmed and carry the chip.
QWidget *aboutTab(bool gateOpen, QWidget *parent)
{
    const CloudTexts texts(l10n(parent));
    // The body is placed under parent only once it is built: the colours are parent's.
    const design::ColorScheme scheme = design::schemeOf(parent);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto *headline = new QLabel(texts.cloudTitle(), body);
    headline->setObjectName(QStringLiteral("about-headline"));
    headline->setProperty("textStyle", QStringLiteral("headlineSmall"));
    column->addWidget(headline);
    auto *subtitle = design::mutedNote(
        gateOpen ? texts.cloudAboutSubtitleOpen() : texts.cloudAboutSubtitleClosed(), body);
    subtitle->setObjectName(QStringLiteral("about-subtitle"));
    column->addWidget(subtitle);
    int index = 0;
    for (const CloudFeature &feature : kFeatures) {
        // Only the sync card is live, and only while the gate is open.
        const bool active = gateOpen && index == 0;
        column->addWidget(featureCard(feature, index, active, scheme, body));
        ++index;
    }
    column->addStretch(1);
    auto *tab = new design::ScrollableReveal(body, parent);
    tab->setObjectName(QStringLiteral("cloud-about-tab"));
    return tab;
}

// Placeholder for a tab that has nothing to show yet; the name becomes the object name and must be
// Latin-1.
QWidget *laterTab(const char *name, QWidget *parent)
{
    auto *tab = new QWidget(parent);
    tab->setObjectName(QString::fromLatin1(name));
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(design::mutedNote(CloudTexts(l10n(parent)).cloudTabLater(), tab));
    column->addStretch(1);
    return tab;
}

} // namespace

CloudPage::CloudPage(CloudPageContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("cloud-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_body = new QStackedWidget(this);
    column->addWidget(m_body);
    // Nothing else calls showGate, so both the first view and later changes arrive through this
    // binding.
    design::bind(this, m_context.sync.gateOpen(), [this](bool open) { showGate(open); });
}

CloudPage::~CloudPage() = default;

void CloudPage::showGate(bool open)
{
    // A repeated value must stop here: rebuilding would lose the selected tab and the messages
    // held by the sync section.
    if (m_open == open)
        return;
    m_open = open;
    // Ended before the view changes, so that no discovery failure is reported while the gate is
    // closed.
    m_discoveryListener.reset();
    if (m_shown) {
        // Not deleted now: the change may come from inside one of its own actions.
        m_body->removeWidget(m_shown);
        m_shown->hide();
        m_shown->deleteLater();
    }
    if (!open) {
        m_shown = aboutTab(false, m_body);
    } else {
        // A discovery that has just failed is reported once, not on every change.
        // Listening before the tabs read it, so its first state is seen too.
        m_discoveryListener = m_context.sync.discovery().listen(
            [reporter = &m_context.crashReporter,
                errored = m_discoveryErrored = std::make_shared<ErroredOnce>()](
                const AsyncValue<DocumentDiscoveryResult> &,
                const AsyncValue<DocumentDiscoveryResult> &next) {
                // The callback captures the reporter cell and its own share of the latch, not the
                // page.
                if (errored->entered(next))
                    recordUnexpected(
                        reporter->value(), next.errorOrNull(), QStringLiteral("cloudDocumentDiscovery"));
            });
        // Reading it to listen may have settled it at once.
        const AsyncValue<DocumentDiscoveryResult> first = m_context.sync.discovery().value();
        // The same latch as in the callback: if the listener has already seen this failure,
        // entered is false here and no second report is sent.
        if (m_discoveryErrored->entered(first))
            recordUnexpected(m_context.crashReporter.value(), first.errorOrNull(),
                QStringLiteral("cloudDocumentDiscovery"));
        const CloudTexts texts(l10n(this));
        auto *tabbed = new QWidget(m_body);
        tabbed->setObjectName(QStringLiteral("cloud-tabs-view"));
        auto *tabColumn = new QVBoxLayout(tabbed);
        tabColumn->setContentsMargins(0, 0, 0, 0);
        auto *tabs = new QTabBar(tabbed);
        tabs->setObjectName(QStringLiteral("cloud-tabs"));
        tabs->setExpanding(false);
        tabs->setUsesScrollButtons(false);
        tabs->addTab(texts.cloudTabSync());
        tabs->addTab(texts.cloudTabDocuments());
        tabs->addTab(texts.cloudTabCapture());
        tabs->addTab(texts.cloudTabAbout());
        tabColumn->addWidget(tabs);
        auto *views = new QStackedWidget(tabbed);
        // Built under the tabs first, so that it takes their colours and words.
        auto *section = new SyncSection(m_context, views);
        auto *syncTab = new design::ScrollableReveal(section, views);
        syncTab->setObjectName(QStringLiteral("cloud-sync-tab"));
        views->addWidget(syncTab);
        views->addWidget(laterTab("cloud-documents-tab", views));
        views->addWidget(laterTab("cloud-capture-tab", views));
        views->addWidget(aboutTab(true, views));
        tabColumn->addWidget(views, 1);
        // The tab index is used directly as the view index, so tabs and views must be added in the
        // same order: 0 sync, 1 documents, 2 capture, 3 about.
        connect(tabs, &QTabBar::currentChanged, views, &QStackedWidget::setCurrentIndex);
        tabs->setCurrentIndex(0);
        m_shown = tabbed;
    }
    m_body->addWidget(m_shown);
    m_body->setCurrentWidget(m_shown);
}

} // namespace tl::ui
