#include "tl_design/error_boundary.h"

#include "tl_design/friendly_error_view.h"

#include <QtGlobal>

namespace tl::design {
namespace {

// The hook takes a plain function, so the boundary in force is found here.
ErrorReporter *g_reporter = nullptr;
QtMessageHandler g_previous = nullptr;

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
    g_reporter = &reporter;
    g_previous = qInstallMessageHandler(forward);
}

ErrorBoundary::~ErrorBoundary()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    g_reporter = nullptr;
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
