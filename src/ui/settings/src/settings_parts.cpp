#include "settings_parts.h"

#include "tl_core/swallowed.h"

#include <QLoggingCategory>
#include "tl_core/async/resilience.h"
#include "tl_core/failure.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_l10n/app_localizations.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace tl::ui::settings_parts {

namespace {
Q_LOGGING_CATEGORY(lcSettingsParts, "Settings")
} // namespace

QString sentenceOf(const std::exception_ptr &error, const AppLocalizations &texts)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return texts.render(failure.message());
    } catch (...) {
        logSwallowed(lcSettingsParts(), "reading the sentence of a failure that is no Failure");
    }
    return texts.render(classifyFault(error).message());
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("titleMedium"));
    return label;
}

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setWordWrap(true);
    return label;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

TabColumn scrollingTab(QWidget *parent)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    auto *reveal = new design::ScrollableReveal(body, parent);
    return {reveal, body, column};
}

} // namespace tl::ui::settings_parts
