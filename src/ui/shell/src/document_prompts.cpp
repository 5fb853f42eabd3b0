/*
 * Shows three document prompts over a parent widget and hands the answer to a callback. Each
 * builds its options and starts the ask coroutine through design::run, so the function returns
 * before the user has answered.
 */
#include "tl_ui_shell/document_prompts.h"

#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QPointer>
#include <QWidget>

namespace tl::ui {
namespace {

// Asks over parent and tells `answered`, unless the screen asked over went first.
QCoro::Task<void> ask(QWidget *parent, design::ConfirmOptions options, std::function<void(bool yes)> answered)
{
    // The parent may be destroyed while the prompt waits; the guarded pointer then turns null and
    // the callback is not called. The options and the callback are taken by value so that they
    // live in the coroutine across the wait.
    const QPointer<QWidget> over(parent);
    options.name = QStringLiteral("document-prompt");
    auto asking = design::confirm(parent, std::move(options));
    const bool yes = co_await std::move(asking);
    if (over && answered)
        answered(yes);
}

} // namespace

void lockUncertainDialog(std::function<void(bool open)> answered, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    design::run(parent,
        ask(parent,
            {.text = texts.shellLockUncertainBody(),
                .title = texts.shellLockUncertainTitle(),
                .confirmLabel = texts.shellOpenAnyway(),
                .question = true},
            std::move(answered)));
}

// A notice has no answer to report, hence the null callback, which ask tests for.
void downgradeNoticeDialog(const QString &text, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    design::run(
        parent, ask(parent, {.text = text, .title = texts.shellApplicationTitle(), .notice = true}, nullptr));
}

// answered gets true only if the user chose to detach and stillActive, when given, returns true at
// that moment. It is asked after the choice, not when the prompt opens.
void detachChoiceDialog(const QString &body, std::function<bool()> stillActive,
    std::function<void(bool detach)> answered, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    design::run(parent,
        ask(parent,
            {.text = body,
                .title = texts.shellDetachTitle(),
                .confirmLabel = texts.shellDetach(),
                .cancelLabel = texts.shellContinueSyncing(),
                .question = true,
                .mustChoose = true},
            [stillActive = std::move(stillActive), answered = std::move(answered)](bool detach) {
                // Chosen after the user moved on to another document: nothing changes.
                if (answered)
                    answered(detach && (!stillActive || stillActive()));
            }));
}

} // namespace tl::ui
