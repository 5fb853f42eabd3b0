/*
 * Shows the host's current snack bar as a frame laid over the bottom of the parent widget. The
 * host owns the state: its currentChanged signal leads to refresh, and the two buttons call back
 * into the host instead of hiding the frame themselves. An event filter on the parent keeps the
 * frame in place on resize.
 */
#include "tl_design/snack_bar_view.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace tl::design {

// The parent must not be null, as it is dereferenced here and in place. The closing refresh picks
// up a bar that the host already holds.
SnackBarView::SnackBarView(SnackBarHost &host, QWidget *parent)
    : QFrame(parent)
    , m_host(host)
    , m_text(new QLabel(this))
    , m_action(new QPushButton(this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("snackBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    m_action->setObjectName(QStringLiteral("snackBarAction"));
    m_action->setFlat(true);
    row->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, &m_host, &SnackBarHost::triggerCurrentAction);
    m_close->setIcon(icon(IconName::close, QColor::fromRgba(schemeOf(this).onInverseSurface)));
    m_close->setToolTip(l10n(this).widgetsClose());
    row->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, &m_host, &SnackBarHost::hideCurrent);
    connect(&m_host, &SnackBarHost::currentChanged, this, &SnackBarView::refresh);
    // What fails below the widget this draws on reports here.
    new SnackBarScope(host, parent);
    parent->installEventFilter(this);
    refresh();
}

// The event is only observed and passed on, so the parent still handles its own resize.
bool SnackBarView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void SnackBarView::refresh()
{
    const SnackBar *bar = m_host.current();
    if (!bar) {
        hide();
        return;
    }
    m_text->setText(bar->text);
    m_close->setVisible(bar->showCloseIcon);
    m_action->setText(bar->actionLabel);
    // A label without a callback, or the reverse, shows no button.
    m_action->setVisible(!bar->actionLabel.isEmpty() && bar->action);
    // Placed after the texts and buttons are set, because the height depends on them.
    place();
    show();
    raise();
}

void SnackBarView::place()
{
    const QWidget *p = parentWidget();
    // Leaves 16 pixels at each side, up to a width of 640: a parent of 400 gives 368, one of 1000
    // gives 640 starting at 180.
    const int width = qMin(p->width() - 32, 640);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((p->width() - width) / 2, p->height() - height - 16, width, height);
}

} // namespace tl::design
