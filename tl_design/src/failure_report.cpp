/*
 * Turns a caught exception into a sentence for the person and shows it in the nearest snack bar
 * host. reportFailure logs the technical description, takes the plain sentence, puts it into a
 * frame if one was given, and hands it to showFailure, which finds the host through the
 * SnackBarScope objects in the parent chain.
 */
#include "tl_design/failure_report.h"

#include "tl_design/feedback.h"

#include "tl_core/failure.h"
#include "tl_core/swallowed.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QLoggingCategory>

namespace tl::design {

namespace {
Q_LOGGING_CATEGORY(lcFailureReport, "FailureReport")
} // namespace

SnackBarScope::SnackBarScope(SnackBarHost &host, QObject *owner)
    : QObject(owner)
    , m_host(&host)
{
}

SnackBarHost *SnackBarScope::host() const
{
    return m_host.data();
}

SnackBarHost *snackBarsOf(const QObject *context)
{
    for (const QObject *node = context; node; node = node->parent()) {
        // A scope is a child of the object it serves, so each ancestor's children are searched.
        // The nearest scope wins, and one whose host is gone is passed over.
        for (const QObject *child : node->children()) {
            if (const auto *scope = dynamic_cast<const SnackBarScope *>(child))
                if (SnackBarHost *host = scope->host())
                    return host;
        }
    }
    return nullptr;
}

QString failureSentence(const QObject *context, std::exception_ptr error)
{
    // Only a Failure carries a message of its own; a null error or another exception ends in the
    // general sentence.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return l10n(context).render(failure.message());
    } catch (...) {
        logSwallowed(lcFailureReport(), "reading the sentence of a failure that is no Failure");
    }
    return l10n(context).failureReasonUnknown();
}

void showFailure(const QObject *context, const QString &sentence)
{
    SnackBarHost *host = snackBarsOf(context);
    if (!host) {
        qCWarning(lcFailureReport) << "a failure had no snack bars to go to";
        return;
    }
    if (host->showFailureSnackBarOnce(sentence))
        return;
    // The same words again: they go and come back rather than pile up.
    if (host->isShowingFailureSnackBar() && host->current()->text == sentence) {
        // Hiding takes the sentence out of the host's pending set, without which the second call
        // would be refused again. Bars already waiting are shown before it.
        host->hideFailureSnackBar(sentence);
        (void)host->showFailureSnackBarOnce(sentence);
    }
}

void reportFailure(const QObject *context, std::exception_ptr error, FailureFrame frame)
{
    qCWarning(lcFailureReport).noquote() << QStringLiteral("an action failed: ") + describeException(error);
    const QString plain = failureSentence(context, error);
    showFailure(context, frame ? (l10n(context).*frame)(plain) : plain);
}

} // namespace tl::design
