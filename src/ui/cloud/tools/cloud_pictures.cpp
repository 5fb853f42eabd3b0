// Writes a PNG of the Cloud & Sync page with the sync gate closed, of its
// Sync tab for a document not set up, while enabling, synced and after a
// failure, of a continue prompt, and of the recovery code offer and the
// dialog that offers to join the synced document, in the light and the dark
// theme, offscreen: cloud_pictures <output folder>.
#include "cloud_fakes.h"
#include "picture_tool.h"
#include "sync_section.h"
#include "tl_core/message_ids.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_cloud/cloud_page.h"

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>

namespace tl::gallery {
namespace {

using test_support::child;
using test_support::CloudWorld;
using namespace Qt::StringLiterals;
using Inner = DocumentSyncEnableResult::Kind;

// The worlds outlive every picture: the tool ends after the last.
CloudWorld &newWorld(bool signedIn)
{
    static std::deque<CloudWorld> worlds;
    CloudWorld &world = worlds.emplace_back();
    world.actions.discovery = {};
    if (signedIn)
        world.openGate();
    return world;
}

QWidget *holder()
{
    auto *piece = new QWidget;
    (new QVBoxLayout(piece))->setContentsMargins(0, 0, 0, 0);
    return piece;
}

void press(QWidget &under, const char *name)
{
    settle(100);
    child<QPushButton>(&under, name)->click();
    settle(200);
}

// The page is built once its holder is in the themed window, whose colours
// its cards take; then `act` runs on it.
Entry pageEntry(
    QString name, QSize size, std::function<CloudWorld &()> world, std::function<void(QWidget &)> act = {})
{
    return {std::move(name), size, holder, [world, act](QWidget &piece) {
                piece.layout()->addWidget(new ui::CloudPage(world().context(), &piece));
                settle(100);
                if (act)
                    act(piece);
            }};
}

QWidget *asPiece(QDialog *dialog)
{
    auto *holder = new QWidget;
    dialog->setParent(holder);
    dialog->setWindowFlags(Qt::Widget);
    (new QVBoxLayout(holder))->addWidget(dialog);
    return holder;
}

std::vector<Entry> cloudPictures()
{
    std::vector<Entry> out;
    const QSize size(900, 760);
    out.push_back(
        pageEntry(u"cloud_gate_closed"_s, {900, 1000}, []() -> CloudWorld & { return newWorld(false); }));
    out.push_back(pageEntry(u"cloud_sync_not_set_up"_s, size, []() -> CloudWorld & {
        CloudWorld &world = newWorld(true);
        world.actions.discovery = {.found = {{.documentUid = u"4f1c9a7e2b"_s, .dekVersion = 1}}};
        return world;
    }));
    out.push_back(pageEntry(
        u"cloud_sync_enabling"_s, size,
        []() -> CloudWorld & {
            CloudWorld &world = newWorld(true);
            world.actions.hold = std::make_shared<OneShot<void>>();
            return world;
        },
        [](QWidget &piece) { press(piece, "sync-enable"); }));
    const auto syncOn = []() -> CloudWorld & {
        CloudWorld &world = newWorld(true);
        world.actions.documentUid = u"4f1c9a7e2b"_s;
        world.actions.pushed = [] { return PushRunResult {.recordsPushed = 3, .changesTooLarge = 1}; };
        world.actions.pulled = [] { return PullCounts {.resultLine = msg::syncResultLine(3, 5, 4, 0)}; };
        world.state->sync().autoSync().set({.changesWaiting = 2});
        return world;
    };
    const auto syncNow = [](QWidget &piece) { press(piece, "sync-now"); };
    out.push_back(pageEntry(u"cloud_sync_on"_s, size, syncOn, syncNow));
    // A short window: the tab's content overflows and its scroll bar shows.
    out.push_back(pageEntry(u"cloud_sync_on_short"_s, {560, 260}, syncOn, syncNow));
    out.push_back(pageEntry(
        u"cloud_sync_failure"_s, size,
        []() -> CloudWorld & {
            CloudWorld &world = newWorld(true);
            world.actions.enable = [](std::optional<int>) -> DocumentSyncEnableFlowResult {
                throw std::runtime_error("offline");
            };
            return world;
        },
        [](QWidget &piece) { press(piece, "sync-enable"); }));
    out.push_back(pageEntry(
        u"cloud_sync_continue_prompt"_s, size,
        []() -> CloudWorld & {
            CloudWorld &world = newWorld(true);
            world.actions.enable = [](std::optional<int>) {
                return DocumentSyncEnableFlowResult {.inner = {.kind = Inner::unanchored,
                                                         .headVersion = 7,
                                                         .signerDescription = u"Bo's desktop"_s,
                                                         .hasLastVerifiedList = true}};
            };
            return world;
        },
        [](QWidget &piece) { press(piece, "sync-enable"); }));
    const auto offer = [] {
        return new ui::RecoveryCodeOfferDialog(u"TRAY-MOSS-KITE-FERN-OPAL-LYNX"_s, nullptr, {}, nullptr);
    };
    out.push_back({u"cloud_recovery_dialog"_s, {480, 460}, [offer] { return asPiece(offer()); }});
    out.push_back({u"cloud_recovery_skip"_s, {480, 300}, [offer] { return asPiece(offer()); },
        [](QWidget &piece) { press(piece, "recovery-skip"); }});
    out.push_back(
        {u"cloud_join_dialog"_s, {620, 300}, [] { return asPiece(ui::bindingMismatchDialog(nullptr)); }});
    return out;
}

} // namespace
} // namespace tl::gallery

int main(int argc, char **argv)
{
    return tl::gallery::runPictureTool(argc, argv, QStringLiteral("cloud"),
        [](const QString &out) { return tl::gallery::drawPieces(out, tl::gallery::cloudPictures()); });
}
