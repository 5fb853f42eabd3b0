// Writes a PNG of every built screen, offscreen, so their layout can be
// looked at without a display: screenshots <output folder>.
#include "tl_core/message_ids.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_state/app_state.h"
#include "tl_ui_root/boot_failure_app.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/side_rail.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

using namespace tl;
using namespace tl::ui;

namespace {

struct NullWindow final : WindowHost {
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions, std::function<void()> readyToShow) override
    {
        readyToShow();
        co_return;
    }
    void setTitle(const QString &) override { }
    void setBounds(const QRectF &) override { }
    QRectF bounds() const override { return {}; }
    void showAndFocus() override { }
    std::vector<tl::Display> displays() const override { return {}; }
    void onBoundsChanged(std::function<void()>) override { }
};

struct NullChannel final : DocumentChannel {
    void setMethodCallHandler(std::function<void(const QString &, const QString &)>) override { }
    void invoke(const QString &) override { }
};

void save(QWidget &w, QSize size, const QString &path)
{
    w.resize(size);
    w.show();
    QApplication::processEvents();
    w.grab().save(path);
    QTextStream(stdout) << path << '\n';
}

// Makes the window the active one, so the focus it is given is drawn.
void focusWindow(QWidget &w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
}

void press(QWidget *target, Qt::Key key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    // Preferences the pictures change go to a folder of their own.
    QTemporaryDir preferences;
    FixedSessionSource sessions;
    AppState state({.supportBase = preferences.path(), .sessions = &sessions});
    SettableCell<RecentDocumentList> recents;
    ShellState shell(state);
    PageRegistry pages;
    NullWindow window;
    MenuActions menu = MenuActions::doingNothing();
    WelcomeActions welcome = WelcomeActions::doingNothing();
    // As in the application: importing is not built yet.
    welcome.import = nullptr;
    welcome.fileExists = [](const QString &p) { return !p.contains(QStringLiteral("Old")); };
    welcome.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(12, 0)); };
    recents.set({{.path = QStringLiteral("C:\\Users\\Sam\\Documents\\Books\\Household Budget 2026.tldb"),
                     .name = QStringLiteral("Household Budget 2026"),
                     .lastOpened = QDateTime(QDate(2026, 12, 13), QTime(9, 30)),
                     .accounts = 7,
                     .transactions = 1284},
        {.path = QStringLiteral("D:\\Archive\\Old.tldb"), .name = QStringLiteral("Old")}});
    sessions.setDocument({.name = QStringLiteral("Household Budget 2026"),
        .path = QStringLiteral("C:\\Users\\Sam\\Documents\\Books\\Household Budget 2026.tldb")});
    TilloraApp screen({state, shell, recents, pages, window, menu, welcome});

    for (const auto &preset : design::themePresets()) {
        for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
            state.settings().theme().set({.presetId = preset.id, .mode = mode});
            const QString suffix = mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
            save(screen, QSize(1180, 760), QStringLiteral("%1/shell_%2_%3.png").arg(out, preset.id, suffix));
        }
    }
    state.settings().theme().set({});
    shell.goToDestination(DestinationId::reports);
    save(screen, QSize(960, 640), out + QStringLiteral("/shell_960x640.png"));
    // The keyboard's place: the rail's ring two entries below the page shown.
    screen.resize(1180, 760);
    focusWindow(screen);
    if (AppShell *shellScreen = screen.shell()) {
        SideRail *rail = shellScreen->sideRail();
        rail->setFocus(Qt::TabFocusReason);
        press(rail, Qt::Key_Down);
        press(rail, Qt::Key_Down);
        save(screen, QSize(1180, 760), out + QStringLiteral("/shell_rail_focus.png"));
    }
    save(screen, QSize(480, 760), out + QStringLiteral("/shell_compact.png"));
    save(screen, QSize(599, 640), out + QStringLiteral("/shell_compact_599.png"));
    state.document().launchCover().set(true);
    save(screen, QSize(1180, 760), out + QStringLiteral("/placeholder.png"));
    state.document().launchCover().set(false);
    sessions.setDocument({.showWelcome = true});
    save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_1180x760.png"));
    save(screen, QSize(960, 640), out + QStringLiteral("/welcome_960x640.png"));
    // The focus ring on the second action and on a recent row.
    focusWindow(screen);
    const auto buttons = screen.page()->findChildren<QPushButton *>();
    if (buttons.size() > 1) {
        buttons[1]->setFocus(Qt::TabFocusReason);
        save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_focus.png"));
    }
    const auto tiles = screen.page()->findChildren<QPushButton *>(QStringLiteral("recentTile"));
    if (!tiles.isEmpty()) {
        tiles.front()->setFocus(Qt::TabFocusReason);
        save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_recent_focus.png"));
    }
    state.settings().theme().set({.mode = ThemeMode::dark});
    save(screen, QSize(1180, 760), out + QStringLiteral("/welcome_dark.png"));
    screen.hide();

    NullChannel channel;
    BootFailureApp failure(
        channel, msg::documentDamaged(), [] {}, [] {});
    save(failure, QSize(1180, 760), out + QStringLiteral("/boot_failure_1180x760.png"));
    save(failure, QSize(960, 640), out + QStringLiteral("/boot_failure_960x640.png"));
    return 0;
}
