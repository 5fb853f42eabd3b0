// The root screens the boot mounts, and what runs once the launch has
// settled: the composition root's side of the boot.
#include "application_parts.h"
#include "sync_script.h"

#include "tl_app/shell_helpers.h"
#include "tl_app_version.h"
#include "tl_design/first_content.h"
#include "tl_design/icons.h"
#include "tl_design/screen_marks.h"
#include "tl_design/snack_bar_view.h"
#include "tl_document/document_manager.h"
#include "tl_document/recent_documents.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_threads/beside_window_thread.h"
#include "tl_ui_shell/welcome_page.h"

#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {

QWidget *Application::screenOnTop()
{
    return m_parts->mounted ? m_parts->mounted.data() : this;
}

void Application::mount(QVBoxLayout &column, QWidget *screen)
{
    Parts &p = *m_parts;
    if (p.mounted) {
        column.removeWidget(p.mounted);
        p.mounted->deleteLater();
    }
    p.mounted = screen;
    column.addWidget(screen);
    if (p.inHostWindow && isHidden()) {
        show();
        // The host shows its window at our first frame: draw it now, off
        // screen and clipped to one pixel.
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
    }
}

QWidget *Application::buildRoot(
    const MenuActions &menu, const WelcomeActions &welcome, const QString &programFolder)
{
    Parts &p = *m_parts;
    AppState &state = *p.steps->state();
    if (!p.market.market)
        p.market = marketParts(
            state, &p.clock, *p.heldCredentials, programFolder, *p.snacks, [this] { return screenOnTop(); });
    if (!p.bankFeed.feed)
        p.bankFeed = bankFeedParts(state, p.clock, *p.heldCredentials, p.cloudConfigFile);
    if (!p.shell) {
        p.shell = std::make_unique<ShellState>(state);
        p.shell->setServices({.clock = &p.clock, .door = p.door.get()});
        p.installHooks(ShellHook::When::withState, *this);
    }
    const auto shellBuilt = [&p](AppShell &shell) {
        AppState &state = *p.steps->state();
        connectShellHelpers(shell,
            {.state = state,
                .shell = *p.shell,
                .clock = p.clock,
                .snacks = *p.snacks,
                .passwords = p.steps->passwords(),
                .door = *p.door,
                .offerProtection
                = [&p](QWidget *over) { (void)offerProtection(over, p.steps->passwords(), p.offering); },
                .documents = p.steps->documents()});
        if (p.settled)
            runChoresFor(shell, state);
    };
    // Built under this widget, where it is mounted: moved here once built,
    // every widget of it would take its style sheet and palette again.
    auto *root = new TilloraApp(
        {state, *p.shell, p.steps->recents()->list(), p.pages, *p.window, menu, welcome, shellBuilt}, this);
    p.installHooks(ShellHook::When::withRoot, *root);
    new design::SnackBarView(*p.snacks, root);
    if (!std::exchange(p.rootMarked, true)) {
        // The host's window showed the kept picture of this frame first.
        if (p.startPictureShownAt)
            p.marks.writeAt("first-frame", *p.startPictureShownAt);
        else
            p.marks.writeAfterNextFrame(*root, "first-frame", false);
        if (p.startPicture)
            design::screen_marks::afterNextFrame(*root, [this, root = QPointer<TilloraApp>(root)] {
                if (root)
                    keepStartPicture(*root);
            });
    }
    return root;
}

// What the root's first frame depends on besides its rectangle: the build,
// the theme as chosen and as drawn, the language and the pixel ratio.
void Application::keepStartPicture(TilloraApp &root)
{
    Parts &p = *m_parts;
    QWidget &frame = *window();
    const QPalette &colours = root.palette();
    const QByteArray key = QByteArrayLiteral(TL_APP_VERSION "/" QT_STRINGIFY(TL_APP_UPDATE_SEQUENCE)) + '|'
        + p.steps->state()->settings().theme().value().encode().toUtf8() + '|'
        + colours.color(QPalette::Window).name(QColor::HexArgb).toLatin1() + '|'
        + colours.color(QPalette::Highlight).name(QColor::HexArgb).toLatin1() + '|'
        + colours.color(QPalette::WindowText).name(QColor::HexArgb).toLatin1() + '|'
        + l10n(&root).localeName().toUtf8() + '|' + QByteArray::number(frame.devicePixelRatioF());
    // Held only after: a picture is taken from the window's paint, which a
    // held window skips. A picture that was not of this frame is painted over.
    if (p.startPicture->firstFrameDrawn(frame, key, qobject_cast<LaunchPlaceholder *>(root.page()) != nullptr)
        && p.startPictureShownAt)
        root.holdWindowOverStartPicture();
    // A window moved or resized from here on would open somewhere else than the picture.
    p.window->onBoundsChanged([&p] { p.startPicture->boundsChanged(p.window->bounds().toRect()); });
}

// The launch has settled: the reminders start, the store of keys opens, and
// the shell's chores run, now and again for every document opened later.
void Application::settle()
{
    // From here on the kernel places the helpers the start kept beside.
    threads::HelperPlacement::process().settle();
    Parts &p = *m_parts;
    AppState *state = p.steps->state();
    if (p.reminderParts && !p.reminders && state) {
        ReminderParts &r = *p.reminderParts;
        (void)r.notifier.initialize();
        // A form that asked before this was told of a notifier not yet started.
        r.capability.refresh();
        p.reminders = new DocumentReminders(*this,
            {.state = *state,
                .documents = p.steps->documents(),
                .clock = p.clock,
                .notifier = r.notifier,
                .preferences = r.preferences,
                .capability = &r.capability});
    }
    const auto self = m_life.guard(this);
    // Ready: the person can act on the page shown, its first content in and painted.
    if (p.marks.enabled())
        design::first_content::whenShown(*this, [self] {
            if (self)
                self->m_parts->marks.writeAfterNextFrame(*self.get(), "ready", true);
        });
    // The icons the first page draws are kept once it has been drawn.
    design::first_content::whenShown(*this, [self] {
        if (self)
            design::screen_marks::afterNextFrame(*self.get(), [] { design::closeIconShelf(); });
    });
    // The settled page is drawn at the next turn and its mark written at the
    // one after: the store is reached after both.
    QTimer::singleShot(0, this, [self] {
        if (self)
            QTimer::singleShot(0, self.get(), [self] {
                if (self)
                    self->m_parts->heldCredentials->open();
            });
    });
    if (!p.syncScript)
        p.syncScript = app::startSyncScript(*p.steps, p.clock);
    // Without a shell (the welcome page) the chores wait for the shell that shows one.
    p.settled = true;
    const auto chores = [self] {
        if (AppShell *shell = self ? self->m_parts->shownShell() : nullptr)
            runChoresFor(*shell, *self->m_parts->steps->state());
    };
    chores();
    // The chip's newest backup and the doctor's badge follow the open document.
    const auto figures = [self] {
        if (self)
            publishDocumentFigures(*self->m_parts->steps);
    };
    figures();
    if (document::DocumentManager *documents = p.steps->documents()) {
        QObject::connect(documents, &document::DocumentManager::sessionChanged, this, chores);
        for (auto signal :
            {&document::DocumentManager::sessionChanged, &document::DocumentManager::backupEpochChanged,
                &document::DocumentManager::doctorNoticeCountChanged})
            QObject::connect(documents, signal, this, figures);
    }
}

} // namespace tl::ui
