/*
 * Shows an informational line: a tinted icon, a wrapping text and an optional action button. The
 * icon is a pixmap with its colour baked in, so restyle renders it again when the notice is shown
 * and when its palette or style changes.
 */
#include "tl_design/info_notice.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tl::design {

InfoNotice::InfoNotice(const QString &text, QWidget *parent)
    : QFrame(parent)
{
    // pushLook looks for this value on a button's ancestors, which gives the action button the
    // notice's text colour and no fill.
    setProperty("notice", QStringLiteral("info"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(18, 18);
    m_text = new QLabel(text, this);
    m_text->setWordWrap(true);
    m_text->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_action = new QPushButton(this);
    m_action->setProperty("buttonStyle", QStringLiteral("text"));
    // Hidden until setAction gets a label; an empty label hides it again.
    m_action->hide();
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    connect(m_action, &QPushButton::clicked, this, &InfoNotice::actionPressed);
    setAccessibleDescription(text);
    restyle();
}

void InfoNotice::setText(const QString &text)
{
    m_text->setText(text);
    // Follows the label, so assistive tools are given the new text too.
    setAccessibleDescription(text);
}

QString InfoNotice::text() const
{
    return m_text->text();
}

void InfoNotice::setAction(const QString &label)
{
    m_action->setText(label);
    m_action->setVisible(!label.isEmpty());
}

void InfoNotice::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void InfoNotice::showEvent(QShowEvent *event)
{
    restyle();
    QFrame::showEvent(event);
}

// The icon in the colour of the theme the notice is shown in.
void InfoNotice::restyle()
{
    m_icon->setPixmap(icon(IconName::info, QColor::fromRgba(schemeOf(this).onTertiaryContainer)).pixmap(18, 18));
}

} // namespace tl::design
