/*
 * Assembles the shell's AreaModule: a set of hooks that turn state changes into snack bars and
 * dialogs, plus one prompt. Building the module only stores closures; cells are subscribed to and
 * signals connected when a hook's install runs with its owner. Cell subscriptions are kept in a
 * HookWatches child of that owner, and signal connections use the owner as context, so both end
 * with it. The document notices check that the session they were made for is still the current one
 * before they open a dialog.
 */
#include "tl_ui_shell/shell_module.h"

#include "tl_design/feedback.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_notices.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_state/undo_stack.h"
#include "tl_ui_shell/document_prompts.h"
#include "tl_ui_shell/number_format_notice_dialog.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <typeinfo>

namespace tl::ui {
namespace {

using DocumentsAccess = std::function<document::DocumentManager *()>;

// Keeps the watches of a hook as long as its owner lives.
class HookWatches final : public QObject {
public:
    using QObject::QObject;
    std::vector<CellWatch> watches;
};

// Returns the list of the owner's single HookWatches child and creates that child on first use.
// The owner is its QObject parent and deletes it.
std::vector<CellWatch> &watchesOf(QObject &owner)
{
    // By the address of its type information (the class is final): a
    // dynamic_cast would compare the type names of every class of every child.
    for (QObject *child : owner.children())
        if (&typeid(*child) == &typeid(HookWatches))
            return static_cast<HookWatches *>(child)->watches;
    return (new HookWatches(&owner))->watches;
}

// A notice of the open, shown once and then cleared.
void sayOnce(SettableCell<std::optional<Message>> &cell, design::SnackBarHost &snacks,
    const std::function<QWidget *()> &root, bool failure, QObject &owner)
{
    // cell and snacks are captured by reference, so both must outlive the watch.
    watchesOf(owner).push_back(cell.subscribe([&cell, &snacks, root, failure] {
        const std::optional<Message> message = cell.value();
        if (!message)
            return;
        const QString sentence = l10n(root()).render(*message);
        if (failure)
            snacks.showFailureSnackBarOnce(sentence);
        else
            snacks.show(design::SnackBar::notice(sentence));
        // Clearing waits for the event loop so that the cell is not set from inside its own
        // notification. The clearing notifies once more, with no message, and that call returns at
        // the top.
        QTimer::singleShot(0, &snacks, [&cell] { cell.set(std::nullopt); });
    }));
}

// The downgrade notice over the screen once nothing lies above it, and only
// for the document it was judged for.
void showDowngradeNoticeOnTop(
    QPointer<QWidget> over, DocumentsAccess documents, document::DowngradeNotice notice)
{
    // Checked again on each retry: if the widget has gone or another document has become current,
    // the notice is dropped without being marked as shown.
    document::DocumentManager *manager = documents ? documents() : nullptr;
    if (!over || !manager || manager->current().session != notice.session)
        return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        // While a modal window or popup is up, the function calls itself again after 16 ms. The
        // widget is the timer's context, so the retries end when it is destroyed.
        QTimer::singleShot(std::chrono::milliseconds(16), over.data(),
            [over, documents, notice] { showDowngradeNoticeOnTop(over, documents, notice); });
        return;
    }
    // Marked only now, when the dialog is about to open, so a notice dropped while waiting does
    // not count as shown.
    design::run(over.data(), document::markDowngradeNoticeShown(notice));
    (void)downgradeNoticeDialog(l10n(over.data()).render(notice.text), over.data());
}

// The offer to detach the open document from the other file that shares its synced data.
void offerDetachDuplicate(QPointer<QWidget> over, DocumentsAccess documents,
    const std::function<void(std::weak_ptr<document::DocumentSession>, QString)> &detach,
    const document::SameDeviceDuplicate &duplicate)
{
    document::DocumentManager *manager = documents ? documents() : nullptr;
    if (!over || !manager || manager->current().session != duplicate.session)
        return;
    // The dialog's callbacks hold the session weakly, so an offer left open does not keep a closed
    // document alive.
    std::weak_ptr<document::DocumentSession> session = duplicate.session;
    // Lets the dialog ask whether its document is still the current one. documents can be called
    // without a test because the early return above has already ruled out an empty one.
    const auto stillActive = [over, documents, session] {
        document::DocumentManager *now = documents();
        return over && now && now->current().session == session.lock();
    };
    (void)detachChoiceDialog(
        l10n(over.data()).shellDetachDuplicateBody(duplicate.otherPath), stillActive,
        [detach, session, uid = duplicate.documentUid](bool chosen) {
            if (chosen && detach)
                detach(session, uid);
        },
        over.data());
}

} // namespace

// Each hook is added only if the parts it dereferences are present: without a snack bar host, the
// open notices and the undo offer are left out.
AreaModule shellModule(const AreaContext &context, ShellModuleParts parts)
{
    AreaModule module;
    design::SnackBarHost *snacks = context.parts.snacks;
    const std::function<QWidget *()> root = context.parts.root;
    if (parts.prompts && snacks)
        module.hooks.push_back({.when = ShellHook::When::atStart,
            .install = [prompts = parts.prompts, snacks, root](QObject &owner) {
                sayOnce(prompts->openNotice, *snacks, root, false, owner);
                sayOnce(prompts->openError, *snacks, root, true, owner);
            }});
    if (snacks)
        // A destructive action's undo offer, once per entry; "Undo" runs the newest.
        module.hooks.push_back({.when = ShellHook::When::withState,
            .install = [state = context.state, snacks, root](QObject &owner) {
                // state() is called when the hook runs, not while the module is being built.
                UndoStack &undo = state().document().undo();
                watchesOf(owner).push_back(undo.subscribe([&undo, snacks, root] {
                    const std::optional<UndoEntry> entry = undo.value();
                    if (!entry)
                        return;
                    // The entry was copied above, so the stack can be cleared on the next turn of
                    // the event loop, outside this notification. The clearing comes back here
                    // without an entry and returns.
                    QTimer::singleShot(0, snacks, [&undo] { undo.clear(); });
                    const AppLocalizations &texts = l10n(root());
                    // Fetched now and captured by value, because the undo may finish long after
                    // this callback has returned.
                    const QString nothing = texts.shellNothingUndone();
                    // A new offer replaces the one on screen instead of waiting behind it, but a
                    // failure message is left standing.
                    snacks->hideCurrentSnackBarUnlessFailure();
                    snacks->show(design::SnackBar::withAction(
                        entry->singleUndoLabel, texts.shellUndo(),
                        [snacks, &undo, nothing] {
                            design::run(snacks, undo.undoLast([snacks, nothing] {
                                snacks->show(design::SnackBar::notice(nothing));
                            }));
                        },
                        std::chrono::seconds(5)));
                }));
            }});
    // The one-time number-format notice, over whichever screen is up.
    module.hooks.push_back(
        {.when = ShellHook::When::withState, .install = [state = context.state, root](QObject &owner) {
             AppState &s = state();
             watchesOf(owner).push_back(s.settings().numberFormatNoticeDue().subscribe([&s, root] {
                 const auto due = s.settings().numberFormatNoticeDue().value();
                 // The pointer is null while there is no value, so nothing shows until the setting
                 // is known to be true and a root widget exists.
                 if (QWidget *over = root(); due.dataOrNull() && *due.dataOrNull() && over)
                     showNumberFormatNotice(over, s.settings(), s.numberFormatNoticeStore());
             }));
         }});
    // The notices of a document that becomes the open one, over the screen up then.
    if (parts.notices)
        module.hooks.push_back({.when = ShellHook::When::withRoot,
            .install = [notices = parts.notices, documents = context.parts.documents, detach = parts.detach](
                           QObject &owner) {
                document::DocumentNotices *heard = notices();
                if (!heard)
                    return;
                // If the owner is not a widget this is null, and both notice functions then return
                // at once.
                const QPointer<QWidget> over(qobject_cast<QWidget *>(&owner));
                QObject::connect(heard, &document::DocumentNotices::downgradeNoticeChanged, &owner,
                    [heard, documents, over] {
                        // The signal serves only as a prompt to look; the notice is read afresh,
                        // and an empty one means it was cleared.
                        if (const auto &notice = heard->downgradeNotice())
                            showDowngradeNoticeOnTop(over, documents, *notice);
                    });
                QObject::connect(heard, &document::DocumentNotices::sameDeviceDuplicateChanged, &owner,
                    [heard, documents, detach, over] {
                        if (const auto &duplicate = heard->sameDeviceDuplicate())
                            offerDetachDuplicate(over, documents, detach, *duplicate);
                    });
            }});
    // Passes the dialog's answer on to done; the string argument is not used.
    module.prompts[PromptId::lockUncertain]
        = [](QWidget *over, const QString &, std::function<void(bool)> done) {
              (void)lockUncertainDialog([done](bool open) { done(open); }, over);
          };
    return module;
}

} // namespace tl::ui
