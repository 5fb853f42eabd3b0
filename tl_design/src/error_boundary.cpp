#include "tl_design/error_boundary.h"

#include "tl_design/friendly_error_view.h"

#include <QtGlobal>

#include <utility>
#include <vector>

namespace tl::design {
namespace {

// The hook takes a plain function, so the boundary in force is found here.
ErrorReporter *g_reporter = nullptr;
QtMessageHandler g_previous = nullptr;
// The boundaries standing, oldest first; the newest reports.
std::vector<std::pair<const ErrorBoundary *, ErrorReporter *>> g_boundaries;

void forward(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtCriticalMsg || type == QtFatalMsg) && g_reporter) {
        g_reporter->recordFrameworkError(message);
        if (type != QtFatalMsg)
            return;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

ErrorBoundary::ErrorBoundary(ErrorReporter &reporter)
{
    // A second boundary (a second application in one process) reports to
    // its own reporter while it stands; the hook is installed once, so it
    // never forwards to itself.
    if (g_boundaries.empty())
        g_previous = qInstallMessageHandler(forward);
    g_boundaries.emplace_back(this, &reporter);
    g_reporter = &reporter;
}

ErrorBoundary::~ErrorBoundary()
{
    std::erase_if(g_boundaries, [this](const auto &entry) { return entry.first == this; });
    g_reporter = g_boundaries.empty() ? nullptr : g_boundaries.back().second;
    if (g_boundaries.empty()) {
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
    }
}

void reportUncaughtError(std::exception_ptr error)
{
    if (g_reporter)
        g_reporter->recordError(std::move(error), true);
    else
        qWarning("An uncaught error arrived before the error boundary was installed.");
}

Qt::LayoutDirection layoutDirectionForLanguage(const QString &language)
{
    // Only the primary subtag counts: "ar", "ar-EG" and "ar_SA" alike.
    const QString primary
        = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    return primary == QLatin1String("ar") || primary == QLatin1String("arb") ? Qt::RightToLeft
                                                                             : Qt::LeftToRight;
}

QWidget *buildGuarded(const std::function<QWidget *()> &build, QWidget *parent, ErrorReporter *reporter)
{
    try {
        return build();
    } catch (...) {
        if (reporter)
            reporter->recordError(std::current_exception(), false);
        return FriendlyErrorView::fromFrameworkError(parent);
    }
}

} // namespace tl::design
