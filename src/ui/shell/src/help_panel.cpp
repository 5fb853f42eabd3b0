/*
 * Shows a help text in a panel at the right edge of a window, over a scrim that dims the rest.
 * openHelp() looks the text up by key, falls back to a short placeholder, makes the panel a child
 * of the window and opens it. An event filter on the window keeps the panel in step with its size.
 * The close button, Escape and a press on the scrim all end in dismiss(), which announces the end
 * with closed() and lets the panel delete itself.
 */
#include "tl_ui_shell/help_panel.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_ui_shell/help_markdown.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tl::ui {

namespace {

constexpr int panelWidth = 380;
// At 519 pixels the panel takes the whole width and leaves no scrim to press; at 520 it is 380
// wide and 140 of the window stay visible.
constexpr int fullWidthBelow = 520;

} // namespace

// A malformed key and a missing asset both give nullopt. An empty asset gives an empty string
// instead, so openHelp() shows an empty body then, not the placeholder.
std::optional<QString> bundledHelpText(const QString &helpKey)
{
    // A key is a short lower-case word; anything else names no asset.
    static const QRegularExpression word(QStringLiteral("^[a-z]{1,32}$"));
    if (!word.match(helpKey).hasMatch())
        return std::nullopt;
    QFile file(QStringLiteral(":/assets/help/%1.md").arg(helpKey));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

HelpPanel::HelpPanel(QWidget *window, const QString &title, const QString &markdown)
    : QWidget(window)
{
    const AppLocalizations &texts = l10n(window);
    const design::ColorScheme scheme = design::schemeOf(window);
    setAccessibleName(texts.helpDismiss());
    setFocusPolicy(Qt::StrongFocus);
    // A child widget outside a layout does not follow its parent's size, so the window's resizes
    // have to be watched. dismiss() takes the filter off again.
    window->installEventFilter(this);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("helpPanel"));
    m_panel->setAutoFillBackground(true);
    QPalette palette = m_panel->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(scheme.surface));
    m_panel->setPalette(palette);
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 8, 12);
    header->setSpacing(8);
    auto *icon = new QLabel(m_panel);
    icon->setPixmap(design::icon(design::IconName::help, QColor::fromRgb(scheme.primary))
                        .pixmap(18, 18, QIcon::Normal, QIcon::On));
    header->addWidget(icon);
    m_title = new QLabel(m_panel);
    m_title->setProperty("textStyle", QStringLiteral("titleMedium"));
    m_title->setText(title);
    // The tooltip holds the full title. place() elides from it and not from the shown text, so a
    // title cut short in a narrow window gets its letters back in a wide one.
    m_title->setToolTip(title);
    m_title->setMinimumWidth(0);
    // With the width hint ignored a long title gives way, rather than widening the header and
    // pushing the close button out.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_title, 1);
    m_close = new QToolButton(m_panel);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setIcon(design::icon(design::IconName::close, QColor::fromRgb(scheme.onSurfaceVariant)));
    m_close->setIconSize(QSize(20, 20));
    m_close->setAutoRaise(true);
    m_close->setToolTip(texts.helpClose());
    m_close->setAccessibleName(texts.helpClose());
    connect(m_close, &QToolButton::clicked, this, &HelpPanel::dismiss);
    header->addWidget(m_close);
    column->addLayout(header);

    auto *divider = new QFrame(m_panel);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_body = new QTextBrowser(m_panel);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setOpenLinks(false);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    renderHelp(*m_body->document(), markdown);
    // The text's padding, inside the scrolled area.
    m_body->document()->setDocumentMargin(0);
    // setDocumentMargin() writes the root frame's margins too, so the four paddings must be set
    // after it.
    QTextFrameFormat padding = m_body->document()->rootFrame()->frameFormat();
    padding.setLeftMargin(16);
    padding.setRightMargin(16);
    padding.setTopMargin(8);
    padding.setBottomMargin(24);
    m_body->document()->rootFrame()->setFrameFormat(padding);
    column->addWidget(m_body, 1);
    setTabOrder(m_close, m_body);
    place();
}

QString HelpPanel::title() const
{
    return m_title->text();
}

// The widget covers the whole window and the panel sits flush right in it: a window 1000 wide puts
// the panel at x = 620 with a width of 380.
void HelpPanel::place()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    const int width = window->width() < fullWidthBelow ? window->width() : std::min(panelWidth, window->width());
    m_panel->setGeometry(window->width() - width, 0, width, window->height());
    const QFontMetrics metrics(m_title->font());
    m_title->setText(metrics.elidedText(m_title->toolTip(), Qt::ElideRight, std::max(0, m_title->width())));
}

void HelpPanel::open()
{
    show();
    raise();
    // With the focus inside the panel, Escape reaches keyPressEvent(): a key the button ignores
    // goes on to its parents.
    m_close->setFocus(Qt::PopupFocusReason);
    // Without animations (reduced motion) the panel is in place at once.
    if (!QApplication::isEffectEnabled(Qt::UI_General) || !QApplication::isEffectEnabled(Qt::UI_AnimateMenu))
        return;
    auto *slide = new QPropertyAnimation(m_panel, "pos", this);
    slide->setDuration(220);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // The slide starts just beyond the right edge and ends where place() put the panel, from x =
    // 1000 to x = 620 in a window 1000 wide. So place() must have run before.
    slide->setStartValue(QPoint(width(), 0));
    slide->setEndValue(m_panel->pos());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void HelpPanel::dismiss()
{
    // The flag's old value decides: the first call goes on, a later one returns, and closed() is
    // emitted once.
    if (std::exchange(m_closing, true))
        return;
    parentWidget()->removeEventFilter(this);
    Q_EMIT closed();
    hide();
    // The call may come from the close button's own signal or from this widget's event handlers,
    // so the object must live until they have returned.
    deleteLater();
}

bool HelpPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

// Presses that the panel's children leave unhandled arrive here as well, in this widget's
// coordinates, so m_panel's geometry can tell them from presses on the scrim.
void HelpPanel::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // A press on the panel's own background is no press on the barrier.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

void HelpPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HelpPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor scrim = QColor::fromRgb(design::schemeOf(this).scrim);
    scrim.setAlphaF(0.32);
    painter.fillRect(rect(), scrim);
}

// The panel belongs to the window of the given widget, not to the widget itself. It deletes itself
// after dismiss(), so a caller that keeps the pointer must expect it to go.
HelpPanel *openHelp(QWidget *from, const QString &helpKey, const QString &title)
{
    QWidget *window = from->window();
    // The fallback is Markdown as well: the title becomes a heading, with the coming-soon text as
    // the paragraph below it.
    const QString text = bundledHelpText(helpKey).value_or(
        QStringLiteral("# ") + title + QStringLiteral("\n\n") + l10n(from).helpComingSoon());
    auto *panel = new HelpPanel(window, title, text);
    panel->open();
    return panel;
}

} // namespace tl::ui
