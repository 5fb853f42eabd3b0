/*
 * Builds the About dialog, the licence list it opens and the tool button that leads to it. The
 * button holds the ready version and whether to pulse; each change of these goes through sync(),
 * which starts or stops the animation, and painting then reads the animation's current value. The
 * version is optional throughout, so a build without one still gets a subtitle and a heading. Both
 * dialogs delete themselves on close, so a caller makes them with new, opens them and keeps no
 * owning pointer.
 */
#include "tl_ui_shell/about_dialog.h"

#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/about.h"
#include "tl_ui_shell_version.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tl::ui {

// Empty when the build defines no TL_APP_VERSION, so callers must cope with a missing version. The
// macro has to expand to a string literal, as QStringLiteral takes nothing else.
std::optional<QString> runningVersion()
{
#ifdef TL_APP_VERSION
    return QStringLiteral(TL_APP_VERSION);
#else
    return std::nullopt;
#endif
}

// Picks one of four texts from two facts, version known and beta, and reads the version only on
// the branches where it is set.
QString aboutSubtitle(const AppLocalizations &table, const std::optional<QString> &version, bool beta)
{
    const AboutTexts texts(table);
    if (beta)
        return version ? texts.aboutSubtitleVersionBeta(*version) : texts.aboutSubtitleBeta();
    return version ? texts.aboutSubtitleVersion(*version) : texts.aboutSubtitle();
}

AboutOpenerButton::AboutOpenerButton(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("about-opener"));
    setAutoRaise(true);
    // The size comes from the same shot that shellFirstFrameIcons() lists, so both ask for the
    // idle icon at one size.
    setIconSize(idleIcon(design::schemeOf(parent)).size());
    // The platform's wish for less motion, as the toolkit reports it.
    m_reduceMotion = !QApplication::isEffectEnabled(Qt::UI_General);
    // Sets the name, tooltip and idle icon by the same path as later updates. m_reduceMotion must
    // be set before this, because the call ends in sync(), which reads it.
    setUpdate(std::nullopt, false);
}

void AboutOpenerButton::setUpdate(const std::optional<QString> &readyVersion, bool pulsing)
{
    m_ready = readyVersion;
    // A pulse needs a ready version: without one the button stays still whatever the caller asks.
    m_pulsing = readyVersion && pulsing;
    const AboutTexts texts(l10n(this));
    setAccessibleName(texts.aboutTitle());
    setToolTip(m_ready ? texts.aboutUpdateReadyTooltip(*m_ready) : texts.aboutTitle());
    repaintIcon();
    sync();
}

void AboutOpenerButton::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    sync();
}

bool AboutOpenerButton::isPulsing() const
{
    return m_pulse && m_pulse->state() == QAbstractAnimation::Running;
}

// Brings the animation in line with m_pulsing and m_reduceMotion. It can be called repeatedly: a
// pulse already running is not started again, so a second update does not make it jump back to its
// beginning.
void AboutOpenerButton::sync()
{
    const bool animate = m_pulsing && !m_reduceMotion;
    if (animate) {
        // Made on first need and owned by the button; one that never pulses has no animation
        // object.
        if (!m_pulse) {
            m_pulse = new QVariantAnimation(this);
            // 0 → 1 → 0: 1.5 s each way, without end.
            m_pulse->setDuration(3000);
            m_pulse->setStartValue(0.0);
            m_pulse->setKeyValueAt(0.5, 1.0);
            m_pulse->setEndValue(0.0);
            m_pulse->setLoopCount(-1);
            // A step of the animation only asks for a repaint; paintEvent() fetches the value
            // itself.
            connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
        }
        if (m_pulse->state() != QAbstractAnimation::Running)
            m_pulse->start();
        return;
    }
    if (m_pulse) {
        m_pulse->stop();
        // Back to the value 0, at which the icon has its plain size and full opacity.
        m_pulse->setCurrentTime(0);
    }
    update();
}

// The colour is part of the icon, so it is built again after a palette change as well as after a
// new ready version.
void AboutOpenerButton::repaintIcon()
{
    const design::ColorScheme &scheme = design::schemeOf(this);
    if (m_ready)
        setIcon(design::icon(design::IconName::download, QColor::fromRgba(scheme.primary)));
    else
        setIcon(idleIcon(scheme).icon());
}

design::IconShot AboutOpenerButton::idleIcon(const design::ColorScheme &scheme)
{
    return {.name = design::IconName::info, .style = {.color = QColor::fromRgba(scheme.onSurfaceVariant)}, .side = 20};
}

void AboutOpenerButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        repaintIcon();
}

void AboutOpenerButton::paintEvent(QPaintEvent *event)
{
    if (!m_ready) {
        QToolButton::paintEvent(event);
        return;
    }
    // The frame as usual, then the icon with its badge, scaled and faded by the pulse.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style is to draw the frame alone; with the icon left in, it would appear a second time,
    // unscaled, beneath the pulsing one.
    option.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    // Runs from 0 to 1 and back. For a 20-pixel icon, v = 1 gives a target of 23.6 pixels, before
    // rounding, at opacity 0.55.
    const qreal v = isPulsing() ? m_pulse->currentValue().toReal() : 0.0;
    const QSizeF size = QSizeF(iconSize()) * (1 + 0.18 * v);
    // Centred in the button, so the icon grows evenly on all sides.
    const QRectF target(QPointF(width() - size.width(), height() - size.height()) / 2, size);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1 - 0.45 * v);
    icon().paint(&painter, target.toRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(design::schemeOf(this).primary));
    const qreal dot = 8 * (1 + 0.18 * v);
    // The dot reaches 2 pixels past the icon's top right corner and grows with it, from 8 to 9.44
    // pixels.
    painter.drawEllipse(QRectF(target.right() - dot + 2, target.top() - 2, dot, dot));
}

namespace {

// Every library and asset the build ships, with the licence it comes under.
struct Component {
    const char *name;
    const char *licence;
};
// Listed in this order. The Qt entry carries the version of the headers the build was compiled
// against.
constexpr Component kComponents[] = {
    {"Qt " QT_VERSION_STR, "GNU LGPL 3.0"},
    {"QCoro", "MIT"},
    {"SQLite", "Public domain"},
    {"SQLCipher", "BSD 3-Clause"},
    {"libsodium", "ISC"},
    {"GNU MP", "GNU LGPL 3.0"},
    {"OpenSSL (libcrypto)", "Apache 2.0"},
    {"zlib", "zlib"},
    {"Roboto", "Apache 2.0"},
    {"Material Symbols", "Apache 2.0"},
};

} // namespace

LicencesDialog::LicencesDialog(std::optional<QString> version, QWidget *parent)
    : QDialog(parent)
{
    const AboutTexts texts(l10n(parent));
    setObjectName(QStringLiteral("licences-dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts.aboutLicenses());
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(
        version ? texts.aboutProduct() + QLatin1Char(' ') + *version : texts.aboutProduct(), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("licences"));
    for (const Component &c : kComponents) {
        // Naming the list as parent appends the item and hands over its ownership.
        auto *item = new QListWidgetItem(
            QString::fromUtf8(c.name) + QStringLiteral("\n") + QString::fromUtf8(c.licence), m_list);
        // The visible text has a line break between name and licence; the spoken one joins them
        // with a comma, as in "QCoro, MIT".
        item->setData(Qt::AccessibleTextRole,
            QString::fromUtf8(c.name) + QStringLiteral(", ") + QString::fromUtf8(c.licence));
    }
    column->addWidget(m_list, 1);
    auto *buttons = new QDialogButtonBox(this);
    // The toolkit's own page, with its full terms.
    QPushButton *toolkit = buttons->addButton(QStringLiteral("Qt"), QDialogButtonBox::ActionRole);
    toolkit->setObjectName(QStringLiteral("licences-toolkit"));
    // The reject role makes the button box emit rejected(), which is connected to the dialog's
    // reject() below.
    QPushButton *close = buttons->addButton(texts.aboutClose(), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(toolkit, &QPushButton::clicked, this, [this] { QMessageBox::aboutQt(this); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    resize(420, 460);
}

AboutDialog::AboutDialog(std::optional<QString> version, ShellDoor &door, QWidget *parent)
    : QDialog(parent)
{
    const AboutTexts texts(l10n(this));
    setObjectName(QStringLiteral("about-dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts.aboutTitle());
    auto *outer = new QVBoxLayout(this);
    // Only the content scrolls; the buttons sit outside it, so Close stays in reach however tall
    // the update section is.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setMaximumWidth(340);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(8);
    auto *mark = new design::BrandMark(content);
    mark->setFixedSize(56, 56);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    auto *title = new QLabel(texts.aboutProduct(), content);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *subtitle = new QLabel(aboutSubtitle(texts.table(), version), content);
    subtitle->setObjectName(QStringLiteral("about-subtitle"));
    subtitle->setProperty("textStyle", QStringLiteral("bodySmall"));
    subtitle->setProperty("tone", QStringLiteral("muted"));
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);
    // A null card leaves the dialog without an update section and changes nothing else.
    if (QWidget *update = door.card(CardId::updateSection, content, {}))
        column->addWidget(update);
    // Takes the spare height, so the parts above stay together at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *licences = buttons->addButton(texts.aboutLicenses(), QDialogButtonBox::ActionRole);
    licences->setObjectName(QStringLiteral("about-licenses"));
    QPushButton *close = buttons->addButton(texts.aboutClose(), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    // The version is captured by value, since the constructor's parameter is gone by the time the
    // button is pressed.
    connect(licences, &QPushButton::clicked, this, [this, version] {
        auto *page = new LicencesDialog(version, this);
        page->open();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    resize(380, 380);
}

} // namespace tl::ui
