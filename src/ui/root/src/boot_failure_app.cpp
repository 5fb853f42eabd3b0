/*
 * Shows the failure screen and listens on the document channel while it is up. The constructor
 * builds the view first, then sets the handler, then sends "ready", so a request that follows
 * finds a view to change. The failure's own sentence is kept in m_message, because each change of
 * text has to add it again.
 */
#include "tl_ui_root/boot_failure_app.h"

#include "tl_design/error_boundary.h"
#include "tl_design/friendly_error_view.h"
#include "tl_design/theme.h"
#include "tl_ui_root/platform.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QLocale>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// Text "A" with a message rendered as "B" gives "A", an empty line and "B"; without a message, "A"
// alone.
QString withSentence(const AppLocalizations &texts, const QString &text, const std::optional<Message> &message)
{
    return message ? text + QStringLiteral("\n\n") + texts.render(*message) : text;
}

} // namespace

BootFailureApp::BootFailureApp(DocumentChannel &channel, std::optional<Message> message,
    std::function<void()> onRetry, std::function<void()> onQuit, QWidget *parent)
    : QWidget(parent)
    , m_message(std::move(message))
{
    // Its own plain look: the theme choice may be what failed to load.
    const auto theme
        = design::AppTheme::fromAccent(design::presetById(QString()).accent, design::Brightness::light);
    design::applyTheme(*this, theme);
    // Without this attribute a QWidget subclass does not paint a style sheet's background.
    setAttribute(Qt::WA_StyledBackground);
    // Above the application's root nothing has set a direction yet.
    setLayoutDirection(design::layoutDirectionForLanguage(QLocale::system().name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations &texts = l10n(this);
    m_view = new design::FriendlyErrorView({.title = texts.bootFailureTitle(),
                                               .message = withSentence(texts, texts.bootFailureMessage(), m_message),
                                               .onRetry = std::move(onRetry),
                                               .onQuit = std::move(onQuit)},
        this);
    m_view->setObjectName(QStringLiteral("view"));
    column->addWidget(m_view);

    // The channel may outlive this screen, for instance after a successful retry; the guard is
    // then empty and the call is ignored.
    channel.setMethodCallHandler([self = m_life.guard(this)](const QString &method, const QString &) {
        if (!self || (method != QStringLiteral("openFile") && method != QStringLiteral("openUrl")))
            return;
        self->m_documentRequested = true;
        self->m_view->setMessage(
            withSentence(l10n(self.get()), l10n(self.get()).bootFailureDocumentRequested(), self->m_message));
    });
    channel.invoke(QStringLiteral("ready"));
}

} // namespace tl::ui
