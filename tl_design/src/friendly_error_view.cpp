/*
 * Lays out a centred failure panel once, in the constructor: an icon, a title, a message and,
 * where callbacks are given, a row of buttons. The options choose between a full-size and a
 * compact form and may replace the default localised texts. The two labels also hold the texts, so
 * later reads and the message setter work on them directly.
 */
#include "tl_design/friendly_error_view.h"

#include "tl_design/error_boundary.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::design {

FriendlyErrorView::FriendlyErrorView(Options options, QWidget *parent)
    : QWidget(parent)
{
    // Built where nothing above gives a direction: the system language's.
    if (!parent)
        setLayoutDirection(layoutDirectionForLanguage(QLocale::system().name()));
    const bool compact = options.compact;
    auto *column = new QVBoxLayout(this);
    const int margin = compact ? 16 : 32;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    // Paired with the stretch at the end, this centres the full-size view vertically. The compact
    // view has only the one at the end, so it stays at the top of its space.
    if (!compact)
        column->addStretch(1);

    auto *iconLabel = new QLabel(this);
    const int iconSize = compact ? 28 : 48;
    // The error colour of the theme in force (the palette's bright text role).
    iconLabel->setPixmap(
        icon(IconName::errorOutline, QColor::fromRgba(schemeOf(this).error)).pixmap(iconSize, iconSize));
    iconLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(iconLabel);
    column->addSpacing(compact ? 8 : 16);

    // The default applies only when no title was given; one set to an empty string stays empty.
    m_title = new QLabel(options.title.value_or(l10n(this).widgetsFailureTitle()), this);
    m_title->setProperty("textStyle", compact ? QStringLiteral("titleMedium") : QStringLiteral("titleLarge"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(8);

    m_message = new QLabel(options.message.value_or(l10n(this).widgetsFailureMessage()), this);
    m_message->setProperty("textStyle", QStringLiteral("bodyMedium"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    // With no callback, neither the row nor the spacing above it is added.
    if (options.onRetry || options.onQuit) {
        column->addSpacing(compact ? 12 : 24);
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addStretch(1);
        if (options.onQuit) {
            m_quit = new QPushButton(icon(IconName::close, QColor::fromRgba(schemeOf(this).primary)),
                l10n(this).widgetsQuit(), this);
            // The lambda holds its own copy of the callback, because options ends with the
            // constructor while clicks come later.
            connect(m_quit, &QPushButton::clicked, this, [fn = options.onQuit] { fn(); });
            row->addWidget(m_quit);
        }
        if (options.onRetry) {
            m_retry = new QPushButton(
                icon(IconName::refresh, QColor::fromRgba(schemeOf(this).onSecondaryContainer)),
                l10n(this).widgetsTryAgain(), this);
            m_retry->setProperty("buttonStyle", QStringLiteral("tonal"));
            connect(m_retry, &QPushButton::clicked, this, [fn = options.onRetry] { fn(); });
            row->addWidget(m_retry);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    column->addStretch(1);
}

// No callbacks are passed, so this form has the default texts and no buttons.
FriendlyErrorView *FriendlyErrorView::fromFrameworkError(QWidget *parent)
{
    return new FriendlyErrorView({.compact = true}, parent);
}

void FriendlyErrorView::setMessage(const QString &message)
{
    m_message->setText(message);
}

QString FriendlyErrorView::titleText() const
{
    return m_title->text();
}

QString FriendlyErrorView::messageText() const
{
    return m_message->text();
}

} // namespace tl::design
